#include "Service.h"

#include "UpsertBody.h"

#include <algorithm>
#include <chrono>
#include <iostream>
#include <new>
#include <stdexcept>
#include <thread>
#include <unordered_map>

#include <pthread.h>

#include "base/UrlEncoding.h"

namespace vqdb {
namespace {

// The threads that link points into the graphs, by this name, so their CPU can be told from the
// requests' (the benchmark sums /proc/<pid>/task/*/stat by it).
constexpr const char* kGraphThreadName = "vqdb-graph";

struct ApiError {
    int status;
    std::string message;
};

[[noreturn]] void formatError(const std::string& what) { throw ApiError{400, "Format error in JSON body: " + what}; }
[[noreturn]] void wrongInput(const std::string& what) { throw ApiError{400, "Wrong input: " + what}; }
[[noreturn]] void validationError(const std::string& field, const std::string& what) {
    throw ApiError{422, "Validation error in JSON body: [" + field + ": " + what + "]"};
}

Json parseBody(const std::string& body) {
    std::string err;
    auto j = parseJson(body, err);
    if (!j) formatError(err);
    return std::move(*j);
}

const Json& requireField(const Json& obj, const char* key) {
    auto it = obj.find(key);
    if (it == obj.end()) formatError(std::string("missing field `") + key + "`");
    return *it;
}

void validateName(const std::string& name) {
    auto bad = [&](const std::string& what) {
        throw ApiError{422, "Validation error in path parameters: [name: " + what + "]"};
    };
    if (name.empty() || name.size() > 255) bad("length must be between 1 and 255");
    if (name == "." || name == "..") bad("collection name cannot be \"" + name + "\"");
    for (char c : std::string("<>:\"/\\|?*")) {
        if (name.find(c) != std::string::npos) bad(std::string("collection name cannot contain \"") + c + "\" char");
    }
    for (unsigned char c : name) {
        if (c < 0x20 || c == 0x7F) bad("collection name cannot contain control characters");
    }
}

std::string envelope(const std::string& resultJson, double seconds) {
    std::string out = "{\"result\":";
    out += resultJson;
    out += ",\"status\":\"ok\",\"time\":";
    out += Json(seconds).dump();
    out += "}";
    return out;
}

std::string updateResult(uint64_t op, bool wait) {
    return Json{{"operation_id", op}, {"status", wait ? "completed" : "acknowledged"}}.dump();
}

std::vector<float> readVector(const Json& v, size_t dim) {
    const Json* arr = &v;
    if (v.is_object()) {
        // Named vectors: this server keeps only the unnamed one.
        for (auto it = v.begin(); it != v.end(); ++it) {
            if (!it.key().empty()) wrongInput("Not existing vector name error: " + it.key());
        }
        if (v.empty()) formatError("vector must not be empty");
        arr = &v.begin().value();
    }
    auto out = floatsOf(*arr);
    if (!out) formatError("invalid type: expected a sequence of numbers for vector");
    if (out->size() != dim) {
        wrongInput("Vector dimension error: expected dim: " + std::to_string(dim) + ", got " + std::to_string(out->size()));
    }
    return std::move(*out);
}

PointId readId(const Json& v) {
    auto id = parsePointId(v);
    if (!id) formatError("value " + dumpJson(v) + " is not a valid point ID, valid values are either an unsigned integer or a UUID");
    return *id;
}

Filter readFilter(const Json& obj, const char* key = "filter") {
    auto it = obj.find(key);
    if (it == obj.end() || it->is_null()) return {};
    std::string err;
    auto f = parseFilter(*it, err);
    if (!f) formatError(err);
    return std::move(*f);
}

size_t readCount(const Json& obj, const char* key, size_t fallback, bool positive) {
    auto it = obj.find(key);
    if (it == obj.end() || it->is_null()) return fallback;
    if (!it->is_number_unsigned()) {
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
    if (!std::isfinite(t)) formatError("invalid value: `score_threshold` " + it->dump() + " is out of range for f32");
    return t;
}

// A graph search keeps this many candidates at most, whatever a query asks for.
constexpr uint64_t kMaxHnswEf = 10000;

Json hnswJson(const HnswParams& h) {
    Json j = {{"m", h.m},
              {"ef_construct", h.efConstruct},
              {"full_scan_threshold", h.fullScanThreshold},
              {"max_indexing_threads", h.maxIndexingThreads},
              {"on_disk", h.onDisk}};
    if (h.payloadM) j["payload_m"] = *h.payloadM;
    return j;
}

// hnsw_config of a create request (or of a stored configuration, or an update's): absent fields
// keep those of `h` (the defaults, or the collection's settings).
HnswParams readHnswConfig(const Json& obj, HnswParams h = {}) {
    auto it = obj.find("hnsw_config");
    if (it == obj.end() || it->is_null()) return h;
    if (!it->is_object()) formatError("invalid type: expected struct HnswConfigDiff for `hnsw_config`");
    auto count = [&](const char* key, size_t& into, size_t min) {
        auto f = it->find(key);
        if (f == it->end() || f->is_null()) return;
        if (!f->is_number_unsigned()) formatError(std::string("invalid type: expected usize for `") + key + "`");
        const auto n = f->get<uint64_t>();
        if (n < min) {
            validationError(std::string("hnsw_config.") + key,
                            "value " + std::to_string(n) + " invalid, must be " + std::to_string(min) + " or larger");
        }
        into = static_cast<size_t>(std::min<uint64_t>(n, 1u << 30));
    };
    count("m", h.m, 0);
    count("ef_construct", h.efConstruct, 4);
    count("full_scan_threshold", h.fullScanThreshold, 10);
    count("max_indexing_threads", h.maxIndexingThreads, 0);
    // The graph keeps a pointer and a scale per point and its links; more than this many links
    // per point would only cost memory.
    if (h.m > 128) validationError("hnsw_config.m", "value " + std::to_string(h.m) + " invalid, must be 128 or smaller");
    if (auto f = it->find("on_disk"); f != it->end() && !f->is_null()) {
        if (!f->is_boolean()) formatError("invalid type: expected a boolean for `on_disk`");
        h.onDisk = f->get<bool>();
    }
    if (auto f = it->find("payload_m"); f != it->end() && !f->is_null()) {
        size_t pm = 0;
        count("payload_m", pm, 0);
        h.payloadM = pm;
    }
    return h;
}

SearchParams readSearchParams(const Json& obj) {
    SearchParams p;
    auto it = obj.find("params");
    if (it == obj.end() || it->is_null()) return p;
    if (!it->is_object()) formatError("invalid type: expected struct SearchParams for `params`");
    if (auto f = it->find("hnsw_ef"); f != it->end() && !f->is_null()) {
        if (!f->is_number_unsigned()) formatError("invalid type: expected usize for `hnsw_ef`");
        p.hnswEf = static_cast<size_t>(std::min<uint64_t>(f->get<uint64_t>(), kMaxHnswEf));
    }
    if (auto f = it->find("exact"); f != it->end() && !f->is_null()) {
        if (!f->is_boolean()) formatError("invalid type: expected a boolean for `exact`");
        p.exact = f->get<bool>();
    }
    return p;
}

struct PayloadSelector {
    enum class Mode { None, All, Include, Exclude } mode = Mode::None;
    std::vector<std::string> keys;
};

PayloadSelector readPayloadSelector(const Json& obj, bool fallback) {
    PayloadSelector sel;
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

bool readWithVector(const Json& obj, bool fallback) {
    auto it = obj.find("with_vector");
    if (it == obj.end() || it->is_null()) return fallback;
    if (it->is_boolean()) return it->get<bool>();
    return true;
}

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
    enum class Kind { None, Nearest, Rrf } kind = Kind::None;
    std::vector<float> vector;
    Filter filter;
    size_t limit = 10;
    std::optional<float> threshold;
    SearchParams params;
    std::vector<QuerySpec> prefetch;
};

// Each prefetch is a pass over the collection and holds its result list until the fusion, all under
// the collection's read lock that writers wait behind: their number and sizes are bounded.
constexpr size_t kMaxPrefetches = 16;
constexpr size_t kMaxPrefetchLimit = 10000;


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
    if (query.kind == QuerySpec::Kind::Rrf && query.prefetch.empty()) wrongInput("Fusion queries need at least one prefetch");
    return query;
}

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

std::vector<ScoredSlot> runQuery(const QuerySpec& plan, const Filter& inherited, size_t k, const Collection& c,
                                 vq::ThreadPool& pool) {
    const Filter filter = combine(plan.filter, inherited);
    if (plan.prefetch.empty()) {
        std::optional<std::vector<uint32_t>> cands;
        if (!filter.empty()) cands = c.select(filter);
        if (plan.kind == QuerySpec::Kind::Nearest) {
            return c.nearest(plan.vector.data(), cands ? &*cands : nullptr, k, plan.threshold, pool, plan.params);
        }
        // No query: points in id order, unscored.
        std::vector<uint32_t> slots = cands ? *cands : c.allSlots();
        std::sort(slots.begin(), slots.end(), [&](uint32_t a, uint32_t b) { return c.keyOf(a) < c.keyOf(b); });
        std::vector<ScoredSlot> out;
        for (size_t i = 0; i < slots.size() && out.size() < k; ++i) out.push_back({slots[i], 0.0f});
        return out;
    }
    std::vector<std::vector<ScoredSlot>> lists;
    for (const auto& p : plan.prefetch) lists.push_back(runQuery(p, filter, p.limit, c, pool));
    std::vector<ScoredSlot> out;
    if (plan.kind == QuerySpec::Kind::Rrf) {
        // Reciprocal rank fusion: each list adds 1 / (position + 2), positions counted from 0.
        std::unordered_map<uint32_t, size_t> at;
        for (const auto& list : lists) {
            for (size_t pos = 0; pos < list.size(); ++pos) {
                const float add = 1.0f / static_cast<float>(pos + 2);
                auto [it, fresh] = at.emplace(list[pos].slot, out.size());
                if (fresh) {
                    out.push_back({list[pos].slot, add});
                } else {
                    out[it->second].score += add;
                }
            }
        }
        std::stable_sort(out.begin(), out.end(), [](const ScoredSlot& a, const ScoredSlot& b) { return a.score > b.score; });
    } else {
        std::vector<uint32_t> pool_;
        for (const auto& list : lists) {
            for (const auto& s : list) pool_.push_back(s.slot);
        }
        std::sort(pool_.begin(), pool_.end());
        pool_.erase(std::unique(pool_.begin(), pool_.end()), pool_.end());
        if (plan.kind == QuerySpec::Kind::Nearest) {
            return c.nearest(plan.vector.data(), &pool_, k, plan.threshold, pool, plan.params);
        }
        for (uint32_t s : pool_) out.push_back({s, 0.0f});
    }
    if (plan.threshold) {
        out.erase(std::remove_if(out.begin(), out.end(), [&](const ScoredSlot& s) { return s.score < *plan.threshold; }),
                  out.end());
    }
    if (out.size() > k) out.resize(k);
    return out;
}

Json collectionConfigJson(size_t dim, Distance d) {
    return Json{{"size", dim}, {"distance", d == Distance::Cosine ? "Cosine" : "Dot"}};
}

}  // namespace

Service::Service(Storage& storage, ServiceOptions options)
    : storage_(storage),
      options_(options),
      pool_(std::max(1u, std::thread::hardware_concurrency()) - 1, "vqdb-scan"),
      indexPool_(std::max(1u, std::thread::hardware_concurrency() / 2) - 1, kGraphThreadName) {
    indexer_ = std::thread([this] {
        pthread_setname_np(pthread_self(), kGraphThreadName);
        indexLoop();
    });
}

Service::~Service() {
    {
        std::lock_guard lock(indexMu_);
        indexStop_ = true;
    }
    indexCv_.notify_all();
    indexer_.join();
}

void Service::wakeIndexer() {
    {
        std::lock_guard lock(indexMu_);
        indexWork_ = true;
    }
    indexCv_.notify_one();
}

void Service::indexLoop() {
    // While writes come in, one point a step: a write arriving mid-step waits for one link only
    // (at 100,000 points about 0.7 ms, against 1.3 ms for four points on four threads, which gave
    // four streams of writes some 10% less; 32 points made writes wait twice as long as they
    // took). Between bursts, larger batches, which cost less to hand out to the pool.
    constexpr size_t kWritingBatch = 1, kQuietBatch = 32;
    constexpr auto kWriting = std::chrono::milliseconds(50);
    for (;;) {
        {
            std::unique_lock lock(indexMu_);
            indexCv_.wait(lock, [&] { return indexWork_ || indexStop_; });
            if (indexStop_) return;
            indexWork_ = false;
        }
        bool more = true;
        while (more) {
            more = false;
            bool deferred = false;
            std::vector<std::shared_ptr<Collection>> all;
            {
                std::lock_guard lock(registryMu_);
                for (auto& [name, c] : collections_) all.push_back(c);
            }
            for (auto& c : all) {
                {
                    std::lock_guard lock(indexMu_);
                    if (indexStop_) return;
                }
                if (!c->needsIndexing()) continue;
                if (c->writerWaiting()) {
                    // Writes first: a burst of writes is answered at the disk's pace and the graph
                    // catches up in the gaps.
                    deferred = more = true;
                    continue;
                }
                if (c->indexStep(indexPool_, c->writtenWithin(kWriting) ? kWritingBatch : kQuietBatch)) more = true;
            }
            if (deferred) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
}

void Service::load() {
    std::map<int64_t, std::shared_ptr<Collection>> byId;
    for (auto& row : storage_.collections()) {
        std::string err;
        auto cfg = parseJson(row.config, err);
        if (!cfg) throw std::runtime_error("stored configuration of collection " + row.name + " is unreadable");
        const Distance d = (*cfg).value("distance", "Cosine") == "Dot" ? Distance::Dot : Distance::Cosine;
        HnswParams hnsw;
        try {
            hnsw = readHnswConfig(*cfg);
        } catch (const ApiError&) {
            std::cerr << "[vectordb] stored graph settings of collection " << row.name << " are unreadable; using defaults" << std::endl;
        }
        auto c = std::make_shared<Collection>(row.id, row.name, (*cfg)["size"].get<size_t>(), d, hnsw);
        byId[row.id] = c;
        collections_[row.name] = c;
    }
    for (auto& idx : storage_.indexes()) {
        auto it = byId.find(idx.collection);
        if (it == byId.end()) continue;
        std::string err;
        auto schema = parseJson(idx.schema, err);
        if (!schema) continue;
        std::optional<TextIndexParams> text;
        std::string type = schema->is_string() ? schema->get<std::string>() : schema->value("type", "");
        if (type == "text") {
            text = schema->is_object() ? parseTextParams(*schema, err) : TextIndexParams{};
        }
        it->second->setIndex(idx.field, *schema, type, text);
    }
    size_t skipped = 0;
    storage_.forEachPoint([&](int64_t coll, const std::string& key, const float* vec, size_t dim, std::string payload,
                              uint64_t version) {
        auto it = byId.find(coll);
        if (it == byId.end() || dim != it->second->dim) {
            ++skipped;
            return;
        }
        it->second->loadPoint(key, vec, std::move(payload), version);
        it->second->lastVersion = std::max(it->second->lastVersion, version);
    });
    if (skipped) std::cerr << "[vectordb] skipped " << skipped << " stored points that belong to no collection" << std::endl;
    for (auto& [id, c] : byId) c->setApplied(c->lastVersion);
    // The graphs are not stored: they are rebuilt from the stored points, so they can never hold
    // a point the database no longer has.
    wakeIndexer();
}

Reply Service::errorReply(int status, const std::string& message, double seconds) {
    Reply r;
    r.status = status;
    r.body = Json{{"status", {{"error", message}}}, {"time", seconds}}.dump(-1, ' ', false, Json::error_handler_t::replace);
    return r;
}

std::shared_ptr<Collection> Service::find(const std::string& name) {
    std::lock_guard lock(registryMu_);
    auto it = collections_.find(name);
    return it == collections_.end() ? nullptr : it->second;
}

std::shared_ptr<Collection> Service::require(const std::string& name) {
    auto c = find(name);
    if (!c) throw ApiError{404, "Not found: Collection `" + name + "` doesn't exist!"};
    return c;
}

Reply Service::handle(const std::string& method, const std::string& target, const std::string& body) {
    const auto started = std::chrono::steady_clock::now();
    auto elapsed = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(); };
    std::string path = target;
    std::string query;
    if (auto q = path.find('?'); q != std::string::npos) {
        query = path.substr(q + 1);
        path.resize(q);
    }
    std::vector<std::string> seg;
    {
        size_t i = 0;
        while (i <= path.size()) {
            size_t j = path.find('/', i);
            if (j == std::string::npos) j = path.size();
            if (j > i) seg.push_back(*vq::percentDecoded(path.substr(i, j - i), vq::MalformedEscape::keep));
            i = j + 1;
        }
    }
    bool wait = false;
    {
        size_t i = 0;
        while (i < query.size()) {
            size_t j = query.find('&', i);
            if (j == std::string::npos) j = query.size();
            const std::string kv = query.substr(i, j - i);
            if (kv == "wait=true" || kv == "wait") wait = true;
            i = j + 1;
        }
    }
    try {
        std::string result;
        const size_t n = seg.size();
        auto is = [&](size_t i, const char* s) { return i < n && seg[i] == s; };
        if (n == 0 && method == "GET") {
            Reply r;
            r.body = Json{{"title", "velquarion-vectordb"}, {"version", "1.0.0"}}.dump();
            return r;
        }
        if (n == 1 && method == "GET" && (is(0, "healthz") || is(0, "livez") || is(0, "readyz"))) {
            Reply r;
            r.body = "healthz check passed";
            r.contentType = "text/plain; charset=utf-8";
            return r;
        }
        if (!is(0, "collections")) return Reply{404, "", "text/plain"};
        if (n == 1) {
            if (method != "GET") return Reply{404, "", "text/plain"};
            result = listCollections();
        } else {
            const std::string& name = seg[1];
            validateName(name);
            if (n == 2) {
                if (method == "GET") {
                    result = collectionInfo(name);
                } else if (method == "PUT") {
                    result = createCollection(name, body);
                } else if (method == "DELETE") {
                    result = deleteCollection(name);
                } else if (method == "PATCH") {
                    result = updateCollection(name, body);
                } else {
                    return Reply{404, "", "text/plain"};
                }
            } else if (n == 3 && is(2, "exists") && method == "GET") {
                result = Json{{"exists", find(name) != nullptr}}.dump();
            } else if (n == 3 && is(2, "index") && method == "PUT") {
                result = createIndex(name, body, wait);
            } else if (n == 4 && is(2, "index") && method == "DELETE") {
                result = deleteIndex(name, seg[3], wait);
            } else if (n == 3 && is(2, "points") && method == "PUT") {
                result = upsertPoints(name, body, wait);
            } else if (n == 3 && is(2, "points") && method == "POST") {
                result = retrievePoints(name, body);
            } else if (n == 4 && is(2, "points") && method == "POST" && is(3, "delete")) {
                result = deletePoints(name, body, wait);
            } else if (n == 4 && is(2, "points") && method == "POST" && is(3, "query")) {
                result = queryPoints(name, body);
            } else if (n == 4 && is(2, "points") && method == "POST" && is(3, "search")) {
                result = searchPoints(name, body);
            } else if (n == 4 && is(2, "points") && method == "POST" && is(3, "count")) {
                result = countPoints(name, body);
            } else if (n == 4 && is(2, "points") && method == "GET") {
                result = getPoint(name, seg[3]);
            } else {
                return Reply{404, "", "text/plain"};
            }
        }
        Reply r;
        r.body = envelope(result, elapsed());
        return r;
    } catch (const ApiError& e) {
        return errorReply(e.status, e.message, elapsed());
    } catch (const std::bad_alloc&) {
        // Out of memory for this request (a large body, a large answer): it is refused, the others go on.
        return errorReply(503, "Service unavailable: out of memory", elapsed());
    } catch (const std::exception& e) {
        return errorReply(500, std::string("Service internal error: ") + e.what(), elapsed());
    }
}

std::string Service::listCollections() {
    Json list = Json::array();
    std::lock_guard lock(registryMu_);
    for (auto& [name, c] : collections_) list.push_back({{"name", name}});
    return Json{{"collections", list}}.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string Service::collectionInfo(const std::string& name) {
    auto c = require(name);
    auto lock = c->readLock();
    const size_t count = c->pointCount();
    Json schema = Json::object();
    for (const auto& [field, idx] : c->indexes()) {
        Json entry = {{"data_type", idx.dataType}};
        if (idx.text) {
            entry["params"] = textParamsJson(idx.text->params());
            entry["points"] = idx.text->pointsIndexed();
        } else if (idx.schema.is_object()) {
            entry["params"] = idx.schema;
        }
        schema[field] = entry;
    }
    Json info = {
        {"status", "green"},
        {"optimizer_status", "ok"},
        {"vectors_count", count},
        {"indexed_vectors_count", c->indexedCount()},
        {"points_count", count},
        {"segments_count", 1},
        {"config",
         {{"params",
           {{"vectors", collectionConfigJson(c->dim, c->distance)},
            {"shard_number", 1},
            {"replication_factor", 1},
            {"write_consistency_factor", 1},
            {"on_disk_payload", true}}},
          {"hnsw_config", hnswJson(c->hnsw)},
          {"optimizer_config",
           {{"deleted_threshold", 0.2},
            {"vacuum_min_vector_number", 1000},
            {"default_segment_number", 0},
            {"max_segment_size", nullptr},
            {"memmap_threshold", nullptr},
            {"indexing_threshold", 20000},
            {"flush_interval_sec", 5},
            {"max_optimization_threads", nullptr}}},
          {"wal_config", {{"wal_capacity_mb", 32}, {"wal_segments_ahead", 0}}},
          {"quantization_config", nullptr}}},
        {"payload_schema", schema},
    };
    return dumpJson(info);
}

std::string Service::createCollection(const std::string& name, const std::string& body) {
    const Json req = parseBody(body);
    if (!req.is_object()) formatError("invalid type: expected struct CreateCollection");
    const Json& vectors = requireField(req, "vectors");
    if (!vectors.is_object()) formatError("data did not match any variant of untagged enum VectorsConfig");
    if (!vectors.contains("size")) {
        if (!vectors.empty() && vectors.begin()->is_object()) wrongInput("named vectors are not supported by this server");
        formatError("missing field `size`");
    }
    const Json& size = vectors["size"];
    if (!size.is_number_unsigned()) formatError("invalid type: expected u64 for `size`");
    const auto dim = size.get<uint64_t>();
    if (dim < 1 || dim > 65536) validationError("vectors.size", "value " + std::to_string(dim) + " invalid, must be from 1 to 65536");
    const Json& dist = requireField(vectors, "distance");
    if (!dist.is_string()) formatError("invalid type: expected a string for `distance`");
    const std::string dname = dist.get<std::string>();
    Distance d;
    if (dname == "Cosine") {
        d = Distance::Cosine;
    } else if (dname == "Dot") {
        d = Distance::Dot;
    } else if (dname == "Euclid" || dname == "Manhattan") {
        wrongInput("Distance " + dname + " is not supported by this server");
    } else {
        formatError("unknown variant `" + dname + "`, expected one of `Cosine`, `Euclid`, `Dot`, `Manhattan`");
    }
    const HnswParams hnsw = readHnswConfig(req);
    Json stored = collectionConfigJson(dim, d);
    stored["hnsw_config"] = hnswJson(hnsw);
    std::lock_guard lock(registryMu_);
    if (collections_.count(name)) throw ApiError{409, "Wrong input: Collection `" + name + "` already exists!"};
    const int64_t id = storage_.createCollection(name, stored.dump());
    collections_[name] = std::make_shared<Collection>(id, name, dim, d, hnsw);
    std::cerr << "[vectordb] created collection " << name << " (" << dim << " dims)" << std::endl;
    return "true";
}

std::string Service::updateCollection(const std::string& name, const std::string& body) {
    auto c = require(name);
    // Of an update's parts only hnsw_config means anything to this server; the others are taken
    // and left alone, as before.
    const Json req = body.empty() ? Json::object() : parseBody(body);
    if (!req.is_object()) formatError("invalid type: expected struct UpdateCollection");
    if (auto it = req.find("hnsw_config"); it == req.end() || it->is_null()) return "true";
    {
        // Refused settings are refused before the write takes its place in the order.
        HnswParams current;
        {
            auto lock = c->readLock();
            current = c->hnsw;
        }
        readHnswConfig(req, current);
    }
    std::lock_guard write(c->writeMu);
    if (c->dropped) throw ApiError{404, "Not found: Collection `" + name + "` doesn't exist!"};
    const uint64_t op = ++c->lastVersion;
    Collection::ApplyTurn turn(*c, op);
    turn.wait();
    // Every earlier write has applied and no later one can start: the settings are ours to read.
    const HnswParams hnsw = readHnswConfig(req, c->hnsw);
    Json stored = collectionConfigJson(c->dim, c->distance);
    stored["hnsw_config"] = hnswJson(hnsw);
    storage_.setCollectionConfig(c->dbId, stored.dump());
    c->setHnsw(hnsw);
    std::cerr << "[vectordb] new graph settings for collection " << name << ": " << hnswJson(hnsw).dump() << std::endl;
    if (c->needsIndexing() && c->pointCount() >= c->exactBelow()) wakeIndexer();
    return "true";
}

std::string Service::deleteCollection(const std::string& name) {
    std::shared_ptr<Collection> c;
    {
        std::lock_guard lock(registryMu_);
        auto it = collections_.find(name);
        if (it == collections_.end()) return "false";
        c = it->second;
        collections_.erase(it);
    }
    std::lock_guard write(c->writeMu);
    c->dropped = true;
    storage_.dropCollection(c->dbId);
    return "true";
}

std::string Service::createIndex(const std::string& name, const std::string& body, bool wait) {
    auto c = require(name);
    const Json req = parseBody(body);
    if (!req.is_object()) formatError("invalid type: expected struct CreateFieldIndex");
    const Json& field = requireField(req, "field_name");
    if (!field.is_string()) formatError("invalid type: expected a string for `field_name`");
    Json schema = req.value("field_schema", Json());
    std::string type;
    if (schema.is_string()) {
        type = schema.get<std::string>();
    } else if (schema.is_object() && schema.contains("type") && schema["type"].is_string()) {
        type = schema["type"].get<std::string>();
    } else {
        wrongInput("Payload index of field `" + field.get<std::string>() + "` needs a field_schema");
    }
    static const char* kTypes[] = {"keyword", "integer", "float", "geo", "text", "bool", "datetime", "uuid"};
    if (std::find(std::begin(kTypes), std::end(kTypes), type) == std::end(kTypes)) {
        formatError("unknown variant `" + type + "`, expected one of `keyword`, `integer`, `float`, `geo`, `text`, `bool`, `datetime`, `uuid`");
    }
    std::optional<TextIndexParams> text;
    if (type == "text") {
        std::string err;
        text = schema.is_object() ? parseTextParams(schema, err) : TextIndexParams{};
        if (!text) formatError(err);
    }
    std::lock_guard write(c->writeMu);
    if (c->dropped) throw ApiError{404, "Not found: Collection `" + name + "` doesn't exist!"};
    const uint64_t op = ++c->lastVersion;
    Collection::ApplyTurn turn(*c, op);
    turn.wait();
    const std::string fieldName = field.get<std::string>();
    auto existing = c->indexes().find(fieldName);
    const bool same = existing != c->indexes().end() && existing->second.schema == schema;
    if (!same) {
        storage_.putIndex(c->dbId, fieldName, dumpJson(schema));
        c->setIndex(fieldName, schema, type, text);
    }
    return updateResult(op, wait);
}

std::string Service::deleteIndex(const std::string& name, const std::string& field, bool wait) {
    auto c = require(name);
    std::lock_guard write(c->writeMu);
    if (c->dropped) throw ApiError{404, "Not found: Collection `" + name + "` doesn't exist!"};
    const uint64_t op = ++c->lastVersion;
    Collection::ApplyTurn turn(*c, op);
    turn.wait();
    storage_.dropIndex(c->dbId, field);
    c->removeIndex(field);
    return updateResult(op, wait);
}

std::string Service::upsertPoints(const std::string& name, const std::string& body, bool wait) {
    auto c = require(name);
    TextIndexSnapshot snap;
    {
        auto lock = c->readLock();
        snap = c->textIndexes();
    }
    // The usual body goes straight to points; the general reading below answers everything else.
    if (auto points = readUpsertBody(body, *c, snap, pool_)) return writePoints(name, c, *points, wait);
    Json req = parseBody(body);
    if (!req.is_object()) formatError("data did not match any variant of untagged enum PointInsertOperations");
    std::vector<PointInput> points;
    auto addPoint = [&](const Json& idJson, const Json& vec, Json* payload) {
        PointInput p;
        p.key = readId(idJson).key();
        p.vector = readVector(vec, c->dim);
        if (const char* why = c->prepareVector(p.vector)) wrongInput(why);
        if (payload && !payload->is_null()) {
            if (!payload->is_object()) formatError("invalid type: " + std::string(payload->type_name()) + ", expected a map");
            p.payload = dumpJson(*payload);
            p.payloadJson = std::move(*payload);
        } else {
            p.payload = "{}";
            p.payloadJson = Json::object();
        }
        points.push_back(std::move(p));
    };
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
        if (!ids.is_array() || !vecs.is_array()) formatError("invalid type: expected sequences for `ids` and `vectors`");
        Json* payloads = b->contains("payloads") && !(*b)["payloads"].is_null() ? &(*b)["payloads"] : nullptr;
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
    return writePoints(name, c, points, wait);
}

std::string Service::writePoints(const std::string& name, const std::shared_ptr<Collection>& c,
                                 std::vector<PointInput>& points, bool wait) {
    c->prepareRows(points.size());
    std::optional<Collection::ApplyTurn> turn;
    uint64_t op;
    {
        std::lock_guard write(c->writeMu);
        if (c->dropped) throw ApiError{404, "Not found: Collection `" + name + "` doesn't exist!"};
        op = ++c->lastVersion;
        turn.emplace(*c, op);
        std::vector<Storage::PointRow> rows;
        rows.reserve(points.size());
        for (const auto& p : points) rows.push_back({p.key, p.vector.data(), c->dim, p.payload, op});
        storage_.upsert(c->dbId, rows);
    }
    turn->wait();
    c->applyUpsert(points, op);
    // live_ changes only in applies, and this thread has the turn.
    if (c->needsIndexing() && c->pointCount() >= c->exactBelow()) wakeIndexer();
    return updateResult(op, wait);
}

std::string Service::deletePoints(const std::string& name, const std::string& body, bool wait) {
    auto c = require(name);
    const Json req = parseBody(body);
    if (!req.is_object()) formatError("data did not match any variant of untagged enum PointsSelector");
    std::vector<std::string> keys;
    std::optional<Filter> filter;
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
    storage_.remove(c->dbId, keys);
    c->applyDelete(keys);
    return updateResult(op, wait);
}

std::string Service::queryPoints(const std::string& name, const std::string& body) {
    auto c = require(name);
    const Json req = parseBody(body);
    if (!req.is_object()) formatError("invalid type: expected struct QueryRequest");
    if (options_.refuseHybridStatus && req.contains("prefetch")) {
        throw ApiError{options_.refuseHybridStatus, "Wrong input: hybrid queries are refused by this server"};
    }
    size_t prefetches = 0;
    QuerySpec plan = readQuerySpec(req, *c, 0, prefetches);
    const size_t offset = readCount(req, "offset", 0, false);
    const PayloadSelector sel = readPayloadSelector(req, false);
    const bool withVector = readWithVector(req, false);
    auto lock = c->readLock();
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
    if (vec.is_object() && vec.contains("vector")) {
        if (vec.value("name", "") != "") wrongInput("Not existing vector name error: " + vec.value("name", ""));
        q = readVector(vec["vector"], c->dim);
    } else {
        q = readVector(vec, c->dim);
    }
    if (const char* why = c->prepareVector(q)) wrongInput(why);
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
    auto lock = c->readLock();
    const size_t count = filter.empty() ? c->pointCount() : c->select(filter).size();
    return Json{{"count", count}}.dump();
}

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
    PayloadSelector all;
    all.mode = PayloadSelector::Mode::All;
    appendRecord(out, *c, *slot, all, true);
    return out;
}

}  // namespace vqdb
