/*
 * Answers the REST requests on collections and their payload indexes, and keeps the collections'
 * graphs up to date in the background. A request is split into path segments and flags, handed to
 * one route, and the route's JSON text is wrapped in the reply envelope; a route refuses by
 * throwing, which becomes an error reply. The registry of collections has its own mutex and hands
 * out shared pointers, so a request can go on with a collection that is deleted meanwhile. Writes
 * take the collection's write mutex, draw a version number and apply in that order. Stored
 * collections must be loaded before the first request.
 */
#include "Service.h"

#include "ServiceRules.h"
#include "UpsertBody.h"

#include <algorithm>
#include <chrono>
#include <new>
#include <stdexcept>
#include <thread>
#include <unordered_map>

#include <pthread.h>

#include "base/HiddenCharacters.h"
#include "base/Log.h"
#include "base/UrlEncoding.h"

namespace vqdb {
using namespace rest;
namespace {

// The threads that link points into the graphs, by this name, so their CPU can be told from the
// requests' (the benchmark sums /proc/<pid>/task/*/stat by it).
constexpr const char* kGraphThreadName = "vqdb-graph";

// Throws 422 at the first rule the name breaks. The length is counted in bytes of the decoded
// name, so 128 characters of two bytes each (256) are already too long.
void validateName(const std::string& name) {
    auto bad = [&](const std::string& what) {
        throw ApiError{422, "Validation error in path parameters: [name: " + what + "]"};
    };
    if (name.empty() || name.size() > 255) bad("length must be between 1 and 255");
    if (name == "." || name == "..") bad("collection name cannot be \"" + name + "\"");
    for (char c : std::string("<>:\"/\\|?*")) {
        if (name.find(c) != std::string::npos) bad(std::string("collection name cannot contain \"") + c + "\" char");
    }
    // A name that hides characters (U+202E, U+200B, NUL ...) would read as another collection's
    // in a list or a log.
    if (!vq::showsEveryCharacter(name))
        bad("collection name cannot contain control, invisible or text-direction characters");
}

// `resultJson` must be complete JSON: it is spliced in as it stands, which spares a large answer a
// second parse and dump. `true` after half a second gives
// {"result":true,"status":"ok","time":0.5}.
std::string envelope(const std::string& resultJson, double seconds) {
    std::string out = "{\"result\":";
    out += resultJson;
    out += ",\"status\":\"ok\",\"time\":";
    out += Json(seconds).dump();
    out += "}";
    return out;
}

// Used both for the collection info and for the stored configuration. The keys must stay those
// readHnswConfig looks for, or settings would fall back to defaults after a restart.
Json hnswJson(const HnswParams& h) {
    Json j = {{"m", h.m},
              {"ef_construct", h.efConstruct},
              {"full_scan_threshold", h.fullScanThreshold},
              {"max_indexing_threads", h.maxIndexingThreads},
              {"on_disk", h.onDisk}};
    // Left out when unset, so that reading the stored form back can tell "not given" from an
    // explicit 0.
    if (h.payloadM) j["payload_m"] = *h.payloadM;
    return j;
}

// hnsw_config of a create request (or of a stored configuration, or an update's): absent fields
// keep those of `h` (the defaults, or the collection's settings).
HnswParams readHnswConfig(const Json& obj, HnswParams h = {}) {
    auto it = obj.find("hnsw_config");
    if (it == obj.end() || it->is_null()) return h;
    if (!it->is_object()) formatError("invalid type: expected struct HnswConfigDiff for `hnsw_config`");
    // Reads one setting into `into`, leaving it alone when the key is absent or null. A value
    // below `min` is refused, one above 2^30 is cut to 2^30: ef_construct 3 is an error, 4 is
    // taken. As `h` is a copy, an error halfway leaves the caller's settings as they were.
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
    if (h.m > 128)
        validationError("hnsw_config.m", "value " + std::to_string(h.m) + " invalid, must be 128 or smaller");
    if (auto f = it->find("on_disk"); f != it->end() && !f->is_null()) {
        if (!f->is_boolean()) formatError("invalid type: expected a boolean for `on_disk`");
        h.onDisk = f->get<bool>();
    }
    if (auto f = it->find("payload_m"); f != it->end() && !f->is_null()) {
        // `count` needs a plain size_t to write to. This block is entered just for a non-null
        // value, so the 0 here never stands in for a missing one.
        size_t pm = 0;
        count("payload_m", pm, 0);
        h.payloadM = pm;
    }
    return h;
}

// Also the base of the stored configuration, to which the create and update routes add
// `hnsw_config`; load() reads `size` and `distance` back by these names.
Json collectionConfigJson(size_t dim, Distance d) {
    return Json{{"size", dim}, {"distance", d == Distance::Cosine ? "Cosine" : "Dot"}};
}

}  // namespace
// hardware_concurrency() may return 0, and half of one core is 0 too, so the maximum is taken
// before 1 is subtracted; otherwise the unsigned result would wrap. With 8 cores the scan pool
// gets 7 threads and the graph pool 3, with one core both get 0. `storage` is kept by reference
// and must outlive the service.
Service::Service(Storage& storage, ServiceOptions options)
    : storage_(storage),
      options_(options),
      pool_(std::max(1u, std::thread::hardware_concurrency()) - 1, "vqdb-scan"),
      indexPool_(std::max(1u, std::thread::hardware_concurrency() / 2) - 1, kGraphThreadName) {
    // Started in the body, when the mutex, condition variable and pool it uses are built. It
    // sleeps until load() or a write wakes it.
    indexer_ = std::thread([this] {
        // Linux takes thread names of at most 15 characters; a longer one would be refused and the
        // thread would keep its old name.
        pthread_setname_np(pthread_self(), kGraphThreadName);
        indexLoop();
    });
}

// The flag is set under the mutex, so the indexer cannot miss it between testing its condition and
// going to sleep. The join has to end before the members are destroyed, as the thread uses them.
// The flag is looked at before each collection, so shutdown waits for at most the step that is
// running.
Service::~Service() {
    {
        std::lock_guard lock(indexMu_);
        indexStop_ = true;
    }
    indexCv_.notify_all();
    indexer_.join();
}

// The flag is no counter: many writes that arrive before the indexer looks cost it one wake-up. It
// is notified after the mutex is released, so that it does not wake just to block on it.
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
            // The condition is tested before sleeping as well, so a wake-up sent while the thread
            // was busy is not lost, and a spurious one is ignored.
            indexCv_.wait(lock, [&] { return indexWork_ || indexStop_; });
            if (indexStop_) return;
            // Cleared before the collections are looked at. A write that comes in during the
            // rounds sets it again and gets another pass; clearing it afterwards would lose that
            // write's request.
            indexWork_ = false;
        }
        bool more = true;
        while (more) {
            more = false;
            bool deferred = false;
            std::vector<std::shared_ptr<Collection>> all;
            {
                // Only the pointers are copied under the lock. Linking runs without it, so
                // requests can look collections up meanwhile, and a collection deleted during the
                // round stays alive until `all` is gone.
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
                // One step for each collection in a round, so one with many points to link does
                // not hold up the rest. Rounds go on until no step reports more work and no
                // collection was put off.
                if (c->indexStep(indexPool_, c->writtenWithin(kWriting) ? kWritingBatch : kQuietBatch)) more = true;
            }
            // Without the pause, a waiting writer would make this loop spin, taking both mutexes
            // over and over while the write is still busy.
            if (deferred) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
}

