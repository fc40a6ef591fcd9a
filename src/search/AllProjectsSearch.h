#pragma once
// One semantic search over the indexes of every registered project at once: the query is embedded
// once, every project's store is asked in parallel, and the merged hits are filtered, re-ranked
// with the per-project bonuses (without file heat) and cut like a per-project search.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/text/Uuid.h"
#include "embedding/EmbeddingService.h"
#include "vectorstore/VectorStoreProtocol.h"

namespace vq {

class SynonymManager;

struct NamedVectorStore {
    std::string projectName;
    std::shared_ptr<VectorStoreProtocol> store;
};

// What the search across projects reads of the project manager.
class ProjectStoresProvider {
public:
    virtual ~ProjectStoresProvider() = default;
    // One entry per project of the settings, in settings order, that has a registered store.
    virtual std::vector<NamedVectorStore> projectVectorStores() = 0;
    // The registered embedding clients; every one embeds with the same model.
    virtual std::vector<std::shared_ptr<EmbeddingServiceProtocol>> embeddingServices() = 0;
};

// The registries the project manager keeps, keyed by project id, read against the project list of
// the settings file (loaded afresh on each call). Safe from any thread.
class ProjectStoreRegistry : public ProjectStoresProvider {
public:
    void registerProject(const Uuid& projectId, std::shared_ptr<VectorStoreProtocol> store,
                         std::shared_ptr<EmbeddingServiceProtocol> embedding);
    void unregisterProject(const Uuid& projectId);

    std::vector<NamedVectorStore> projectVectorStores() override;
    std::vector<std::shared_ptr<EmbeddingServiceProtocol>> embeddingServices() override;

private:
    std::mutex mutex_;
    std::map<Uuid, std::shared_ptr<VectorStoreProtocol>> stores_;
    std::map<Uuid, std::shared_ptr<EmbeddingServiceProtocol>> embeddings_;
};

struct ToolReply {
    int status = 200;
    nlohmann::ordered_json body;  // on failure {"error": message}
};

// Handles a search_all_projects request body (absent when the request had none). When results
// were answered, `recordTokensSaved` (if set) receives max(4·C, 500) / 4, C being the characters of
// the returned code.
ToolReply searchAllProjects(const std::weak_ptr<ProjectStoresProvider>& projects,
                            const std::optional<std::string>& body, const SynonymManager& synonyms,
                            const std::function<void(std::int64_t)>& recordTokensSaved = {});

// The hit filters of the search across projects: no documents; kinds (when non-empty) hold the
// payload type exactly; language compared case-insensitively.
bool matchesSearchFilters(const VectorSearchResult& hit, const std::optional<std::vector<std::string>>& kinds,
                          const std::optional<std::string>& language);

}  // namespace vq
