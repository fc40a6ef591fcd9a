#pragma once
// What the project-level verbs (index, watch, search, tree, ...) share: the branch an index is
// named after, and an embedding server that answers before any text is embedded.

#include <filesystem>
#include <iosfwd>
#include <string>

namespace vq {
class LlamaServerManager;
}

namespace vqdev {

// The branch part of a project's collection and cache folder: "_default" outside a repository,
// "_detached" on a detached head, otherwise the branch with "/" and " " made "_".
std::string indexBranchName(const std::filesystem::path& projectDir);

// The embedding-server manager of the developer verbs, on the port in VQ_EMBEDDING_PORT (default
// 8384). It uses a server that already answers healthy there (the one ./scripts/run.sh starts) and
// leaves it running; it never ends other processes on the port, which only the application's own
// start does. A server it had to launch itself is stopped when the program exits.
vq::LlamaServerManager& embeddingServerManager();

// Makes sure a healthy embedding server answers on the manager's port: the running one, or one the
// manager launches with the built-in model. Answers the manager. Throws LlamaServerError.
vq::LlamaServerManager& ensureEmbeddingServer(std::ostream& log);

}  // namespace vqdev