// Fills the registry without taking its mutex, so it must be done before requests are handled.
// Index and point rows name their collection by database id, the registry by name; `byId` joins
// the two. Rows of an unknown collection are passed over, but an unreadable configuration stops
// the start, since the vectors cannot be read without their size.
void Service::load() {
    std::map<int64_t, std::shared_ptr<Collection>> byId;
    for (auto& row : storage_.collections()) {
        std::string err;
        auto cfg = parseJson(row.config, err);
        if (!cfg) throw std::runtime_error("stored configuration of collection " + row.name + " is unreadable");
        // The exact text `Dot` selects Dot; a configuration that has no distance is read as
        // Cosine.
        const Distance d = (*cfg).value("distance", "Cosine") == "Dot" ? Distance::Dot : Distance::Cosine;
        HnswParams hnsw;
        try {
            // If this throws, the assignment does not happen and `hnsw` still holds the defaults.
            // The collection then loads with those instead of stopping the start.
            hnsw = readHnswConfig(*cfg);
        } catch (const ApiError&) {
            vq::logWarning("vectordb",
                           "stored graph settings of collection " + row.name + " are unreadable; using defaults");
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
        // createIndex stores the schema as the client sent it, so both forms turn up here: a bare
        // type name such as "keyword", or an object with a `type`.
        std::string type = schema->is_string() ? schema->get<std::string>() : schema->value("type", "");
        if (type == "text") {
            text = schema->is_object() ? parseTextParams(*schema, err) : TextIndexParams{};
        }
        it->second->setIndex(idx.field, *schema, type, text);
    }
    size_t skipped = 0;
    storage_.forEachPoint(
        [&](int64_t coll, const std::string& key, const float* vec, size_t dim, std::string payload, uint64_t version) {
            auto it = byId.find(coll);
            // The length is compared too, because a vector is read as exactly `dim` floats from a
            // bare pointer. Such rows are counted and reported in one warning, not one each.
            if (it == byId.end() || dim != it->second->dim) {
                ++skipped;
                return;
            }
            it->second->loadPoint(key, vec, std::move(payload), version);
            // The highest stored version becomes the collection's last one, so numbering goes on
            // above it: after a point of version 57 the next write is 58 or higher.
            it->second->lastVersion = std::max(it->second->lastVersion, version);
        });
    if (skipped)
        vq::logWarning("vectordb",
                       "skipped " + std::to_string(skipped) + " stored points that belong to no collection");
    // Marks what was loaded as applied. Otherwise the first new write would wait its turn behind
    // numbers that no running write holds.
    for (auto& [id, c] : byId) c->setApplied(c->lastVersion);
    // The graphs are not stored: they are rebuilt from the stored points, so they can never hold
    // a point the database no longer has.
    wakeIndexer();
}

Reply Service::errorReply(int status, const std::string& message, double seconds) {
    Reply r;
    r.status = status;
    // Messages can quote text from the URL, which need not be valid UTF-8. By default dump()
    // throws on that, and here it would do so inside handle()'s own catch blocks; bad bytes are
    // replaced instead.
    r.body =
        Json{{"status", {{"error", message}}}, {"time", seconds}}.dump(-1, ' ', false, Json::error_handler_t::replace);
    return r;
}

// The pointer is copied under the lock and used after it. A collection can therefore be deleted
// while a request holds it, which is why the write routes test `dropped` once they have the write
// mutex.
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
    // The steady clock does not follow changes of the system time, so the reported time cannot
    // turn negative.
    auto elapsed = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(); };
    std::string path = target;
    std::string query;
    // The query is cut off before anything is decoded, so a `%3F` within a name stays part of the
    // path.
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
            // Split first, decoded second: `a%2Fb` stays one segment, which validateName then
            // refuses for its slash. Empty segments are dropped, so `/collections//x/` reads as
            // `collections` and `x`. Malformed escapes are kept as text, so there is a value to
            // dereference.
            if (j > i) seg.push_back(*vq::percentDecoded(path.substr(i, j - i), vq::MalformedEscape::keep));
            i = j + 1;
        }
    }
    bool wait = false, withCount = false;
    {
        size_t i = 0;
        while (i < query.size()) {
            size_t j = query.find('&', i);
            if (j == std::string::npos) j = query.size();
            const std::string kv = query.substr(i, j - i);
            // Compared as sent, without decoding. Other spellings such as `wait=1` and unknown
            // parameters are ignored, and a later `wait=false` does not take the flag back.
            if (kv == "wait=true" || kv == "wait") wait = true;
            if (kv == "with_count=true") withCount = true;
            i = j + 1;
        }
    }
    try {
        std::string result;
        const size_t n = seg.size();
        // Tests the bounds first, so it can be asked about a segment that is not there, as for an
        // empty path.
        auto is = [&](size_t i, const char* s) { return i < n && seg[i] == s; };
        if (n == 0 && method == "GET") {
            Reply r;
            r.body = Json{{"title", "velquarion-vectordb"}, {"version", "1.0.0"}}.dump();
            return r;
        }
        // The root and health answers return directly and so carry no result envelope.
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
            // Done before the method is looked at: a name that breaks the rules gets 422 on each
            // of these routes, not a 404 for a missing collection.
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
                // Uses find(), not require(), because a missing collection is an answer here and
                // not an error.
                result = Json{{"exists", find(name) != nullptr}}.dump();
            } else if (n == 3 && is(2, "index") && method == "PUT") {
                result = createIndex(name, body, wait);
            } else if (n == 4 && is(2, "index") && method == "DELETE") {
                result = deleteIndex(name, seg[3], wait);
            } else if (n == 3 && is(2, "points") && method == "PUT") {
                result = upsertPoints(name, body, wait, withCount);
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
        // The time is taken once the result is complete, so it includes waits for locks and for
        // earlier writes.
        Reply r;
        r.body = envelope(result, elapsed());
        return r;
    } catch (const ApiError& e) {
        return errorReply(e.status, e.message, elapsed());
    } catch (const std::bad_alloc&) {
        // Out of memory for this request (a large body, a large answer): it is refused, the others go on.
        return errorReply(503, "Service unavailable: out of memory", elapsed());
    } catch (const std::exception& e) {
        // Must stay behind the handler for std::bad_alloc, which is a std::exception too and would
        // be answered as 500 here.
        return errorReply(500, std::string("Service internal error: ") + e.what(), elapsed());
    }
}

