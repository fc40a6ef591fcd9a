#pragma once
// Personal cloud indexes: one per project folder and account. The records (owner, name, folder,
// statistics, the vector length, whether it must be rebuilt) live in the server's SQLite; the
// points of each index live in a collection of its own in the vector database (prefix + index id),
// searched with the application's own hybrid query (IndexPoints.h). Every call is scoped to one
// user: an index of another account answers as if it did not exist, and its collection is never
// named by a caller.
//
// The vector database may be down: the record routes (list, by-path, get, create, stats) go on
// working; the point routes answer 503 until it is back. Points an older server kept in SQLite are
// moved to the database by LegacyPointMover (IndexMigration.h); an index being moved answers 503
// on its point routes until it is done. Any thread may call; SQLite is reached under the
// database's mutex, never held across a call to the vector database.

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Database.h"
#include "IndexOrder.h"
#include "IndexPoints.h"
#include "VectorDbClient.h"

namespace vqcloud {

// The most one request to the vector database carries of an upload: Qdrant and ours refuse bodies
// over 32 MB, and a smaller request keeps the copy we build small.
inline constexpr std::size_t kUpsertRequestBytes = 8u * 1024 * 1024;

// The numbers of a JSON array as 32-bit floats. Refuses (400) a value that is not a number or that
// is not finite as a float (1e39, 1e400): one such component would make every score with it NaN.
std::vector<float> finiteVector(const nlohmann::json& values);

// The collection's count a write's answer holds: our database gives it to a write that asks
// (`with_count=true`), with the write in; Qdrant gives none (nullopt), and is then asked.
std::optional<std::int64_t> countInWriteAnswer(const std::string& replyBody);

class VectorIndex {
public:
    // `collectionPrefix` keeps this server's collections apart from the application's own
    // ("project_...", "team_...") when both use one database.
    VectorIndex(Database& db, VectorDbClient& vectors, std::string collectionPrefix);

    // The columns this class adds to the index records (idempotent; run once at start).
    static void createSchema(Database& db);

    nlohmann::json list(const std::string& userId);
    std::optional<nlohmann::json> byPath(const std::string& userId, const std::string& projectPath);
    nlohmann::json get(const std::string& userId, const std::string& indexId);  // 404 when not the user's
    nlohmann::json create(const std::string& userId, const std::string& name, const std::string& projectPath);
    void remove(const std::string& userId, const std::string& indexId);
    void clear(const std::string& userId, const std::string& indexId);
    // Stores points already read and checked (UploadReader.h), in requests of at most
    // kUpsertRequestBytes each; refuses (400) a point larger than one request.
    std::int64_t upsert(const std::string& userId, const std::string& indexId, std::vector<StoredPoint> points);
    void deleteVectors(const std::string& userId, const std::string& indexId, const nlohmann::json& ids);
    std::int64_t deleteByFile(const std::string& userId, const std::string& indexId, const std::string& filePath);
    // With a query: the hybrid query, whose fusion scores no threshold cuts (as the local store);
    // without one, or where the database refuses the hybrid query: nearest by cosine, cut at
    // `threshold`. At most `limit` hits, best first, and no more of them than fit 16 MB of
    // payloads (at least the best one when it fits alone): a search's cost is bounded whatever the
    // points hold.
    nlohmann::json search(const std::string& userId, const std::string& indexId, const std::vector<float>& vector,
                          const std::optional<std::string>& query, int limit, float threshold);
    void updateStats(const std::string& userId, const std::string& indexId, std::optional<std::int64_t> fileCount,
                     std::optional<std::int64_t> totalSize);

    // Moves the points an older server kept in SQLite for one index into its collection; the
    // rows go once they are all stored. Throws VectorDbUnavailable (or a 5xx ApiFailure) while
    // the database is down, so the mover tries again later. Defined in IndexMigration.cpp.
    void moveLegacyPoints(const std::string& indexId);
    // Index ids that still have points in SQLite (orphaned rows are deleted on the way).
    std::vector<std::string> indexesWithLegacyPoints();

    std::string collectionOf(const std::string& indexId) const { return prefix_ + indexId; }

private:
    struct State {
        std::optional<std::size_t> dimension;  // absent: no collection yet
        bool legacyPoints = false;             // still being moved from SQLite
        bool needsReindex = false;
    };
    // The index's state when it is the user's (404 otherwise); under the database mutex.
    State requireOwned(const std::string& userId, const std::string& indexId);
    // The operation's turn on an index that is the user's (404 otherwise, without waiting): ownership
    // is checked before the turn is taken, so requests naming another account's index take no
    // place in its order (sixteen of them would hold the owner's uploads off). The caller checks it
    // again once it has the turn: the index may have gone meanwhile.
    IndexOrder::Hold ownedTurn(const std::string& userId, const std::string& indexId, bool alone);
    State stateOf(const std::string& indexId);
    nlohmann::json info(const std::string& indexId);
    // Decides the index's vector length, once: creates the collection and its text indexes for
    // vectors of this length and records the length, unless a creation before it decided another
    // (400). One creation at a time. `remake` makes a collection that went missing again, with the
    // length already recorded.
    void createCollection(const std::string& indexId, std::size_t dimension, bool remake = false);
    void recordLength(const std::string& indexId, std::size_t dimension);
    void dropCollection(const std::string& indexId);
    VectorDbReply write(const char* method, const std::string& path, const std::string& body);
    // Gives ranked hits (ids and scores) their payloads, best first, while they fit the bound of
    // one search's reply; answers how many of the first hits have theirs (the rest are dropped).
    std::size_t fetchPayloads(const std::string& collection, nlohmann::json& hits);
    // Stores the collection's exact point count in the record and answers it: `known` when the
    // last write's answer held it, otherwise asked of the database.
    std::int64_t refreshCount(const std::string& indexId, bool touched,
                              std::optional<std::int64_t> known = std::nullopt);
    // The same after an upload failed part way, its own failure logged only: the failure that
    // stopped the upload is the answer.
    void countAfterFailure(const std::string& indexId);

    Database& db_;
    VectorDbClient& vectors_;
    std::string prefix_;
    std::mutex creating_;
    IndexOrder order_;
};

}  // namespace vqcloud
