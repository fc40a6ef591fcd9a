#pragma once
// The synonym and feedback calls of the search service, sent through the account's API client.
// Safe from any thread; every call blocks on the network and throws APIError.

#include <memory>

#include "cloud/APIClient.h"
#include "search/SearchCloud.h"

namespace vq {

class CloudSearchApi : public SearchCloudApi {
public:
    explicit CloudSearchApi(std::shared_ptr<APIClient> api) : api_(std::move(api)) {}
    SynonymMap fetchSynonyms() override;
    SynonymMap saveSynonyms(const SynonymMap& synonyms) override;
    void sendFeedback(const std::vector<FeedbackSignal>& signals, const std::string& projectId) override;

private:
    std::shared_ptr<APIClient> api_;
};

}  // namespace vq
