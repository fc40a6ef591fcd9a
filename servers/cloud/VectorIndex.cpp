#include "VectorIndex.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>

#include "Accounts.h"
#include "IndexPoints.h"
#include "base/Log.h"

namespace vqcloud {

namespace {

using nlohmann::json;

const char* kLog = "velquarion-cloud";
// Writes wait until the database has applied them (?wait=true): the client searches right after
// an upload and must find what it sent. A batch of 500 large points may take a while.
constexpr auto kWriteTimeout = std::chrono::seconds(120);
// A search takes milliseconds: one that has waited this long finds a database that does not answer,
// and the client is better told so (503) than kept waiting.
constexpr auto kSearchTimeout = std::chrono::seconds(5);
// The most payload bytes one search reads from the database and answers with: the hits are ranked
// without their payloads, which are then fetched best first, in batches, while they fit. A search
// for every point of an index of large points costs what a modest one does, not hundreds of MB.
constexpr std::size_t kSearchReplyBytes = 16u * 1024 * 1024;
// Payloads asked for in the first batch; after one that fits, twice as many (or as many as the room
// left holds at the size its hits had); after one that does not, half as many.
constexpr std::size_t kFirstPayloadBatch = 32;
constexpr std::size_t kMostPayloadBatch = 512;

const std::string kMoving = "This index is being moved to the vector database; try again shortly";
const std::string kRebuild =
    "This index was kept in a form the vector database cannot take (vectors of different lengths); "
    "re-index the project to rebuild it";

// The database's own error text ({"status": {"error": "..."}}), or its body.
std::string databaseError(const VectorDbReply& r) {
    const json j = json::parse(r.body, nullptr, false);
    if (j.is_object() && j.contains("status") && j["status"].is_object() && j["status"].contains("error") &&
        j["status"]["error"].is_string())
        return j["status"]["error"].get<std::string>();
    return r.body.substr(0, 300);
}

// A reply the index cannot go on from: the database's failures are an outage for the client
// (503); a refusal of what we sent is our fault (502), logged with the database's words.
[[noreturn]] void failedReply(const VectorDbReply& r, const std::string& what) {
    vq::logWarning(kLog,
                   "vector database: " + what + " answered " + std::to_string(r.status) + ": " + databaseError(r));
    if (r.status >= 500) throw ApiFailure{503, "The vector database failed; try again shortly", {}};
    throw ApiFailure{502, "The vector database refused the request", {}};
}

bool ok(const VectorDbReply& r) { return r.status >= 200 && r.status < 300; }

ApiFailure otherLength(std::size_t held, std::size_t got) {
    return ApiFailure{
        400, "This index holds vectors of " + std::to_string(held) + " numbers; got " + std::to_string(got), {}};
}

// The vector length of a collection as the database describes it (Qdrant's collection info);
// none when the reply does not say.
std::optional<std::size_t> lengthOf(const VectorDbReply& r) {
    const json j = json::parse(r.body, nullptr, false);
    const json* at = &j;
    for (const char* key : {"result", "config", "params", "vectors", "size"}) {
        if (!at->is_object() || !at->contains(key)) return std::nullopt;
        at = &(*at)[key];
    }
    if (!at->is_number_unsigned() || at->get<std::uint64_t>() == 0) return std::nullopt;
    return static_cast<std::size_t>(at->get<std::uint64_t>());
}

}  // namespace

std::vector<float> finiteVector(const json& values) {
    std::vector<float> v;
    v.reserve(values.size());
    for (const auto& x : values) {
        if (!x.is_number()) throw ApiFailure{400, "Vectors hold numbers only", {}};
        // Judged as the double it was written as: a float conversion of 1e39 is not defined.
        const double d = x.get<double>();
        if (!std::isfinite(d) || std::abs(d) > double(std::numeric_limits<float>::max()))
            throw ApiFailure{400, "A vector holds a value that is not finite as a 32-bit float", {}};
        v.push_back(static_cast<float>(d));
    }
    return v;
}

VectorIndex::VectorIndex(Database& db, VectorDbClient& vectors, std::string collectionPrefix)
    : db_(db), vectors_(vectors), prefix_(std::move(collectionPrefix)) {}

void VectorIndex::createSchema(Database& db) {
    std::lock_guard lock(db.mutex());
    std::vector<std::string> have;
    {
        Statement s(db, "SELECT name FROM pragma_table_info('indexes')");
        while (s.step()) have.push_back(s.text(0));
    }
    auto add = [&](const std::string& column, const std::string& definition) {
        if (std::find(have.begin(), have.end(), column) == have.end())
            db.exec("ALTER TABLE indexes ADD COLUMN " + column + " " + definition);
    };
    add("dimension", "INTEGER");
    add("vector_count", "INTEGER NOT NULL DEFAULT 0");
    add("needs_reindex", "INTEGER NOT NULL DEFAULT 0");
}

VectorIndex::State VectorIndex::stateOf(const std::string& indexId) {
    Statement s(db_,
                "SELECT dimension, needs_reindex, EXISTS(SELECT 1 FROM vectors v WHERE v.index_id = indexes.id) "
                "FROM indexes WHERE id = ?");
    s.bind(1, indexId);
    if (!s.step()) throw ApiFailure{404, "Index not found", {}};
    State st;
    if (!s.isNull(0)) st.dimension = static_cast<std::size_t>(s.integer(0));
    st.needsReindex = s.integer(1) != 0;
    st.legacyPoints = s.integer(2) != 0;
    return st;
}

VectorIndex::State VectorIndex::requireOwned(const std::string& userId, const std::string& indexId) {
    Statement s(db_, "SELECT 1 FROM indexes WHERE id = ? AND user_id = ?");
    s.bind(1, indexId).bind(2, userId);
    if (!s.step()) throw ApiFailure{404, "Index not found", {}};
    return stateOf(indexId);
}

IndexOrder::Hold VectorIndex::ownedTurn(const std::string& userId, const std::string& indexId, bool alone) {
    {
        std::lock_guard lock(db_.mutex());
        requireOwned(userId, indexId);
    }
    return alone ? order_.alone(indexId) : order_.write(indexId);
}

json VectorIndex::info(const std::string& indexId) {
    Statement s(db_,
                "SELECT id, name, project_path, file_count, total_size, last_indexed_at, created_at, "
                "vector_count + (SELECT COUNT(*) FROM vectors v WHERE v.index_id = indexes.id), needs_reindex "
                "FROM indexes WHERE id = ?");
    s.bind(1, indexId);
    if (!s.step()) throw ApiFailure{404, "Index not found", {}};
    json j{{"id", s.text(0)},
           {"name", s.text(1)},
           {"projectPath", s.text(2)},
           {"collectionName", collectionOf(s.text(0))},
           {"vectorCount", s.integer(7)},
           {"fileCount", s.integer(3)},
           {"totalSize", s.integer(4)},
           {"createdAt", s.text(6)}};
    if (auto last = s.optText(5)) j["lastIndexedAt"] = *last;
    if (s.integer(8) != 0) j["needsReindex"] = true;
    return j;
}

json VectorIndex::list(const std::string& userId) {
    std::lock_guard lock(db_.mutex());
    std::vector<std::string> ids;
    {
        Statement s(db_, "SELECT id FROM indexes WHERE user_id = ? ORDER BY created_at, id");
        s.bind(1, userId);
        while (s.step()) ids.push_back(s.text(0));
    }
    json out = json::array();
    for (const auto& id : ids) out.push_back(info(id));
    return out;
}

std::optional<json> VectorIndex::byPath(const std::string& userId, const std::string& projectPath) {
    std::lock_guard lock(db_.mutex());
    Statement s(db_, "SELECT id FROM indexes WHERE user_id = ? AND project_path = ?");
    s.bind(1, userId).bind(2, projectPath);
    if (!s.step()) return std::nullopt;
    return info(s.text(0));
}

json VectorIndex::get(const std::string& userId, const std::string& indexId) {
    std::lock_guard lock(db_.mutex());
    requireOwned(userId, indexId);
    return info(indexId);
}

json VectorIndex::create(const std::string& userId, const std::string& name, const std::string& projectPath) {
    if (projectPath.empty())
        throw ApiFailure{422, "Validation failed", {{"projectPath", "projectPath must not be empty"}}};
    std::lock_guard lock(db_.mutex());
    {
        Statement s(db_, "SELECT 1 FROM indexes WHERE user_id = ? AND project_path = ?");
        s.bind(1, userId).bind(2, projectPath);
        if (s.step()) throw ApiFailure{409, "An index for this project path already exists", {}};
    }
    // The collection is made by the first upload, which knows the vectors' length.
    const std::string id = randomHex(16);
    Statement s(db_, "INSERT INTO indexes(id, user_id, name, project_path, created_at) VALUES(?,?,?,?,?)");
    s.bind(1, id).bind(2, userId).bind(3, name).bind(4, projectPath).bind(5, isoNow());
    s.run();
    return info(id);
}

VectorDbReply VectorIndex::write(const char* method, const std::string& path, const std::string& body) {
    return vectors_.send(method, path, body, kWriteTimeout);
}

void VectorIndex::createCollection(const std::string& indexId, std::size_t dimension, bool remake) {
    std::lock_guard creating(creating_);
    if (!remake) {
        // Two first uploads of one index may both have found no length: the one that got here first
        // decided it.
        std::optional<std::size_t> recorded;
        {
            std::lock_guard lock(db_.mutex());
            recorded = stateOf(indexId).dimension;
        }
        if (recorded) {
            if (*recorded != dimension) throw otherLength(*recorded, dimension);
            return;
        }
    }
    const std::string path = "/collections/" + collectionOf(indexId);
    const VectorDbReply made = write("PUT", path, collectionBody(dimension));
    if (made.status == 409) {
        // Made already, by a creation whose record was never written (its reply lost, the server
        // stopped). The collection's own length is the index's: the record must say the same, and an
        // upload of another length is refused rather than stored where no search finds it.
        const VectorDbReply described = vectors_.send("GET", path);
        if (!ok(described)) failedReply(described, "reading a collection");
        const auto existing = lengthOf(described);
        if (!existing) failedReply(described, "reading a collection's vector length");
        if (*existing != dimension) {
            recordLength(indexId, *existing);
            throw otherLength(*existing, dimension);
        }
    } else if (!ok(made)) {
        failedReply(made, "creating a collection");
    }
    for (const auto& field : textIndexedFields()) {
        const VectorDbReply r = write("PUT", path + "/index?wait=true", textIndexBody(field));
        // Without a text index the hybrid query falls back to the plain one: worse, not broken.
        if (!ok(r)) vq::logWarning(kLog, "vector database: no text index on '" + field + "': " + databaseError(r));
    }
    recordLength(indexId, dimension);
}

void VectorIndex::recordLength(const std::string& indexId, std::size_t dimension) {
    std::lock_guard lock(db_.mutex());
    Statement s(db_, "UPDATE indexes SET dimension = ? WHERE id = ?");
    s.bind(1, static_cast<std::int64_t>(dimension)).bind(2, indexId);
    s.run();
}

void VectorIndex::dropCollection(const std::string& indexId) {
    const VectorDbReply r = write("DELETE", "/collections/" + collectionOf(indexId), {});
    if (!ok(r) && r.status != 404) failedReply(r, "deleting a collection");
}

std::optional<std::int64_t> countInWriteAnswer(const std::string& replyBody) {
    const json j = json::parse(replyBody, nullptr, false);
    if (!j.is_object()) return std::nullopt;
    const auto result = j.find("result");
    if (result == j.end() || !result->is_object()) return std::nullopt;
    const auto count = result->find("points_count");
    if (count == result->end() || !count->is_number_integer() || count->get<std::int64_t>() < 0) return std::nullopt;
    return count->get<std::int64_t>();
}

std::int64_t VectorIndex::refreshCount(const std::string& indexId, bool touched, std::optional<std::int64_t> known) {
    std::int64_t count = 0;
    if (known) {
        count = *known;
    } else {
        const VectorDbReply r =
            vectors_.send("POST", "/collections/" + collectionOf(indexId) + "/points/count", "{\"exact\":true}");
        if (ok(r)) {
            const json j = json::parse(r.body, nullptr, false);
            if (j.is_object() && j.contains("result") && j["result"].is_object() &&
                j["result"].value("count", json()).is_number_integer())
                count = j["result"]["count"].get<std::int64_t>();
        } else if (r.status != 404) {
            failedReply(r, "counting points");
        }
    }
    std::lock_guard lock(db_.mutex());
    const Database::RelaxedSync relaxed(db_);
    Statement s(db_, touched ? "UPDATE indexes SET vector_count = ?, last_indexed_at = ? WHERE id = ?"
                             : "UPDATE indexes SET vector_count = ? WHERE id = ?");
    s.bind(1, count);
    if (touched) {
        s.bind(2, isoNow()).bind(3, indexId);
    } else {
        s.bind(2, indexId);
    }
    s.run();
    return count;
}

void VectorIndex::countAfterFailure(const std::string& indexId) {
    try {
        refreshCount(indexId, true);
    } catch (const ApiFailure& f) {
        vq::logWarning(kLog, "the count of index " + indexId + " after a failed upload was not read: " + f.message);
    } catch (const std::exception& e) {
        vq::logWarning(kLog, "the count of index " + indexId + " after a failed upload was not read: " + e.what());
    }
}

void VectorIndex::remove(const std::string& userId, const std::string& indexId) {
    const auto turn = ownedTurn(userId, indexId, true);
    {
        std::lock_guard lock(db_.mutex());
        requireOwned(userId, indexId);
    }
    // The points first: a failure leaves the record, so the client can ask again.
    dropCollection(indexId);
    std::lock_guard lock(db_.mutex());
    Transaction tx(db_);
    Statement v(db_, "DELETE FROM vectors WHERE index_id = ?");
    v.bind(1, indexId);
    v.run();
    Statement i(db_, "DELETE FROM indexes WHERE id = ?");
    i.bind(1, indexId);
    i.run();
    tx.commit();
}

void VectorIndex::clear(const std::string& userId, const std::string& indexId) {
    const auto turn = ownedTurn(userId, indexId, true);
    {
        std::lock_guard lock(db_.mutex());
        requireOwned(userId, indexId);
    }
    dropCollection(indexId);
    std::lock_guard lock(db_.mutex());
    Transaction tx(db_);
    Statement v(db_, "DELETE FROM vectors WHERE index_id = ?");
    v.bind(1, indexId);
    v.run();
    Statement i(db_, "UPDATE indexes SET dimension = NULL, vector_count = 0, needs_reindex = 0 WHERE id = ?");
    i.bind(1, indexId);
    i.run();
    tx.commit();
}

std::int64_t VectorIndex::upsert(const std::string& userId, const std::string& indexId, std::vector<StoredPoint> rows) {
    // Every point is checked before any is written, so a bad batch changes nothing.
    for (const auto& row : rows)
        if (upsertSizeBound(row) > kUpsertRequestBytes)
            throw ApiFailure{400,
                             "A point may take at most " + std::to_string(kUpsertRequestBytes / (1024 * 1024)) +
                                 " MB; point " + std::to_string(&row - rows.data()) + " is larger",
                             {}};
    // A delete or clear of the index that came first has run; one that comes later waits for this.
    const auto turn = ownedTurn(userId, indexId, false);
    State st;
    {
        std::lock_guard lock(db_.mutex());
        st = requireOwned(userId, indexId);
    }
    if (st.legacyPoints) throw ApiFailure{503, kMoving, {}};
    if (rows.empty()) return refreshCount(indexId, false);
    const std::size_t length = rows.front().length;
    if (st.dimension && *st.dimension != length) throw otherLength(*st.dimension, length);
    if (!st.dimension) createCollection(indexId, length);
    // Ours answers the count with the write (one request less per upload, in line before its
    // answer); Qdrant leaves the parameter alone and is asked after.
    const std::string path = "/collections/" + collectionOf(indexId) + "/points?wait=true&with_count=true";
    std::optional<std::int64_t> count;
    // Requests the database takes, one after another; each point's memory goes once it is in one.
    // Every point was checked for all the database refuses, so a refusal here is of something we
    // could not see (a database with rules of its own); the requests before it stay stored, and
    // the record is made to count them before the refusal is answered.
    for (std::size_t from = 0, end = 0; from < rows.size(); from = end) {
        const std::string body = upsertBody(rows, from, kUpsertRequestBytes, &end);
        for (std::size_t i = from; i < end; ++i) rows[i] = {};
        try {
            VectorDbReply r = write("PUT", path, body);
            if (r.status == 404) {  // the collection went (a new, empty database): make it again
                vq::logWarning(kLog,
                               "vector database: the collection of index " + indexId + " was missing; made again");
                createCollection(indexId, length, true);
                r = write("PUT", path, body);
            }
            if (r.status == 400 || r.status == 422)
                throw ApiFailure{400, "The points were refused: " + databaseError(r), {}};
            if (!ok(r)) failedReply(r, "storing points");
            // The last request's count is the upload's: the requests go one after another.
            count = countInWriteAnswer(r.body);
        } catch (...) {
            if (from > 0) countAfterFailure(indexId);
            throw;
        }
    }
    return refreshCount(indexId, true, count);
}

void VectorIndex::deleteVectors(const std::string& userId, const std::string& indexId, const json& ids) {
    if (!ids.is_array()) throw ApiFailure{400, "ids must be an array", {}};
    json stored = json::array();
    for (const auto& id : ids) {
        if (!id.is_string()) throw ApiFailure{400, "ids must be strings", {}};
        stored.push_back(storedPointId(id.get<std::string>()));
    }
    const auto turn = ownedTurn(userId, indexId, false);
    State st;
    {
        std::lock_guard lock(db_.mutex());
        st = requireOwned(userId, indexId);
    }
    if (st.legacyPoints) throw ApiFailure{503, kMoving, {}};
    if (!st.dimension || stored.empty()) return;
    const VectorDbReply r = write("POST", "/collections/" + collectionOf(indexId) + "/points/delete?wait=true",
                                  json{{"points", stored}}.dump());
    if (!ok(r) && r.status != 404) failedReply(r, "deleting points");
    refreshCount(indexId, false);
}

std::int64_t VectorIndex::deleteByFile(const std::string& userId, const std::string& indexId,
                                       const std::string& filePath) {
    const auto turn = ownedTurn(userId, indexId, false);
    State st;
    {
        std::lock_guard lock(db_.mutex());
        st = requireOwned(userId, indexId);
    }
    if (st.legacyPoints) throw ApiFailure{503, kMoving, {}};
    if (!st.dimension) return 0;
    const json body{{"filter", {{"must", json::array({{{"key", "file"}, {"match", {{"value", filePath}}}}})}}}};
    const VectorDbReply r = write("POST", "/collections/" + collectionOf(indexId) + "/points/delete?wait=true",
                                  body.dump(-1, ' ', false, json::error_handler_t::replace));
    if (!ok(r) && r.status != 404) failedReply(r, "deleting a file's points");
    return refreshCount(indexId, false);
}

json VectorIndex::search(const std::string& userId, const std::string& indexId, const std::vector<float>& vector,
                         const std::optional<std::string>& query, int limit, float threshold) {
    State st;
    {
        std::lock_guard lock(db_.mutex());
        st = requireOwned(userId, indexId);
    }
    if (st.needsReindex) throw ApiFailure{409, kRebuild, {}};
    if (st.legacyPoints) throw ApiFailure{503, kMoving, {}};
    if (!st.dimension || limit <= 0) return json::array();
    if (vector.size() != *st.dimension)
        throw ApiFailure{400,
                         "This index holds vectors of " + std::to_string(*st.dimension) + " numbers; the query has " +
                             std::to_string(vector.size()),
                         {}};
    // The database refuses such a query as it refuses such a point; told so here, the client learns
    // it sent no direction, not that the database failed.
    if (!hasDirection(vector))
        throw ApiFailure{400, "A query vector must not be all zeros (nor so small that it has no direction)", {}};
    const std::string path = "/collections/" + collectionOf(indexId) + "/points/query";
    // Ids and scores only: a limit's worth of them is small whatever the points hold.
    auto ask = [&](const std::string& body) { return vectors_.query(path, body, kSearchTimeout, kSearchReplyBytes); };
    VectorDbReply r;
    if (query) {
        r = ask(hybridQueryBody(vector, *query, limit, false));
        // As the local store: a database that cannot run the hybrid query gets the plain one.
        if (r.status == 400 || r.status == 422) {
            vq::logWarning(kLog, "vector database: hybrid search refused (HTTP " + std::to_string(r.status) +
                                     "), falling back to vector search: " + databaseError(r));
            r = ask(plainQueryBody(vector, limit, threshold, false));
        }
    } else {
        r = ask(plainQueryBody(vector, limit, threshold, false));
    }
    if (r.status == 404) {
        vq::logWarning(kLog, "vector database: the collection of index " + indexId + " is missing");
        return json::array();
    }
    if (r.tooLarge) throw ApiFailure{502, "The vector database sent a reply larger than a search takes", {}};
    if (!ok(r)) failedReply(r, "searching");
    json hits = queryHits(r.body);
    const std::size_t kept = fetchPayloads(collectionOf(indexId), hits);
    json out = json::array();
    for (std::size_t i = 0; i < kept; ++i) out.push_back(searchResultOf(hits[i]));
    return out;
}

std::size_t VectorIndex::fetchPayloads(const std::string& collection, json& hits) {
    const std::string path = "/collections/" + collection + "/points";
    std::size_t done = 0, used = 0, batch = kFirstPayloadBatch;
    while (done < hits.size() && used < kSearchReplyBytes) {
        const std::size_t to = std::min(hits.size(), done + batch);
        const VectorDbReply r =
            vectors_.query(path, payloadsBody(hits, done, to), kSearchTimeout, kSearchReplyBytes - used);
        if (r.tooLarge) {
            if (batch == 1) break;  // the next hit alone does not fit: the answer ends before it
            batch /= 2;
            continue;
        }
        if (r.status == 404) return 0;  // the collection went meanwhile
        if (!ok(r)) failedReply(r, "reading the payloads of hits");
        used += r.body.size();
        std::unordered_map<std::string, json> payloads;
        for (auto& point : queryHits(r.body))
            if (point.contains("id") && point.contains("payload"))
                payloads.emplace(point["id"].dump(), std::move(point["payload"]));
        for (std::size_t i = done; i < to; ++i)
            if (auto p = payloads.find(hits[i].value("id", json()).dump()); p != payloads.end())
                hits[i]["payload"] = std::move(p->second);
        const std::size_t perHit = std::max<std::size_t>(1, r.body.size() / (to - done));
        done = to;
        const std::size_t room = used < kSearchReplyBytes ? (kSearchReplyBytes - used) / perHit : 0;
        batch = std::clamp<std::size_t>(room, 1, std::min(kMostPayloadBatch, batch * 2));
    }
    // A hit whose point went between the two requests has no payload: it is left out.
    std::size_t kept = 0;
    for (std::size_t i = 0; i < done; ++i)
        if (hits[i].contains("payload")) hits[kept++] = std::move(hits[i]);
    return kept;
}

void VectorIndex::updateStats(const std::string& userId, const std::string& indexId,
                              std::optional<std::int64_t> fileCount, std::optional<std::int64_t> totalSize) {
    std::lock_guard lock(db_.mutex());
    requireOwned(userId, indexId);
    if (fileCount) {
        Statement s(db_, "UPDATE indexes SET file_count = ? WHERE id = ?");
        s.bind(1, *fileCount).bind(2, indexId);
        s.run();
    }
    if (totalSize) {
        Statement s(db_, "UPDATE indexes SET total_size = ? WHERE id = ?");
        s.bind(1, *totalSize).bind(2, indexId);
        s.run();
    }
}

}  // namespace vqcloud
