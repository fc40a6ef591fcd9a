#pragma once
// The store of CLOUD storage mode: a project's points live in the account's personal cloud index,
// reached through the shared API client. Local snake_case payloads become the cloud's camelCase
// records and back. During an indexing run (a batch) points are held in memory and go up at the
// end in about ten large requests.
//
// Thread safety: every method may be called from any thread; the cached index id and the open
// batch are guarded by a mutex, and at most one lookup-or-create of the index runs at a time.
// Operations block on the network: worker threads only.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "cloud/APIClient.h"
#include "vectorstore/CloudIndexEndpoint.h"
#include "vectorstore/VectorStoreProtocol.h"

namespace vq {

class CloudVectorStore : public VectorStoreProtocol {
public:
    static constexpr int kTargetRequests = 10;
    static constexpr int kMaxBatchSize = 500;
    static constexpr int kUpsertBatchDelayMs = 300;

    CloudVectorStore(std::shared_ptr<APIClient> api, std::string projectName, std::string projectPath);

    APIClient& api() { return *api_; }

    // The project's index id: cached, else found by the folder's path, else created. Throws APIError.
    std::string ensureIndex();
    void deleteIndex();
    // Sends the open batch's points. A stop request ends the pause between two requests at once
    // and raises the cancellation (HttpError, kind Cancelled); the slices sent stay stored.
    void flush(std::stop_token stop = {});
    std::vector<VectorSearchResult> search(const std::vector<float>& vector, const std::optional<std::string>& query,
                                           int limit, float threshold);
    int count();

    void ensureCollection(int size) override;
    void deleteCollection() override;
    void resetCollection() override;
    void beginBatch() override;
    using VectorStoreProtocol::flushBatch;
    void flushBatch(std::stop_token stop) override;
    void discardBatch() override;
    void upsertPoints(const std::vector<VectorPoint>& points) override;
    void deletePointsForFile(const std::string& filePath) override;
    std::vector<VectorSearchResult> hybridSearch(const std::vector<float>& vector, const std::string& text, int limit,
                                                 float threshold) override;
    bool checkHealth() override;
    int pointCount() override;

    static CloudVectorPoint makeCloudPoint(const VectorPoint& point);
    static VectorSearchResult makeSearchResult(const CloudSearchResult& result);
    // The sizes of the upload requests for n points, in order.
    static std::vector<std::size_t> uploadSliceSizes(std::size_t n);

protected:
    std::vector<VectorSearchResult> searchWithoutText(const std::vector<float>& vector, int limit,
                                                      float threshold) override;

private:
    std::optional<CloudIndexInfo> lookUp();
    void uploadPoints(const std::string& indexId, const std::vector<CloudVectorPoint>& points,
                      std::stop_token stop = {});
    std::optional<std::string> cachedId();

    std::shared_ptr<APIClient> api_;
    const std::string projectName_;
    const std::string projectPath_;

    std::mutex mutex_;
    std::optional<std::string> indexId_;
    std::optional<std::vector<CloudVectorPoint>> pendingPoints_;
    std::mutex ensureMutex_;  // one lookup-or-create in flight
};

}  // namespace vq
