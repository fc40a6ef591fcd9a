#pragma once
// What the route handlers of one project server work with: the project's services and tool
// components, and the callbacks the project manager installs. The server copies it for every
// request it hands to a worker, so a handler never reads the server's own fields off the main
// thread. Every service here is safe to call from worker threads.

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vq {

class DocumentIndexer;
class LSPServerManager;
class ProjectStoresProvider;
class SemanticMCPServer;
class SemanticProjectIndexer;
class SynonymManager;
class ToolComponents;

struct ServerComponents {
    std::string projectPath;
    std::shared_ptr<SemanticMCPServer> semanticServer;
    std::shared_ptr<SemanticProjectIndexer> semanticIndexer;
    std::shared_ptr<LSPServerManager> lspManager;
    std::shared_ptr<DocumentIndexer> documentIndexer;
    // The project manager's view of every project's store, held weakly: the search across
    // projects and its catalogue entry exist only while the manager does.
    std::weak_ptr<ProjectStoresProvider> projectManager;
    // The project's tool components (files, memories, shell, modes, onboarding, and symbol editing
    // and language-server tools where the project has what they need).
    std::shared_ptr<ToolComponents> tools;

    // Runs a full re-index of the project; may throw. Run as a task of the route layer's re-index
    // workers (RoutesSearch.cpp), never awaited by a reply.
    std::function<void()> onReindexRequest;
    // Applies "add", "remove" or "reset_defaults" to the project's stored patterns, re-indexes in
    // the background and returns the new list; may throw.
    std::function<std::vector<std::string>(const std::string& action, const std::vector<std::string>& patterns)>
        onUpdateExcludePatterns;

    SynonymManager* synonyms = nullptr;  // the process-wide dictionary unless a test gives its own
};

}  // namespace vq
