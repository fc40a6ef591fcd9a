#pragma once
// The search and code-context service of one project and branch: semantic code search, index
// status, symbol trees and overviews, references, file context and contextual search. It owns no
// data: every operation reads through the project's embedding client, vector store and indexer.
//
// Holds nothing that changes after construction, so it is safe to call from several threads at
// once. Operations block (embedding, store, indexer, disk): call them from worker threads.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "analysis/SymbolTree.h"
#include "core/model/DependencyGraph.h"
#include "core/text/Date.h"
#include "embedding/EmbeddingService.h"
#include "search/CodeSearch.h"
#include "search/SearchResults.h"
#include "vectorstore/VectorStoreProtocol.h"

namespace vq {

class SemanticProjectIndexer;

struct ProjectIndexInfo {
    std::string status;  // "ready" or "idle"
    std::int64_t chunkCount = 0;
    std::int64_t fileCount = 0;
    std::optional<Date> lastIndexed;
};

// Where the index status comes from.
class ProjectInfoProvider {
public:
    virtual ~ProjectInfoProvider() = default;
    virtual ProjectIndexInfo indexStatus() const = 0;
};

// Reads the settings file afresh on every call and reports the first project whose path equals
// the given one exactly ("idle", 0, 0, none when there is none).
class StaticProjectInfoProvider : public ProjectInfoProvider {
public:
    explicit StaticProjectInfoProvider(std::string projectPath) : projectPath_(std::move(projectPath)) {}
    ProjectIndexInfo indexStatus() const override;

private:
    std::string projectPath_;
};

class SemanticMCPServer {
public:
    SemanticMCPServer(std::shared_ptr<EmbeddingServiceProtocol> embedding, std::shared_ptr<VectorStoreProtocol> store,
                      std::shared_ptr<SemanticProjectIndexer> indexer, std::string projectPath,
                      std::shared_ptr<const ProjectInfoProvider> infoProvider = nullptr,
                      SynonymManager& synonyms = SynonymManager::shared(),
                      SearchFeedbackTracker& feedback = SearchFeedbackTracker::shared());

    // Ranked code locations for a query (see CodeSearch).
    std::vector<MCPSearchResult> search(const std::string& query, std::int64_t topK,
                                        const std::optional<std::vector<std::string>>& kinds,
                                        const std::optional<std::string>& language, float threshold) const;
    MCPIndexStatus getIndexStatus() const;
    // depth -1: the whole tree; otherwise nodes at level L keep their children while L < depth.
    // Throws MCPError fileNotFound for a path that names nothing or leads outside the project.
    MCPSymbolTreeResult getSymbolTree(const std::string& filePath, std::int64_t depth) const;
    // With a file, only references in that file (as the index names it); no existence check, so a
    // file the index does not hold, missing or outside the project, gives none. Never throws.
    std::vector<MCPReferenceResult> findReferences(const std::string& symbolName,
                                                   const std::optional<std::string>& file) const;
    // depth ≤ 0: the roots only; otherwise every node down to level depth, in pre-order.
    MCPSymbolsOverviewResult getSymbolsOverview(const std::string& relativePath, std::int64_t depth) const;
    // Throws MCPError fileNotFound, or std::runtime_error when the file is not readable UTF-8 text.
    MCPEnhancedFileContext getFileContext(const std::string& filePath) const;
    std::vector<MCPContextualSearchResult> contextualSearch(const std::string& query, std::int64_t topK,
                                                            float threshold) const;

    static MCPTreeNodeResult makeTreeNodeResult(const SymbolTreeNode& node, std::int64_t maxDepth,
                                                std::int64_t currentDepth);
    static MCPContextualSearchResult makeContextualResult(const MCPSearchResult& hit, const DependencyGraph& graph);

    const std::string& projectPath() const { return projectPath_; }
    const std::shared_ptr<SemanticProjectIndexer>& indexer() const { return indexer_; }

private:
    // The path joined to the project folder as text; throws fileNotFound when nothing exists there
    // or it resolves (symlinks followed, ".." applied) outside the project folder.
    std::string checkedPath(const std::string& filePath) const;

    std::shared_ptr<EmbeddingServiceProtocol> embedding_;
    std::shared_ptr<VectorStoreProtocol> store_;
    std::shared_ptr<SemanticProjectIndexer> indexer_;
    std::string projectPath_;
    std::shared_ptr<const ProjectInfoProvider> infoProvider_;
    CodeSearch codeSearch_;
};

}  // namespace vq
