/*
 * Answers one search request across the registered projects and keeps the registry of their stores
 * and embedding clients. A request is validated, narrowed to the wanted projects and embedded
 * once; that vector then goes to the stores in parallel through the shared pool. The hits that
 * pass the filters are pooled, rescored with a lexical bonus, cut to the requested number and
 * turned into JSON. The registry guards its maps with a mutex and hands out shared pointers, so a
 * running search does not hold the lock.
 */
#include "search/AllProjectsSearch.h"

#include <algorithm>
#include <future>

#include "base/ThreadPool.h"
#include "core/settings/AppSettings.h"
#include "core/text/FloatJson.h"
#include "core/text/UnicodeText.h"
#include "search/CodeRanking.h"
#include "search/SynonymManager.h"

namespace vq {

namespace {

using ordered_json = nlohmann::ordered_json;

constexpr std::int64_t kDefaultTopK = 10;
constexpr float kDefaultThreshold = 0.5f;

ToolReply errorReply(int status, const std::string& message) { return {status, ordered_json{{"error", message}}}; }

// Tells an absent or non-array value (nullopt) from a list. Elements that are not strings are
// dropped, so [1, "a"] gives ["a"] and [1] gives an empty list, which the callers treat as no
// filter.
std::optional<std::vector<std::string>> stringList(const nlohmann::json& body, const char* key) {
    auto it = body.find(key);
    if (it == body.end() || !it->is_array()) return std::nullopt;
    std::vector<std::string> out;
    for (const auto& v : *it)
        if (v.is_string()) out.push_back(v.get<std::string>());
    return out;
}

struct ProjectHit {
    std::string projectName;
    VectorSearchResult hit;
};

// Missing text fields get a default so the keys up to "score" are present in each entry; "summary"
// and "language" appear only when the payload has them. The score passed in is the final one,
// bonus included.
ordered_json resultEntry(const std::string& project, const Payload& p, float score) {
    ordered_json j = ordered_json::object();
    j["project"] = project;
    const std::string* file = payloadText(p, "file");
    j["file"] = file ? *file : "";
    j["line"] = payloadInt(p, "line").value_or(0);
    const std::string* code = payloadText(p, "code");
    j["code"] = code ? *code : "";
    const std::string* type = payloadText(p, "type");
    j["type"] = type ? *type : "unknown";
    const std::string* name = payloadText(p, "symbol_name");
    j["symbol_name"] = name ? *name : "";
    j["score"] = floatJson(score).get<double>();
    if (const std::string* summary = payloadText(p, "summary")) j["summary"] = *summary;
    if (const std::string* language = payloadText(p, "language")) j["language"] = *language;
    return j;
}

}  // namespace

void ProjectStoreRegistry::registerProject(const Uuid& projectId, std::shared_ptr<VectorStoreProtocol> store,
                                           std::shared_ptr<EmbeddingServiceProtocol> embedding) {
    std::lock_guard lock(mutex_);
    // A null argument leaves an earlier registration in place, so the store and the client can be
    // registered in separate calls.
    if (store) stores_[projectId] = std::move(store);
    if (embedding) embeddings_[projectId] = std::move(embedding);
}

void ProjectStoreRegistry::unregisterProject(const Uuid& projectId) {
    std::lock_guard lock(mutex_);
    stores_.erase(projectId);
    embeddings_.erase(projectId);
}

std::vector<NamedVectorStore> ProjectStoreRegistry::projectVectorStores() {
    // Loaded before the lock is taken, so registrations do not wait for it. The settings supply
    // the names and the order; a registered store whose project is no longer listed there is left
    // out.
    const AppSettings settings = AppSettings::load();
    std::lock_guard lock(mutex_);
    std::vector<NamedVectorStore> out;
    for (const auto& p : settings.projects)
        if (auto it = stores_.find(p.id); it != stores_.end()) out.push_back({p.name, it->second});
    return out;
}

// The copies share ownership, so a search under way keeps its client even if the project is
// unregistered meanwhile.
std::vector<std::shared_ptr<EmbeddingServiceProtocol>> ProjectStoreRegistry::embeddingServices() {
    std::lock_guard lock(mutex_);
    std::vector<std::shared_ptr<EmbeddingServiceProtocol>> out;
    for (const auto& [id, e] : embeddings_) out.push_back(e);
    return out;
}

bool matchesSearchFilters(const VectorSearchResult& hit, const std::optional<std::vector<std::string>>& kinds,
                          const std::optional<std::string>& language) {
    static const Payload empty;
    const Payload& p = hit.payload ? *hit.payload : empty;
    // A project's document indexer is given the same store as its code indexer, so document
    // entries can turn up among the hits; they are dropped whatever the filters say.
    if (const std::string* contentType = payloadText(p, "content_type"); contentType && *contentType == "document")
        return false;
    // Kinds are compared exactly, case included. A hit without a type counts as "" and fails
    // unless the list holds an empty string.
    if (kinds && !kinds->empty()) {
        const std::string* type = payloadText(p, "type");
        const std::string value = type ? *type : std::string();
        if (std::find(kinds->begin(), kinds->end(), value) == kinds->end()) return false;
    }
    if (!language) return true;
    const std::string* lang = payloadText(p, "language");
    // Case is ignored, so "Swift" matches "swift"; a hit without a language fails any filter that
    // is not empty.
    return lowercased(lang ? *lang : std::string()) == lowercased(*language);
}

ToolReply searchAllProjects(const std::weak_ptr<ProjectStoresProvider>& projects,
                            const std::optional<std::string>& body, const SynonymManager& synonyms,
                            const std::function<void(std::int64_t)>& recordTokensSaved) {
    static const std::string kMissingQuery = "Missing 'query' parameter";
    if (!body) return errorReply(400, kMissingQuery);
    // With exceptions turned off, malformed JSON comes back as a discarded value, and so gets the
    // same 400 as a body without a query.
    const nlohmann::json request = nlohmann::json::parse(*body, nullptr, false);
    if (request.is_discarded() || !request.is_object() || request.empty()) return errorReply(400, kMissingQuery);
    auto queryIt = request.find("query");
    if (queryIt == request.end() || !queryIt->is_string()) return errorReply(400, kMissingQuery);
    const std::string query = queryIt->get<std::string>();

    std::int64_t requestedTopK = kDefaultTopK;
    // A fraction or a string is ignored rather than refused: 5.0 and "5" both leave the default of
    // 10.
    if (auto it = request.find("top_k"); it != request.end() && it->is_number_integer()) {
        // A value beyond 64 bits arrives as an unsigned number; either way it is clamped.
        requestedTopK = it->is_number_unsigned() && it->get<std::uint64_t>() > std::uint64_t(INT64_MAX)
                            ? INT64_MAX
                            : it->get<std::int64_t>();
    }
    int topK = 0;
    try {
        // A refusal arrives as an exception, whose text becomes the 400 message.
        topK = checkedTopK(requestedTopK);
    } catch (const std::exception& e) {
        return errorReply(400, e.what());
    }
    float threshold = kDefaultThreshold;
    if (auto it = request.find("threshold"); it != request.end() && it->is_number()) threshold = it->get<float>();
    const auto projectFilter = stringList(request, "projects");
    const auto kinds = stringList(request, "kinds");
    std::optional<std::string> language;
    if (auto it = request.find("language"); it != request.end() && it->is_string()) language = it->get<std::string>();

    // Locked once and held to the end, so the manager cannot go away during the search. The
    // request is checked first: a bad body gets its 400 even when the manager is gone.
    const auto manager = projects.lock();
    if (!manager) return errorReply(500, "ProjectManager not available");

    const std::vector<NamedVectorStore> all = manager->projectVectorStores();
    std::vector<NamedVectorStore> selected = all;
    if (projectFilter && !projectFilter->empty()) {
        std::vector<std::string> wanted;
        // Both sides are lowercased, so case does not matter, and projects that share a name are
        // all selected.
        for (const auto& n : *projectFilter) wanted.push_back(lowercased(n));
        std::erase_if(selected, [&](const NamedVectorStore& s) {
            return std::find(wanted.begin(), wanted.end(), lowercased(s.projectName)) == wanted.end();
        });
    }
    if (selected.empty()) {
        std::string message = "No indexed projects available";
        if (projectFilter) {
            message = "No matching indexed projects found. Available projects: ";
            for (std::size_t i = 0; i < all.size(); ++i) message += (i ? ", " : "") + all[i].projectName;
        }
        // Having nothing to search is an ordinary answer with status 200, not an error; the
        // message lists the available names when the request carried a project list.
        return {200, ordered_json{{"results", ordered_json::array()}, {"projects_searched", 0}, {"message", message}}};
    }

    const auto embeddings = manager->embeddingServices();
    if (embeddings.empty() || !embeddings.front()) return errorReply(500, "Embedding service not available");

    const std::string text = buildSearchText(query, synonyms);
    EmbeddingVector vector;
    try {
        // One client embeds the query for all the selected projects, so their stores have to hold
        // vectors comparable with that client's.
        vector = embeddings.front()->embedQuery(text);
    } catch (const std::exception& e) {
        return errorReply(500, std::string("Search failed: ") + e.what());
    }

    // Every project at once; hits are gathered in the order the projects answer.
    std::mutex gatheredMutex;
    std::vector<ProjectHit> gathered;
    std::vector<std::future<void>> children;
    // Capped so that a hit somewhat below the caller's threshold can still be fetched and pass the
    // final cut once its bonus is added.
    const float retrievalThreshold = std::min(threshold, kRetrievalThresholdCap);
    // A search that wants nothing asks no store (a store refuses a limit of 0).
    for (const auto& project : selected) {
        if (topK == 0) break;
        // The tasks use this function's locals by reference, so the wait below must come before
        // any of them goes out of scope. The project is copied, which gives each task its own hold
        // on the store.
        children.push_back(ThreadPool::shared().submit([&, project] {
            std::vector<VectorSearchResult> hits;
            try {
                // Asks for three times the wanted number, since the filters and the final cut
                // remove some: a top_k of 10 fetches up to 30 from each project.
                hits = project.store->hybridSearch(vector, text, 3 * topK, retrievalThreshold);
            } catch (const std::exception&) {
                return;  // an unreachable project contributes nothing
            }
            std::lock_guard lock(gatheredMutex);
            for (auto& h : hits)
                if (matchesSearchFilters(h, kinds, language)) gathered.push_back({project.projectName, std::move(h)});
        }));
    }
    for (auto& c : children) c.wait();

    // Ranking uses the query as it was sent, whereas embedding and retrieval use the text built
    // with the synonyms.
    const RankingQuery ranking(query);
    std::vector<ScoredCandidate> scored;
    scored.reserve(gathered.size());
    for (std::size_t i = 0; i < gathered.size(); ++i) {
        static const Payload empty;
        const Payload& p = gathered[i].hit.payload ? *gathered[i].hit.payload : empty;
        // The id is overwritten on a copy. From here on gathered must keep its order and size,
        // because the id is used below as an index into it.
        VectorSearchResult tagged = gathered[i].hit;
        tagged.id = std::to_string(i);  // position in `gathered`, to find the project after sorting
        scored.push_back({std::move(tagged), gathered[i].hit.score + lexicalBonus(p, ranking)});
    }
    // The caller's own threshold applies here, to the score with the bonus, not to the raw score
    // of the store.
    const auto kept = sortAndCut(std::move(scored), threshold, topK);

    ordered_json results = ordered_json::array();
    std::int64_t codeCharacters = 0;
    for (const auto& k : kept) {
        const ProjectHit& origin = gathered[std::stoul(k.candidate.id)];
        static const Payload empty;
        const Payload& p = origin.hit.payload ? *origin.hit.payload : empty;
        results.push_back(resultEntry(origin.projectName, p, k.finalScore));
        if (const std::string* code = payloadText(p, "code"))
            codeCharacters += static_cast<std::int64_t>(characterCount(*code));
    }
    ordered_json searched = ordered_json::array();
    for (const auto& s : selected) searched.push_back(s.projectName);
    // total_candidates counts the hits that passed the filters, before the cut, so it can exceed
    // the number of results.
    ToolReply reply{200, ordered_json{{"results", std::move(results)},
                                      {"projects_searched", std::move(searched)},
                                      {"total_candidates", gathered.size()}}};
    // The floor of 500 applies before the division, so the recorded value is at least 125: 100
    // characters give 400, raised to 500, then 125, while 1000 characters give 4000 and then 1000.
    // A search without results records nothing.
    if (recordTokensSaved && !kept.empty()) recordTokensSaved(std::max<std::int64_t>(4 * codeCharacters, 500) / 4);
    return reply;
}

}  // namespace vq
