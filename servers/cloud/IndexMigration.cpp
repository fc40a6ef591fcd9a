#include "IndexMigration.h"

#include <cmath>
#include <cstring>

#include "Accounts.h"
#include "IndexPoints.h"
#include "base/Log.h"

namespace vqcloud {

namespace {

using nlohmann::json;

const char* kLog = "velquarion-cloud";
// Points per request while moving: a few megabytes of JSON at 768 numbers a vector.
constexpr int kMovePage = 256;

std::vector<float> unpackVector(const std::string& bytes) {
    std::vector<float> v(bytes.size() / sizeof(float));
    std::memcpy(v.data(), bytes.data(), v.size() * sizeof(float));
    return v;
}

bool finite(const std::vector<float>& v) {
    for (float x : v)
        if (!std::isfinite(x)) return false;
    return true;
}

}  // namespace

std::vector<std::string> VectorIndex::indexesWithLegacyPoints() {
    std::lock_guard lock(db_.mutex());
    // Points of an index that no longer exists belong to nobody.
    db_.exec("DELETE FROM vectors WHERE index_id NOT IN (SELECT id FROM indexes)");
    std::vector<std::string> ids;
    Statement s(db_, "SELECT DISTINCT index_id FROM vectors");
    while (s.step()) ids.push_back(s.text(0));
    return ids;
}

void VectorIndex::moveLegacyPoints(const std::string& indexId) {
    // A write like an upload: a delete of the index waits for the move, so it cannot drop the
    // collection between the move's creating it and storing the points.
    const auto turn = order_.write(indexId);
    std::vector<std::int64_t> lengths;
    std::optional<std::size_t> recorded;
    {
        std::lock_guard lock(db_.mutex());
        Statement exists(db_, "SELECT dimension FROM indexes WHERE id = ?");
        exists.bind(1, indexId);
        if (!exists.step()) return;  // deleted meanwhile: its rows go with the next look
        if (!exists.isNull(0)) recorded = static_cast<std::size_t>(exists.integer(0));
        Statement s(db_, "SELECT DISTINCT length(vector) FROM vectors WHERE index_id = ?");
        s.bind(1, indexId);
        while (s.step()) lengths.push_back(s.integer(0));
    }
    if (lengths.empty()) return;
    const auto dimension = static_cast<std::size_t>(lengths.front()) / sizeof(float);
    if (lengths.size() > 1 || dimension == 0) {
        // One collection holds vectors of one length; the client must send them again.
        std::lock_guard lock(db_.mutex());
        Transaction tx(db_);
        Statement v(db_, "DELETE FROM vectors WHERE index_id = ?");
        v.bind(1, indexId);
        v.run();
        Statement i(db_, "UPDATE indexes SET needs_reindex = 1, vector_count = 0 WHERE id = ?");
        i.bind(1, indexId);
        i.run();
        tx.commit();
        vq::logWarning(kLog, "index " + indexId + " held vectors of different lengths; marked for re-indexing");
        return;
    }
    if (recorded != dimension) createCollection(indexId, dimension);
    const std::string path = "/collections/" + collectionOf(indexId) + "/points?wait=true";
    std::int64_t after = -1, moved = 0, skipped = 0;
    for (;;) {
        std::vector<StoredPoint> page;
        int read = 0;
        {
            std::lock_guard lock(db_.mutex());
            Statement s(db_,
                        "SELECT rowid, point_id, vector, payload FROM vectors WHERE index_id = ? AND rowid > ? "
                        "ORDER BY rowid LIMIT ?");
            s.bind(1, indexId).bind(2, after).bind(3, std::int64_t{kMovePage});
            while (s.step()) {
                ++read;
                after = s.integer(0);
                std::vector<float> v = unpackVector(s.blob(2));
                const json payload = json::parse(s.text(3), nullptr, false);
                // Left out: the old search skipped vectors that were not finite (they had no score
                // to give), and one with no direction would have the database refuse its whole
                // page, so the move would wait for ever.
                if (!finite(v) || !hasDirection(v) || !payload.is_object()) {
                    ++skipped;
                    continue;
                }
                const std::string id = s.text(1);
                page.push_back(storedPoint(id, std::move(v), payload));
            }
        }
        if (read == 0) break;
        if (page.empty()) continue;
        const VectorDbReply r = vectors_.send("PUT", path, upsertBody(page), std::chrono::seconds(120));
        if (r.status < 200 || r.status >= 300) {
            vq::logWarning(kLog, "moving index " + indexId + ": the vector database answered " +
                                     std::to_string(r.status) + "; trying again later");
            throw VectorDbUnavailable("the vector database did not store moved points");
        }
        moved += static_cast<std::int64_t>(page.size());
    }
    {
        std::lock_guard lock(db_.mutex());
        Statement v(db_, "DELETE FROM vectors WHERE index_id = ? AND rowid <= ?");
        v.bind(1, indexId).bind(2, after);
        v.run();
    }
    refreshCount(indexId, false);
    vq::logInfo(kLog, "moved " + std::to_string(moved) + " points of index " + indexId + " to the vector database" +
                          (skipped ? " (" + std::to_string(skipped) + " without a usable vector or payload left out)"
                                   : std::string()));
}

void LegacyPointMover::start() {
    thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
}

void LegacyPointMover::stop() {
    if (!thread_.joinable()) return;
    thread_.request_stop();
    wake_.notify_all();
    thread_.join();
}

void LegacyPointMover::run(std::stop_token stop) {
    while (!stop.stop_requested()) {
        bool pending = false;
        try {
            for (const auto& id : indexes_.indexesWithLegacyPoints()) {
                if (stop.stop_requested()) return;
                indexes_.moveLegacyPoints(id);
            }
            pending = !indexes_.indexesWithLegacyPoints().empty();
        } catch (const VectorDbUnavailable& e) {
            vq::logWarning(kLog, std::string("moving old index points waits for the vector database: ") + e.what());
            pending = true;
        } catch (const ApiFailure& f) {
            vq::logWarning(kLog, "moving old index points waits: " + f.message);
            pending = true;
        } catch (const std::exception& e) {
            vq::logError(kLog, std::string("moving old index points failed: ") + e.what());
            pending = true;
        }
        if (!pending) return;
        std::unique_lock lock(mutex_);
        wake_.wait_for(lock, stop, retryEvery_, [] { return false; });
    }
}

}  // namespace vqcloud
