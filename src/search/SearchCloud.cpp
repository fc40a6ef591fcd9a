/*
 * Builds the JSON bodies for the synonym and feedback calls and decodes the synonym reply, which
 * is rejected whole at its first misshapen part, so no partial map is ever returned.
 */
#include "search/SearchCloud.h"

#include "core/model/JsonFields.h"
#include "search/SearchFeedbackTracker.h"

namespace vq {

nlohmann::json synonymSyncBody(const SynonymMap& synonyms) { return {{"synonyms", synonyms}}; }

SynonymMap decodeSynonymSyncReply(const nlohmann::json& reply) {
    jsonf::requireObject(reply, "SynonymSyncResponse");
    const auto* map = jsonf::find(reply, "synonyms");
    if (!map || !map->is_object()) throw DecodingError("Missing or invalid key: synonyms");
    SynonymMap out;
    for (const auto& [pattern, terms] : map->items()) {
        if (!terms.is_array()) throw DecodingError("Invalid synonym list for pattern: " + pattern);
        // Indexing creates the entry before any term is read, so a pattern sent with [] is kept
        // with an empty list.
        auto& list = out[pattern];
        for (const auto& t : terms) {
            if (!t.is_string()) throw DecodingError("Invalid synonym term for pattern: " + pattern);
            list.push_back(t.get<std::string>());
        }
    }
    return out;
}

nlohmann::json searchFeedbackBody(const std::vector<FeedbackSignal>& signals, const std::string& projectId) {
    return {{"events", signals}, {"projectId", projectId}};
}

}  // namespace vq
