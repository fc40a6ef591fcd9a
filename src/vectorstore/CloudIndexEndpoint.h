#pragma once
// The routes and records of a personal cloud index: one index per project folder and account,
// found by the folder's path and then addressed by the id the server gave it.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cloud/Endpoint.h"

namespace vq {

struct CloudVectorPayload {
    std::string content;
    std::string filePath;
    std::optional<std::string> symbolName, symbolKind;
    std::optional<std::int64_t> startLine, endLine;
    std::optional<std::string> language, summary, searchQueries, contentType, documentType;
    std::optional<std::int64_t> chunkIndex, pageNumber, totalChunks;
    // Carried so that the cloud's hits rank as the local store's: the ranking rewards it.
    std::optional<bool> isCompleteSymbol;
};

struct CloudVectorPoint {
    std::string id;
    std::vector<float> vector;
    CloudVectorPayload payload;
};

// One hit: the payload's fields flattened beside id and score.
struct CloudSearchResult {
    std::string id;
    float score = 0;
    CloudVectorPayload fields;
    static CloudSearchResult decode(const nlohmann::json& j);
};

struct CloudIndexInfo {
    std::string id;
    std::string name;
    std::string projectPath;
    std::string collectionName;
    std::int64_t vectorCount = 0;
    std::int64_t fileCount = 0;
    std::int64_t totalSize = 0;
    std::optional<std::string> lastIndexedAt;
    std::string createdAt;
    static CloudIndexInfo decode(const nlohmann::json& j);
};

// {"vectorCount": n}: required, its value unused.
void decodeCloudUpsertResponse(const nlohmann::json& j);

nlohmann::json toJson(const CloudVectorPayload& p);
nlohmann::json toJson(const CloudVectorPoint& p);
CloudVectorPayload decodeCloudVectorPayload(const nlohmann::json& j);

namespace CloudIndexEndpoint {
Endpoint byPath(const std::string& projectPath);
Endpoint get(const std::string& indexId);
Endpoint create(const std::string& name, const std::string& projectPath);
Endpoint remove(const std::string& indexId);
Endpoint clear(const std::string& indexId);
Endpoint upsert(const std::string& indexId, const std::vector<CloudVectorPoint>& points);
Endpoint deleteVectors(const std::string& indexId, const std::vector<std::string>& ids);
Endpoint deleteByFilter(const std::string& indexId, const std::string& filePath);
Endpoint search(const std::string& indexId, const std::vector<float>& vector, const std::optional<std::string>& query,
                int limit, float threshold);
Endpoint updateStats(const std::string& indexId, std::optional<std::int64_t> fileCount,
                     std::optional<std::int64_t> totalSize);
Endpoint list();
}  // namespace CloudIndexEndpoint

}  // namespace vq
