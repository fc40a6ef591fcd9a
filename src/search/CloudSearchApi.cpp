/*
 * Turns each synonym or feedback call into one request on the shared API client; both synonym
 * calls decode their reply with the same decoder, while feedback is sent without using the reply.
 */
#include "search/CloudSearchApi.h"

#include "search/SearchFeedbackTracker.h"

namespace vq {

SynonymMap CloudSearchApi::fetchSynonyms() {
    return APIClient::decodeReply(api_->requestJson(SynonymEndpoint::get()), decodeSynonymSyncReply);
}

SynonymMap CloudSearchApi::saveSynonyms(const SynonymMap& synonyms) {
    return APIClient::decodeReply(api_->requestJson(SynonymEndpoint::save(synonyms)), decodeSynonymSyncReply);
}

void CloudSearchApi::sendFeedback(const std::vector<FeedbackSignal>& signals, const std::string& projectId) {
    api_->executeRequest(SearchFeedbackEndpoint::send(nlohmann::json(signals), projectId));
}

}  // namespace vq
