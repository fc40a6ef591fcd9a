/*
 * Builds the requests for the users/me/indexes routes and converts records to and from their JSON.
 * The builders in the CloudIndexEndpoint namespace go through make(), which adds the shared path
 * prefix and demands authentication; nothing is sent here. Outgoing points pass through the toJson
 * pair, incoming hits and index records through the decoders. The payload's keys are written in
 * toJson and read again in decodeCloudVectorPayload, so a renamed or added field must change in
 * both.
 */
#include "vectorstore/CloudIndexEndpoint.h"

#include "core/model/JsonFields.h"

namespace vq {

using namespace jsonf;

namespace {

// nlohmann stores each float as a double, so 0.1f is written as about 0.100000001490116; narrowing
// that to float again gives the same value.
nlohmann::json floats(const std::vector<float>& v) {
    nlohmann::json a = nlohmann::json::array();
    for (float f : v) a.push_back(f);
    return a;
}

// The segments follow the prefix: {"abc", "stats"} becomes users/me/indexes/abc/stats, and an
// empty list addresses the collection of indexes itself, as create() and list() do.
Endpoint make(std::vector<std::string> segments, HTTPMethod method, std::optional<nlohmann::json> body = std::nullopt) {
    Endpoint e;
    e.segments = {"users", "me", "indexes"};
    e.segments.insert(e.segments.end(), segments.begin(), segments.end());
    e.method = method;
    e.body = std::move(body);
    e.requiresAuth = true;
    return e;
}

// An absent value leaves its key out instead of writing null.
template <class T>
void put(nlohmann::json& j, const char* key, const std::optional<T>& v) {
    if (v) j[key] = *v;
}

}  // namespace

nlohmann::json toJson(const CloudVectorPayload& p) {
    nlohmann::json j{{"content", p.content}, {"filePath", p.filePath}};
    put(j, "symbolName", p.symbolName);
    put(j, "symbolKind", p.symbolKind);
    put(j, "startLine", p.startLine);
    put(j, "endLine", p.endLine);
    put(j, "language", p.language);
    put(j, "summary", p.summary);
    put(j, "searchQueries", p.searchQueries);
    put(j, "contentType", p.contentType);
    put(j, "documentType", p.documentType);
    put(j, "chunkIndex", p.chunkIndex);
    put(j, "pageNumber", p.pageNumber);
    put(j, "totalChunks", p.totalChunks);
    put(j, "isCompleteSymbol", p.isCompleteSymbol);
    return j;
}

nlohmann::json toJson(const CloudVectorPoint& p) {
    // Each inner pair starts with a string, which makes nlohmann build an object here and not an
    // array of arrays.
    return {{"id", p.id}, {"vector", floats(p.vector)}, {"payload", toJson(p.payload)}};
}

CloudVectorPayload decodeCloudVectorPayload(const nlohmann::json& j) {
    requireObject(j, "CloudVectorPayload");
    CloudVectorPayload p;
    p.content = reqString(j, "content");
    p.filePath = reqString(j, "filePath");
    p.symbolName = optString(j, "symbolName");
    p.symbolKind = optString(j, "symbolKind");
    p.startLine = optInt(j, "startLine");
    p.endLine = optInt(j, "endLine");
    p.language = optString(j, "language");
    p.summary = optString(j, "summary");
    p.searchQueries = optString(j, "searchQueries");
    p.contentType = optString(j, "contentType");
    p.documentType = optString(j, "documentType");
    p.chunkIndex = optInt(j, "chunkIndex");
    p.pageNumber = optInt(j, "pageNumber");
    p.totalChunks = optInt(j, "totalChunks");
    p.isCompleteSymbol = optBool(j, "isCompleteSymbol");
    return p;
}

CloudSearchResult CloudSearchResult::decode(const nlohmann::json& j) {
    requireObject(j, "CloudSearchResult");
    CloudSearchResult r;
    r.id = reqString(j, "id");
    r.score = static_cast<float>(reqDouble(j, "score"));
    // The same object is passed on, unlike an uploaded point, whose payload is nested under its
    // own key.
    r.fields = decodeCloudVectorPayload(j);
    return r;
}

CloudIndexInfo CloudIndexInfo::decode(const nlohmann::json& j) {
    requireObject(j, "CloudIndexInfo");
    CloudIndexInfo i;
    i.id = reqString(j, "id");
    i.name = reqString(j, "name");
    i.projectPath = reqString(j, "projectPath");
    i.collectionName = reqString(j, "collectionName");
    i.vectorCount = reqInt(j, "vectorCount");
    i.fileCount = reqInt(j, "fileCount");
    i.totalSize = reqInt(j, "totalSize");
    // The one field of this record that may be absent.
    i.lastIndexedAt = optString(j, "lastIndexedAt");
    i.createdAt = reqString(j, "createdAt");
    return i;
}

void decodeCloudUpsertResponse(const nlohmann::json& j) {
    requireObject(j, "CloudUpsertResponse");
    reqInt(j, "vectorCount");
}

namespace CloudIndexEndpoint {
Endpoint byPath(const std::string& projectPath) {
    Endpoint e = make({"by-path"}, HTTPMethod::get);
    // A folder path has slashes of its own, so it goes into a query item and not into a path
    // segment.
    e.queryItems = {{{"projectPath", projectPath}}};
    return e;
}
Endpoint get(const std::string& indexId) { return make({indexId}, HTTPMethod::get); }
Endpoint create(const std::string& name, const std::string& projectPath) {
    return make({}, HTTPMethod::post, nlohmann::json{{"name", name}, {"projectPath", projectPath}});
}
Endpoint remove(const std::string& indexId) { return make({indexId}, HTTPMethod::del); }
Endpoint clear(const std::string& indexId) { return make({indexId, "clear"}, HTTPMethod::post); }
Endpoint upsert(const std::string& indexId, const std::vector<CloudVectorPoint>& points) {
    // Starting from array() makes an empty points vector give an empty list, where a default json
    // value would give null.
    nlohmann::json list = nlohmann::json::array();
    for (const auto& p : points) list.push_back(toJson(p));
    return make({indexId, "vectors"}, HTTPMethod::post, nlohmann::json{{"points", std::move(list)}});
}
Endpoint deleteVectors(const std::string& indexId, const std::vector<std::string>& ids) {
    // Same route as upsert(); only the method and the body tell a removal from an upload.
    return make({indexId, "vectors"}, HTTPMethod::del, nlohmann::json{{"ids", ids}});
}
Endpoint deleteByFilter(const std::string& indexId, const std::string& filePath) {
    return make({indexId, "vectors", "by-filter"}, HTTPMethod::del, nlohmann::json{{"filePath", filePath}});
}
Endpoint search(const std::string& indexId, const std::vector<float>& vector, const std::optional<std::string>& query,
                int limit, float threshold) {
    nlohmann::json body{{"vector", floats(vector)}};
    // An empty string is still sent; only an absent query leaves the key out.
    if (query) body["query"] = *query;
    body["limit"] = limit;
    body["threshold"] = threshold;
    return make({indexId, "search"}, HTTPMethod::post, std::move(body));
}
Endpoint updateStats(const std::string& indexId, std::optional<std::int64_t> fileCount,
                     std::optional<std::int64_t> totalSize) {
    // Starts as an object because a default json value is null: with neither figure given the body
    // is {}, and with one given it names just that one.
    nlohmann::json body = nlohmann::json::object();
    if (fileCount) body["fileCount"] = *fileCount;
    if (totalSize) body["totalSize"] = *totalSize;
    return make({indexId, "stats"}, HTTPMethod::patch, std::move(body));
}
Endpoint list() { return make({}, HTTPMethod::get); }
}  // namespace CloudIndexEndpoint

}  // namespace vq