// The registry is an ordered map, so names come out sorted by their bytes. Invalid UTF-8 in one
// name is replaced, as it would otherwise make the whole list fail.
std::string Service::listCollections() {
    Json list = Json::array();
    std::lock_guard lock(registryMu_);
    for (auto& [name, c] : collections_) list.push_back({{"name", name}});
    return Json{{"collections", list}}.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string Service::collectionInfo(const std::string& name) {
    auto c = require(name);
    // Held to the end, so the counts and the index entries describe the same state of the
    // collection.
    auto lock = c->readLock();
    const size_t count = c->pointCount();
    Json schema = Json::object();
    for (const auto& [field, idx] : c->indexes()) {
        Json entry = {{"data_type", idx.dataType}};
        // A text index reports its parameters and how many points it holds. Another kind echoes
        // its schema if that was an object; a bare type name has no parameters to show.
        if (idx.text) {
            entry["params"] = textParamsJson(idx.text->params());
            entry["points"] = idx.text->pointsIndexed();
        } else if (idx.schema.is_object()) {
            entry["params"] = idx.schema;
        }
        schema[field] = entry;
    }
    // The counts, vector settings, hnsw_config and payload_schema are the collection's own; the
    // rest are constants. The status is `green` even while points wait to be linked, and
    // `indexed_vectors_count` tells how far the graph has come.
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
        // {"image": {"size": 4}} has no `size` of its own but an object as first member, and is
        // taken as named vectors. An empty object gets the missing-field error below.
        if (!vectors.empty() && vectors.begin()->is_object())
            wrongInput("named vectors are not supported by this server");
        formatError("missing field `size`");
    }
    const Json& size = vectors["size"];
    if (!size.is_number_unsigned()) formatError("invalid type: expected u64 for `size`");
    const auto dim = size.get<uint64_t>();
    if (dim < 1 || dim > 65536)
        validationError("vectors.size", "value " + std::to_string(dim) + " invalid, must be from 1 to 65536");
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
    // Built from the settings as read, not from the request text, so the defaults in force now are
    // stored and stay with this collection.
    Json stored = collectionConfigJson(dim, d);
    stored["hnsw_config"] = hnswJson(hnsw);
    // Held from the duplicate test to the insertion, so two requests for one name cannot both
    // pass. The database comes first: if it throws, the registry shows no collection that is not
    // stored. Lookups of other collections wait for that disk write.
    std::lock_guard lock(registryMu_);
    if (collections_.count(name)) throw ApiError{409, "Wrong input: Collection `" + name + "` already exists!"};
    const int64_t id = storage_.createCollection(name, stored.dump());
    collections_[name] = std::make_shared<Collection>(id, name, dim, d, hnsw);
    vq::logInfo("vectordb", "created collection " + name + " (" + std::to_string(dim) + " dims)");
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
        // Called for its errors alone; the result is dropped because another update may change the
        // settings before this one's turn. If the request sets just ef_construct and `m` goes from
        // 16 to 32 in between, the second reading keeps 32.
        readHnswConfig(req, current);
    }
    std::lock_guard write(c->writeMu);
    // A delete may have come between the lookup and this lock; going on would write settings for a
    // collection already dropped from storage.
    if (c->dropped) throw ApiError{404, "Not found: Collection `" + name + "` doesn't exist!"};
    const uint64_t op = ++c->lastVersion;
    Collection::ApplyTurn turn(*c, op);
    turn.wait();
    // Every earlier write has applied and no later one can start: the settings are ours to read.
    const HnswParams hnsw = readHnswConfig(req, c->hnsw);
    Json stored = collectionConfigJson(c->dim, c->distance);
    stored["hnsw_config"] = hnswJson(hnsw);
    // Stored before they take effect: if the database throws, the running settings stay as they
    // were.
    storage_.setCollectionConfig(c->dbId, stored.dump());
    c->setHnsw(hnsw);
    vq::logInfo("vectordb", "new graph settings for collection " + name + ": " + hnswJson(hnsw).dump());
    // Below this count the indexer is left asleep; writePoints makes the same test and wakes it
    // when a write reaches the bound.
    if (c->needsIndexing() && c->pointCount() >= c->exactBelow()) wakeIndexer();
    return "true";
}

// Takes the name out of the registry first, so new requests no longer find it, then waits for the
// write mutex. A writer that found the collection earlier has either stored its points by then or
// sees `dropped` and answers 404. The registry mutex is released before that wait, so a slow write
// does not block other collections. An unknown name is answered `false`, not 404.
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
        formatError("unknown variant `" + type +
                    "`, expected one of `keyword`, `integer`, `float`, `geo`, `text`, `bool`, `datetime`, `uuid`");
    }
    std::optional<TextIndexParams> text;
    if (type == "text") {
        std::string err;
        // Read before the write mutex is taken, so wrong parameters hold up no writer and use no
        // version number. A bare "text" gets the default parameters.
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
    // Repeating a request does not build the index again, though it still uses a version number.
    // The JSON must be equal: "text" and {"type": "text"} count as different schemas and replace
    // each other.
    const bool same = existing != c->indexes().end() && existing->second.schema == schema;
    if (!same) {
        storage_.putIndex(c->dbId, fieldName, dumpJson(schema));
        c->setIndex(fieldName, schema, type, text);
    }
    return updateResult(op, wait);
}

// The field comes from the path, already decoded. Whether it has an index is not tested here; the
// request takes its place in the write order either way.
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

}  // namespace vqdb
