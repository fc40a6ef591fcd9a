#pragma once
// The local store: a client of Qdrant's REST API that owns one collection. It speaks to a real
// Qdrant server or to velquarion-vectordb alike.

#include "core/http/HttpClient.h"
#include "vectorstore/VectorStoreError.h"
#include "vectorstore/VectorStoreProtocol.h"

#include <string>
#include <vector>

namespace vq {

class VectorStore : public VectorStoreProtocol {
public:
    // host: the server's base URL ("http://127.0.0.1:6333", optionally with a path). Throws
    // std::invalid_argument when it is not an http(s) URL with a host.
    VectorStore(const std::string& host, const std::string& collectionName);

    const std::string& baseURL() const { return baseURL_; }
    const std::string& collectionName() const { return collectionName_; }

    // Whether the collection exists (status 200); false on any failure.
    bool collectionExists();
    // Asks for the full-text indexes of the five searchable payload fields; failures are logged
    // and never reported.
    void createTextIndexes();
    // Plain nearest-vector search; the hybrid search's fallback.
    std::vector<VectorSearchResult> searchVectors(const std::vector<float>& vector, int limit, float threshold);

    void ensureCollection(int size) override;
    void deleteCollection() override;
    void upsertPoints(const std::vector<VectorPoint>& points) override;
    void deletePointsForFile(const std::string& filePath) override;
    std::vector<VectorSearchResult> hybridSearch(const std::vector<float>& vector, const std::string& text, int limit,
                                                 float threshold) override;
    std::vector<VectorSearchResult> searchWithFilter(const std::vector<float>& vector, const FilterConditions& filter,
                                                     int limit, float threshold) override;
    // Whether the server answers its collection list with 200 within a short wait (a health check
    // must not hold a refresh or the set-up for the long time-out of a request); false on any failure.
    bool checkHealth() override;
    int pointCount() override;

    // The payload fields that get a full-text index, in the order they are requested.
    static const std::vector<std::string>& textIndexedFields();

protected:
    // The plain nearest-vector query.
    std::vector<VectorSearchResult> searchWithoutText(const std::vector<float>& vector, int limit,
                                                      float threshold) override {
        return searchVectors(vector, limit, threshold);
    }

private:
    std::string baseURL_;
    std::string collectionName_;
    HttpClient session_;

    // baseURL + "/collections" + one percent-encoded segment per part.
    std::string url(std::initializer_list<std::string> parts) const;
    HttpResponse get(const std::string& url) const;
    HttpResponse send(const std::string& method, const std::string& url, std::string body) const;
    // The same with a body that is lent: it comes back, room and all, when the call returns.
    HttpResponse sendLent(const std::string& method, const std::string& url, std::string& body) const;
};

// The hits of a query reply: result.points when "result" holds "points", else the top-level
// "points", else none. Throws DecodingError for a reply that does not decode.
std::vector<VectorSearchResult> decodeSearchResponse(const std::string& body);

// Whether the vector database at `host` answers its health check (VectorStore::checkHealth); a host
// that is no URL counts as one that does not answer. The one check of a vector database: the
// service status, the service set-up and the developer verbs all ask it. Blocks (worker threads).
bool vectorStoreAnswers(const std::string& host);

}  // namespace vq
