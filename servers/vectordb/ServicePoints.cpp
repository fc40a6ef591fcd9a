/*
 * Reads point requests into plain structures, runs them against a collection and appends the
 * results as JSON text. Reads check the body first, then take the read lock and keep it until the
 * answer is written, because hits are slots that later writes may change. Upserts are prepared
 * without locks, stored under the write mutex and then applied in memory in version order; deletes
 * keep that mutex throughout. A query becomes a tree of specs that is run from its innermost
 * prefetches outwards, each level ranking what the level below found.
 */
#include "Service.h"

#include "ServiceRules.h"
#include "UpsertBody.h"

#include <algorithm>
#include <new>
#include <optional>
#include <stdexcept>
#include <vector>

// The routes of points: writes and deletes, the universal query with prefetch and fusion, search,
// count and retrieve, with the readers of their bodies and the writers of their results.

namespace vqdb {
using namespace rest;
namespace {

// Takes a plain sequence or an object with the single empty key, {"": [0.1, 0.2]}, and returns
// exactly `dim` floats.
std::vector<float> readVector(const Json& v, size_t dim) {
    const Json* arr = &v;
    if (v.is_object()) {
        // Named vectors: this server keeps only the unnamed one.
        for (auto it = v.begin(); it != v.end(); ++it) {
            // Each key is tested, so after the loop the object holds nothing but the unnamed
            // vector, or is empty; that makes begin() below the right member.
            if (!it.key().empty()) wrongInput("Not existing vector name error: " + it.key());
        }
        if (v.empty()) formatError("vector must not be empty");
        arr = &v.begin().value();
    }
    auto out = floatsOf(*arr);
    if (!out) formatError("invalid type: expected a sequence of numbers for vector");
    // Searches and storage get a bare pointer to these floats and take the length from the
    // collection, so a shorter vector would be read past its end.
    if (out->size() != dim) {
        wrongInput("Vector dimension error: expected dim: " + std::to_string(dim) + ", got " +
                   std::to_string(out->size()));
    }
    // `*out` is part of an optional, which a return does not move by itself; without std::move the
    // floats would be copied.
    return std::move(*out);
}

PointId readId(const Json& v) {
    auto id = parsePointId(v);
    if (!id)
        formatError("value " + dumpJson(v) +
                    " is not a valid point ID, valid values are either an unsigned integer or a UUID");
    return *id;
}

// An absent or null filter reads as an empty one, which query, search and count take as no
// restriction.
Filter readFilter(const Json& obj, const char* key = "filter") {
    auto it = obj.find(key);
    if (it == obj.end() || it->is_null()) return {};
    std::string err;
    auto f = parseFilter(*it, err);
    if (!f) formatError(err);
    return std::move(*f);
}

// `positive` refuses 0, as for a limit; an offset may be 0. Larger values are cut to 2^30, so
// 5000000000 becomes 1073741824 and the later sum of limit and offset, at most 2^31, cannot
// overflow.
size_t readCount(const Json& obj, const char* key, size_t fallback, bool positive) {
    auto it = obj.find(key);
    if (it == obj.end() || it->is_null()) return fallback;
    if (!it->is_number_unsigned()) {
        // Tells -1, an integer of the wrong range, from 1.5 or "10", which are of the wrong type.
        // Non-negative integers in parsed JSON are unsigned and do not get here.
        if (it->is_number_integer()) formatError("invalid value: integer `" + it->dump() + "`, expected usize");
        formatError(std::string("invalid type: expected usize for `") + key + "`");
    }
    const auto n = it->get<uint64_t>();
    if (positive && n == 0) validationError(key, "value 0 invalid, must be 1 or larger");
    return static_cast<size_t>(std::min<uint64_t>(n, 1u << 30));
}

std::optional<float> readThreshold(const Json& obj) {
    auto it = obj.find("score_threshold");
    if (it == obj.end() || it->is_null()) return std::nullopt;
    if (!it->is_number()) formatError("invalid type: expected f32 for `score_threshold`");
    const float t = it->get<float>();
    // The JSON number is a double: 1e39 is finite there but beyond a float's largest value, about
    // 3.4e38, and turns infinite in the conversion. Compared with infinity, scores would all pass
    // or all fail.
    if (!std::isfinite(t)) formatError("invalid value: `score_threshold` " + it->dump() + " is out of range for f32");
    return t;
}

// A graph search keeps this many candidates at most, whatever a query asks for.
constexpr uint64_t kMaxHnswEf = 10000;

SearchParams readSearchParams(const Json& obj) {
    SearchParams p;
    auto it = obj.find("params");
    if (it == obj.end() || it->is_null()) return p;
    if (!it->is_object()) formatError("invalid type: expected struct SearchParams for `params`");
    if (auto f = it->find("hnsw_ef"); f != it->end() && !f->is_null()) {
        if (!f->is_number_unsigned()) formatError("invalid type: expected usize for `hnsw_ef`");
        // Cut, not refused: an hnsw_ef of 50000 searches with 10000. Without the key the field
        // keeps the default of SearchParams.
        p.hnswEf = static_cast<size_t>(std::min<uint64_t>(f->get<uint64_t>(), kMaxHnswEf));
    }
    if (auto f = it->find("exact"); f != it->end() && !f->is_null()) {
        if (!f->is_boolean()) formatError("invalid type: expected a boolean for `exact`");
        p.exact = f->get<bool>();
    }
    return p;
}

// `keys` counts for Include and Exclude alone. With no keys, Include yields an empty object and
// Exclude the whole payload.
struct PayloadSelector {
    enum class Mode { None, All, Include, Exclude } mode = Mode::None;
    std::vector<std::string> keys;
};

PayloadSelector readPayloadSelector(const Json& obj, bool fallback) {
    PayloadSelector sel;
    // The routes differ in what a missing `with_payload` means: retrieve sends the payload, query
    // and search do not.
    sel.mode = fallback ? PayloadSelector::Mode::All : PayloadSelector::Mode::None;
    auto it = obj.find("with_payload");
    if (it == obj.end() || it->is_null()) return sel;
    auto readKeys = [&](const Json& list) {
        if (!list.is_array()) formatError("data did not match any variant of untagged enum WithPayloadInterface");
        for (const auto& k : list) {
            if (!k.is_string()) formatError("data did not match any variant of untagged enum WithPayloadInterface");
            sel.keys.push_back(k.get<std::string>());
        }
    };
    if (it->is_boolean()) {
        sel.mode = it->get<bool>() ? PayloadSelector::Mode::All : PayloadSelector::Mode::None;
    } else if (it->is_array()) {
        sel.mode = PayloadSelector::Mode::Include;
        readKeys(*it);
    } else if (it->is_object() && it->contains("include")) {
        sel.mode = PayloadSelector::Mode::Include;
        readKeys((*it)["include"]);
    } else if (it->is_object() && it->contains("exclude")) {
        sel.mode = PayloadSelector::Mode::Exclude;
        readKeys((*it)["exclude"]);
    } else {
        formatError("data did not match any variant of untagged enum WithPayloadInterface");
    }
    return sel;
}

// A value that is neither null nor a boolean, such as a list of vector names, means yes, as there
// is just one vector to send.
bool readWithVector(const Json& obj, bool fallback) {
    auto it = obj.find("with_vector");
    if (it == obj.end() || it->is_null()) return fallback;
    if (it->is_boolean()) return it->get<bool>();
    return true;
}

// The whole payload is copied as stored, without parsing; a selection has to be parsed and written
// anew. Callers skip this for None, which would act here like Exclude without keys and send
// everything.
void appendPayload(std::string& out, const Collection& c, uint32_t slot, const PayloadSelector& sel) {
    if (sel.mode == PayloadSelector::Mode::All) {
        out += c.payloadOf(slot);
        return;
    }
    std::string err;
    auto payload = parseJson(c.payloadOf(slot), err);
    Json picked = Json::object();
    if (payload) {
        for (auto it = payload->begin(); it != payload->end(); ++it) {
            const bool listed = std::find(sel.keys.begin(), sel.keys.end(), it.key()) != sel.keys.end();
            // One comparison serves both modes. With the key `a` and the payload {"a":1,"b":2},
            // Include keeps `a`, where both sides are true, and Exclude keeps `b`, where both are
            // false. Only top-level keys are compared, so `a.b` does not reach into `a`.
            if (listed == (sel.mode == PayloadSelector::Mode::Include)) picked[it.key()] = it.value();
        }
    }
    out += dumpJson(picked);
}

void appendVector(std::string& out, const Collection& c, uint32_t slot) {
    out.push_back('[');
    const float* v = c.vectorOf(slot);
    for (size_t i = 0; i < c.dim; ++i) {
        if (i) out.push_back(',');
        appendFloat(out, v[i]);
    }
    out.push_back(']');
}

// Builds the text directly, without a Json tree for each hit. The slot must come from the same
// read lock, or it could name another point by now. Payload and vector are left out, not sent as
// null, when they were not asked for.
void appendScoredPoint(std::string& out, const Collection& c, const ScoredSlot& s, const PayloadSelector& sel,
                       bool withVector) {
    out += "{\"id\":";
    appendKeyJson(out, c.keyOf(s.slot));
    out += ",\"version\":";
    out += std::to_string(c.versionOf(s.slot));
    out += ",\"score\":";
    appendFloat(out, s.score);
    if (sel.mode != PayloadSelector::Mode::None) {
        out += ",\"payload\":";
        appendPayload(out, c, s.slot, sel);
    }
    if (withVector) {
        out += ",\"vector\":";
        appendVector(out, c, s.slot);
    }
    out += "}";
}

void appendRecord(std::string& out, const Collection& c, uint32_t slot, const PayloadSelector& sel, bool withVector) {
    out += "{\"id\":";
    appendKeyJson(out, c.keyOf(slot));
    if (sel.mode != PayloadSelector::Mode::None) {
        out += ",\"payload\":";
        appendPayload(out, c, slot, sel);
    }
    if (withVector) {
        out += ",\"vector\":";
        appendVector(out, c, slot);
    }
    out += "}";
}

// One level of a universal query: its own query, filter, limit and threshold, and the
// prefetches whose results it ranks.
struct QuerySpec {
    // None means that no query was given: such a level lists points in id order or, over
    // prefetches, passes on their merged results.
    enum class Kind { None, Nearest, Rrf } kind = Kind::None;
    std::vector<float> vector;
    Filter filter;
    size_t limit = 10;
    std::optional<float> threshold;
    SearchParams params;
    // A vector may hold the type it is a member of since C++17, as long as the type is complete
    // before the vector is used.
    std::vector<QuerySpec> prefetch;
};

// Each prefetch is a pass over the collection and holds its result list until the fusion, all under
// the collection's read lock that writers wait behind: their number and sizes are bounded.
constexpr size_t kMaxPrefetches = 16;
// Tested from the first prefetch level down; the outermost limit is bounded by readCount alone.
constexpr size_t kMaxPrefetchLimit = 10000;

// Checks and converts one level, then calls itself for its prefetches. The request itself has
// depth 0 and depth 8 is the last one allowed. `prefetches` is one counter for the whole tree:
// four prefetches that each hold four more reach 4 + 4 + 4 + 4 = 16 at the third and are refused
// at the fourth.
QuerySpec readQuerySpec(const Json& obj, const Collection& c, int depth, size_t& prefetches) {
    if (!obj.is_object()) formatError("invalid type: expected struct Prefetch");
    if (depth > 8) wrongInput("prefetches are nested too deeply");
    QuerySpec query;
    if (auto u = obj.find("using"); u != obj.end() && !u->is_null()) {
        if (!u->is_string()) formatError("invalid type: expected a string for `using`");
        if (!u->get<std::string>().empty()) wrongInput("Not existing vector name error: " + u->get<std::string>());
    }
    if (auto q = obj.find("query"); q != obj.end() && !q->is_null()) {
        if (q->is_array() || q->is_binary()) {
            query.kind = QuerySpec::Kind::Nearest;
            query.vector = readVector(*q, c.dim);
        } else if (q->is_object() && q->contains("nearest")) {
            query.kind = QuerySpec::Kind::Nearest;
            query.vector = readVector((*q)["nearest"], c.dim);
        } else if (q->is_object() && q->contains("fusion")) {
            const Json& f = (*q)["fusion"];
            if (!f.is_string()) formatError("data did not match any variant of untagged enum QueryInterface");
            const std::string name = f.get<std::string>();
            if (name == "rrf") {
                query.kind = QuerySpec::Kind::Rrf;
            } else if (name == "dbsf") {
                wrongInput("fusion `dbsf` is not supported by this server");
            } else {
                formatError("unknown variant `" + name + "`, expected `rrf` or `dbsf`");
            }
        } else {
            formatError("data did not match any variant of untagged enum QueryInterface");
        }
        // Done while reading, so an unusable vector is refused before the collection is locked. A
        // null return means that the vector can be searched with; otherwise it is the reason for
        // the refusal.
        if (query.kind == QuerySpec::Kind::Nearest) {
            if (const char* why = c.prepareVector(query.vector)) wrongInput(why);
        }
    }
    query.filter = readFilter(obj);
    query.limit = readCount(obj, "limit", 10, true);
    if (depth > 0 && query.limit > kMaxPrefetchLimit) {
        validationError("prefetch.limit", "value " + std::to_string(query.limit) + " invalid, must be " +
                                              std::to_string(kMaxPrefetchLimit) + " or smaller");
    }
    query.threshold = readThreshold(obj);
    query.params = readSearchParams(obj);
    if (auto p = obj.find("prefetch"); p != obj.end() && !p->is_null()) {
        const size_t more = p->is_array() ? p->size() : 1;
        // Counted and tested before the items are read, so an oversized list is refused without
        // working through its vectors.
        prefetches += more;
        if (prefetches > kMaxPrefetches) {
            validationError("prefetch", "a query may hold at most " + std::to_string(kMaxPrefetches) + " prefetches");
        }
        if (p->is_array()) {
            for (const auto& item : *p) query.prefetch.push_back(readQuerySpec(item, c, depth + 1, prefetches));
        } else {
            query.prefetch.push_back(readQuerySpec(*p, c, depth + 1, prefetches));
        }
    }
    if (query.kind == QuerySpec::Kind::Rrf && query.prefetch.empty())
        wrongInput("Fusion queries need at least one prefetch");
    return query;
}

// Joins two filters so that a point must pass both. Each is wrapped whole and not merged into the
// other's lists: where one asks for `a or b` and the other for `c or d`, a merged list would let a
// point pass on `a` alone.
Filter combine(const Filter& own, const Filter& inherited) {
    if (inherited.empty()) return own;
    if (own.empty()) return inherited;
    Filter f;
    Condition a, b;
    a.kind = b.kind = Condition::Kind::Nested;
    a.nested = std::make_shared<Filter>(own);
    b.nested = std::make_shared<Filter>(inherited);
    f.must = {a, b};
    return f;
}

// Returns at most `k` hits; the caller holds the read lock. Filters are handed down and applied
// where a search starts, so a prefetch fills its limit with points that also pass the outer
// filters. The levels above see just those points and need not filter again.
std::vector<ScoredSlot> runQuery(const QuerySpec& plan, const Filter& inherited, size_t k, const Collection& c,
                                 vq::ThreadPool& pool) {
    const Filter filter = combine(plan.filter, inherited);
    if (plan.prefetch.empty()) {
        // Unset means no filter, so the whole collection is searched. An empty list means that
        // nothing passed the filter; the search below must tell the two apart, hence a null
        // pointer for the first.
        std::optional<std::vector<uint32_t>> cands;
        if (!filter.empty()) cands = c.select(filter);
        if (plan.kind == QuerySpec::Kind::Nearest) {
            return c.nearest(plan.vector.data(), cands ? &*cands : nullptr, k, plan.threshold, pool, plan.params);
        }
        // No query: points in id order, unscored.
        std::vector<uint32_t> slots = cands ? *cands : c.allSlots();
        // The order is that of the key texts, not of the numbers: `#10` comes before `#9`, and
        // numbers come before UUIDs because `#` sorts below digits and letters.
        std::sort(slots.begin(), slots.end(), [&](uint32_t a, uint32_t b) { return c.keyOf(a) < c.keyOf(b); });
        std::vector<ScoredSlot> out;
        for (size_t i = 0; i < slots.size() && out.size() < k; ++i) out.push_back({slots[i], 0.0f});
        return out;
    }
    std::vector<std::vector<ScoredSlot>> lists;
    // Each list is cut to the prefetch's own limit and not to `k`, so the ranking here can draw on
    // more points than it returns.
    for (const auto& p : plan.prefetch) lists.push_back(runQuery(p, filter, p.limit, c, pool));
    std::vector<ScoredSlot> out;
    if (plan.kind == QuerySpec::Kind::Rrf) {
        // Reciprocal rank fusion: each list adds 1 / (position + 2), positions counted from 0.
        std::unordered_map<uint32_t, size_t> at;
        // A point at position 0 in one list and 2 in another scores 1/2 + 1/4 = 0.75 and passes
        // one that is first in a single list with 0.5. The scores within the lists play no part.
        for (const auto& list : lists) {
            for (size_t pos = 0; pos < list.size(); ++pos) {
                const float add = 1.0f / static_cast<float>(pos + 2);
                // `at` gives a slot's place in `out`. A new slot is registered with the current
                // size, which is where push_back then puts it; for a known slot emplace changes
                // nothing and returns the earlier place.
                auto [it, fresh] = at.emplace(list[pos].slot, out.size());
                if (fresh) {
                    out.push_back({list[pos].slot, add});
                } else {
                    out[it->second].score += add;
                }
            }
        }
        // Ties are common, as two lists' first points both score 0.5. The stable sort leaves them
        // in order of first appearance, so the earlier prefetch wins and equal requests get equal
        // answers.
        std::stable_sort(out.begin(), out.end(),
                         [](const ScoredSlot& a, const ScoredSlot& b) { return a.score > b.score; });
    } else {
        // This is a list of slots; `pool`, without the underscore, is the threads.
        std::vector<uint32_t> pool_;
        for (const auto& list : lists) {
            for (const auto& s : list) pool_.push_back(s.slot);
        }
        std::sort(pool_.begin(), pool_.end());
        // unique() removes just neighbouring duplicates, hence the sort before it. A point found
        // by two prefetches is then scored and returned once.
        pool_.erase(std::unique(pool_.begin(), pool_.end()), pool_.end());
        if (plan.kind == QuerySpec::Kind::Nearest) {
            return c.nearest(plan.vector.data(), &pool_, k, plan.threshold, pool, plan.params);
        }
        // Reached when prefetches have no query above them: the merged points come in slot order
        // with score 0.
        for (uint32_t s : pool_) out.push_back({s, 0.0f});
    }
    // Points below the threshold go before the cut to `k`. After a fusion it is measured against
    // the fused score, so 0.4 drops a point found just once at position 1 (1/3). Nearest searches
    // have been given the threshold as an argument instead.
    if (plan.threshold) {
        out.erase(
            std::remove_if(out.begin(), out.end(), [&](const ScoredSlot& s) { return s.score < *plan.threshold; }),
            out.end());
    }
    if (out.size() > k) out.resize(k);
    return out;
}

}  // namespace

// Reads the points completely before anything is stored, so one bad point refuses the whole
// request and leaves the collection unchanged. Both ways of reading the body end in writePoints.
std::string Service::upsertPoints(const std::string& name, const std::string& body, bool wait, bool withCount) {
    auto c = require(name);
    TextIndexSnapshot snap;
    {
        // Held just for the snapshot. Tokens are made from it later without a lock, so readers and
        // writers are not kept waiting by a large body.
        auto lock = c->readLock();
        snap = c->textIndexes();
    }
    // The usual body goes straight to points; the general reading below answers everything else.
    if (auto points = readUpsertBody(body, *c, snap, pool_)) return writePoints(name, c, *points, wait, withCount);
    Json req = parseBody(body);
    if (!req.is_object()) formatError("data did not match any variant of untagged enum PointInsertOperations");
    std::vector<PointInput> points;
    auto addPoint = [&](const Json& idJson, const Json& vec, Json* payload) {
        PointInput p;
        p.key = readId(idJson).key();
        p.vector = readVector(vec, c->dim);
        if (const char* why = c->prepareVector(p.vector)) wrongInput(why);
        if (payload && !payload->is_null()) {
            if (!payload->is_object())
                formatError("invalid type: " + std::string(payload->type_name()) + ", expected a map");
            // The text has to be made before the move, which leaves nothing to dump. The point
            // carries both forms: this text is what gets stored, and the parsed value is handed
            // along beside it.
            p.payload = dumpJson(*payload);
            p.payloadJson = std::move(*payload);
        } else {
            // A missing and a null payload are both stored as an empty object, so an answer can
            // splice in the stored text without a special case.
            p.payload = "{}";
            p.payloadJson = Json::object();
        }
        points.push_back(std::move(p));
    };
    // A body that has both `points` and `batch` is read by its points alone.
    if (auto it = req.find("points"); it != req.end()) {
        if (!it->is_array()) formatError("invalid type: expected a sequence for `points`");
        points.reserve(it->size());
        for (auto& pt : *it) {
            if (!pt.is_object()) formatError("invalid type: expected struct PointStruct");
            const Json& id = requireField(pt, "id");
            const Json& vec = requireField(pt, "vector");
            auto pl = pt.find("payload");
            addPoint(id, vec, pl == pt.end() ? nullptr : &*pl);
        }
    } else if (auto b = req.find("batch"); b != req.end()) {
        if (!b->is_object()) formatError("invalid type: expected struct Batch");
        const Json& ids = requireField(*b, "ids");
        const Json& vecs = requireField(*b, "vectors");
        if (!ids.is_array() || !vecs.is_array())
            formatError("invalid type: expected sequences for `ids` and `vectors`");
        // A null list counts as absent. The presence test comes first because operator[] on a
        // non-const object would insert the missing key.
        Json* payloads = b->contains("payloads") && !(*b)["payloads"].is_null() ? &(*b)["payloads"] : nullptr;
        // The loop below indexes the three lists together, so they must be equally long before it
        // starts. A single null payload in the list is fine and becomes an empty object.
        if (vecs.size() != ids.size() || (payloads && (!payloads->is_array() || payloads->size() != ids.size()))) {
            wrongInput("number of ids, vectors and payloads in the batch must be equal");
        }
        for (size_t i = 0; i < ids.size(); ++i) addPoint(ids[i], vecs[i], payloads ? &(*payloads)[i] : nullptr);
    } else {
        formatError("data did not match any variant of untagged enum PointInsertOperations");
    }
    req = Json();  // the parsed body is no longer needed; free it before the write
    // Tokenising is the costly part of indexing a payload; do it before taking the locks.
    for (auto& p : points) {
        if (!snap.fields.empty()) Collection::prepareTokens(p, snap);
        c->prepareCodes(p);
    }
    return writePoints(name, c, points, wait, withCount);
}

// Works in two phases. The write mutex covers the numbering and the disk write; then it is
// released, so the next writer can go to disk while this one waits for its turn to apply. Memory
// changes in version order although the threads overlap.
std::string Service::writePoints(const std::string& name, const std::shared_ptr<Collection>& c,
                                 std::vector<PointInput>& points, bool wait, bool withCount) {
    c->prepareRows(points.size());
    // Optional because the turn needs a number drawn under the mutex, yet has to last beyond that
    // block, until the points are applied.
    std::optional<Collection::ApplyTurn> turn;
    uint64_t op;
    {
        std::lock_guard write(c->writeMu);
        if (c->dropped) throw ApiError{404, "Not found: Collection `" + name + "` doesn't exist!"};
        op = ++c->lastVersion;
        turn.emplace(*c, op);
        std::vector<Storage::PointRow> rows;
        rows.reserve(points.size());
        // A row points at the floats in `points`, so these must stay in place and unchanged until
        // the upsert returns. All points of a request share one version.
        for (const auto& p : points) rows.push_back({p.key, p.vector.data(), c->dim, p.payload, op});
        // Comes before the change in memory: if it throws, searches never see a point that would
        // be gone after a restart.
        storage_.upsert(c->dbId, rows);
    }
    turn->wait();
    c->applyUpsert(points, op);
    // live_ changes only in applies, and this thread has the turn.
    const size_t count = c->pointCount();
    if (c->needsIndexing() && count >= c->exactBelow()) wakeIndexer();
    return updateResult(op, wait, withCount ? std::optional<size_t>(count) : std::nullopt);
}

// Keeps the write mutex to the end, unlike writePoints. A filter must be resolved into keys before
// the disk delete, and that needs a state in which earlier writes have applied and no new one can
// slip in.
std::string Service::deletePoints(const std::string& name, const std::string& body, bool wait) {
    auto c = require(name);
    const Json req = parseBody(body);
    if (!req.is_object()) formatError("data did not match any variant of untagged enum PointsSelector");
    std::vector<std::string> keys;
    std::optional<Filter> filter;
    // With both `points` and `filter` in the body, the ids decide and the filter is not read.
    if (auto it = req.find("points"); it != req.end()) {
        if (!it->is_array()) formatError("invalid type: expected a sequence for `points`");
        for (const auto& id : *it) keys.push_back(readId(id).key());
    } else if (req.contains("filter")) {
        filter = readFilter(req);
    } else {
        formatError("data did not match any variant of untagged enum PointsSelector");
    }
    std::lock_guard write(c->writeMu);
    if (c->dropped) throw ApiError{404, "Not found: Collection `" + name + "` doesn't exist!"};
    const uint64_t op = ++c->lastVersion;
    Collection::ApplyTurn turn(*c, op);
    turn.wait();
    if (filter) {
        // Only writers change the collection, every earlier one has applied and no later one can
        // start: no read lock needed.
        for (uint32_t slot : c->select(*filter)) keys.push_back(c->keyOf(slot));
    }
    // Storage first here too: load() rebuilds memory from it, so a stop between the two lines does
    // not bring the points back.
    storage_.remove(c->dbId, keys);
    c->applyDelete(keys);
    return updateResult(op, wait);
}

std::string Service::queryPoints(const std::string& name, const std::string& body) {
    auto c = require(name);
    const Json req = parseBody(body);
    if (!req.is_object()) formatError("invalid type: expected struct QueryRequest");
    // Tested before the query is read, so even a malformed or null prefetch gets this status.
    // Looking at the top level is enough, since a nested prefetch needs one above it.
    if (options_.refuseHybridStatus && req.contains("prefetch")) {
        throw ApiError{options_.refuseHybridStatus, "Wrong input: hybrid queries are refused by this server"};
    }
    size_t prefetches = 0;
    QuerySpec plan = readQuerySpec(req, *c, 0, prefetches);
    const size_t offset = readCount(req, "offset", 0, false);
    const PayloadSelector sel = readPayloadSelector(req, false);
    const bool withVector = readWithVector(req, false);
    auto lock = c->readLock();
    // Hits are ranked from the start and the offset is skipped when writing: limit 10 and offset
    // 20 ask for 30 and send numbers 20 to 29. Prefetch limits are not raised to match, so a
    // fusion over two prefetches of 10 has at most 20 points and sends none at that offset.
    auto hits = runQuery(plan, Filter{}, plan.limit + offset, *c, pool_);
    std::string out = "{\"points\":[";
    for (size_t i = offset; i < hits.size(); ++i) {
        if (i > offset) out.push_back(',');
        appendScoredPoint(out, *c, hits[i], sel, withVector);
    }
    out += "]}";
    return out;
}

std::string Service::searchPoints(const std::string& name, const std::string& body) {
    auto c = require(name);
    const Json req = parseBody(body);
    if (!req.is_object()) formatError("invalid type: expected struct SearchRequest");
    const Json& vec = requireField(req, "vector");
    std::vector<float> q;
    // The form {"name": "", "vector": [...]}. A plain sequence and {"": [...]} go to readVector as
    // they are.
    if (vec.is_object() && vec.contains("vector")) {
        if (vec.value("name", "") != "") wrongInput("Not existing vector name error: " + vec.value("name", ""));
        q = readVector(vec["vector"], c->dim);
    } else {
        q = readVector(vec, c->dim);
    }
    if (const char* why = c->prepareVector(q)) wrongInput(why);
    // Called for its error alone: search insists on a limit, where query falls back to 10.
    requireField(req, "limit");
    const size_t limit = readCount(req, "limit", 10, true);
    const size_t offset = readCount(req, "offset", 0, false);
    const Filter filter = readFilter(req);
    const auto threshold = readThreshold(req);
    const SearchParams params = readSearchParams(req);
    const PayloadSelector sel = readPayloadSelector(req, false);
    const bool withVector = readWithVector(req, false);
    auto lock = c->readLock();
    std::optional<std::vector<uint32_t>> cands;
    if (!filter.empty()) cands = c->select(filter);
    // The same step as a query without prefetches in runQuery: a null pointer searches the whole
    // collection, an empty list finds nothing. Offset and limit work as in queryPoints.
    auto hits = c->nearest(q.data(), cands ? &*cands : nullptr, limit + offset, threshold, pool_, params);
    std::string out = "[";
    for (size_t i = offset; i < hits.size(); ++i) {
        if (i > offset) out.push_back(',');
        appendScoredPoint(out, *c, hits[i], sel, withVector);
    }
    out += "]";
    return out;
}

std::string Service::countPoints(const std::string& name, const std::string& body) {
    auto c = require(name);
    const Json req = body.empty() ? Json::object() : parseBody(body);
    if (!req.is_object()) formatError("invalid type: expected struct CountRequest");
    const Filter filter = readFilter(req);
    // Without a filter the collection's own count is the answer, and no list of slots is built. An
    // empty body gets here too, as it is read as an empty object.
    if (filter.empty()) return Json{{"count", c->pointCount()}}.dump();
    auto lock = c->readLock();
    return Json{{"count", c->select(filter).size()}}.dump();
}

// Answers in the order of the ids asked for. Unknown ids are left out without an error, and an id
// given twice is sent twice.
std::string Service::retrievePoints(const std::string& name, const std::string& body) {
    auto c = require(name);
    const Json req = parseBody(body);
    if (!req.is_object()) formatError("invalid type: expected struct PointRequest");
    const Json& ids = requireField(req, "ids");
    if (!ids.is_array()) formatError("invalid type: expected a sequence for `ids`");
    std::vector<std::string> keys;
    for (const auto& id : ids) keys.push_back(readId(id).key());
    const PayloadSelector sel = readPayloadSelector(req, true);
    const bool withVector = readWithVector(req, false);
    auto lock = c->readLock();
    std::string out = "[";
    // The comma cannot depend on the position in `keys`, because the first ids may be unknown and
    // write nothing.
    bool first = true;
    for (const auto& key : keys) {
        auto slot = c->slotOf(key);
        if (!slot) continue;
        if (!first) out.push_back(',');
        first = false;
        appendRecord(out, *c, *slot, sel, withVector);
    }
    out += "]";
    return out;
}

std::string Service::getPoint(const std::string& name, const std::string& idText) {
    auto c = require(name);
    Json idJson;
    // A path holds just text, so a run of digits is parsed to become a number: `42` finds the key
    // `#42`. Digits that are no JSON number, such as `007`, stay text and are refused below as no
    // UUID; so is a number beyond 64 bits, which parses as a floating-point value.
    if (!idText.empty() && std::all_of(idText.begin(), idText.end(), [](char ch) { return ch >= '0' && ch <= '9'; })) {
        std::string err;
        auto parsed = parseJson(idText, err);
        idJson = parsed ? *parsed : Json(idText);
    } else {
        idJson = idText;
    }
    auto id = parsePointId(idJson);
    if (!id) throw ApiError{400, "Wrong input: Unable to parse point id " + idText};
    auto lock = c->readLock();
    auto slot = c->slotOf(id->key());
    if (!slot) throw ApiError{404, "Not found: No point with id " + idText + " found"};
    std::string out;
    // This route reads no options: payload and vector are both sent.
    PayloadSelector all;
    all.mode = PayloadSelector::Mode::All;
    appendRecord(out, *c, *slot, all, true);
    return out;
}

}  // namespace vqdb
