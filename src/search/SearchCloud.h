#pragma once
// What the synonym dictionary and the feedback upload need of the account's cloud API. The cloud
// client implements this; until one is wired in, nothing is synchronised. Every call blocks and
// throws (any std::exception) on transport, HTTP or decoding failures.

#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace vq {

struct FeedbackSignal;

using SynonymMap = std::map<std::string, std::vector<std::string>>;

class SearchCloudApi {
public:
    virtual ~SearchCloudApi() = default;
    // GET users/me/synonyms; the decoded "synonyms" map of the reply.
    virtual SynonymMap fetchSynonyms() = 0;
    // POST users/me/synonyms with {"synonyms": map}; the decoded reply map.
    virtual SynonymMap saveSynonyms(const SynonymMap& synonyms) = 0;
    // POST users/me/search-feedback with {"events": signals, "projectId": id}; the reply is not read.
    virtual void sendFeedback(const std::vector<FeedbackSignal>& signals, const std::string& projectId) = 0;
};

// Wire forms shared by whoever implements the calls above.
nlohmann::json synonymSyncBody(const SynonymMap& synonyms);
// Reads {"synonyms": {pattern: [terms]}}; throws DecodingError when the shape is wrong.
SynonymMap decodeSynonymSyncReply(const nlohmann::json& reply);
nlohmann::json searchFeedbackBody(const std::vector<FeedbackSignal>& signals, const std::string& projectId);

}  // namespace vq
