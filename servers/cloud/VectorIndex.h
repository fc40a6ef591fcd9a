#pragma once
// Personal cloud indexes: one per project folder and account, their points (vector and payload)
// and a brute-force cosine search with a small keyword boost. Every call is scoped to one user:
// an index of another account answers as if it did not exist.

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Database.h"

namespace vqcloud {

// The numbers of a JSON array as 32-bit floats. Refuses (400) a value that is not a number or that
// is not finite as a float (1e39, 1e400): one such component would make every score with it NaN.
std::vector<float> finiteVector(const nlohmann::json& values);

class VectorIndex {
public:
    explicit VectorIndex(Database& db) : db_(db) {}

    nlohmann::json list(const std::string& userId);
    std::optional<nlohmann::json> byPath(const std::string& userId, const std::string& projectPath);
    nlohmann::json get(const std::string& userId, const std::string& indexId);  // 404 when not the user's
    nlohmann::json create(const std::string& userId, const std::string& name, const std::string& projectPath);
    void remove(const std::string& userId, const std::string& indexId);
    void clear(const std::string& userId, const std::string& indexId);
    std::int64_t upsert(const std::string& userId, const std::string& indexId, const nlohmann::json& points);
    void deleteVectors(const std::string& userId, const std::string& indexId, const nlohmann::json& ids);
    std::int64_t deleteByFile(const std::string& userId, const std::string& indexId, const std::string& filePath);
    nlohmann::json search(const std::string& userId, const std::string& indexId, const std::vector<float>& vector,
                          const std::optional<std::string>& query, int limit, float threshold);
    void updateStats(const std::string& userId, const std::string& indexId, std::optional<std::int64_t> fileCount,
                     std::optional<std::int64_t> totalSize);

private:
    void requireOwned(const std::string& userId, const std::string& indexId);
    nlohmann::json info(const std::string& indexId);
    Database& db_;
};

}  // namespace vqcloud
