#pragma once
// What the project-level verbs (index, watch, search, tree, ...) share: the branch an index is
// named after, and an embedding server that answers before any text is embedded.

#include <filesystem>
#include <iosfwd>
#include <string>

namespace vqdev {

// The branch part of a project's collection and cache folder: "_default" outside a repository,
// "_detached" on a detached head, otherwise the branch with "/" and " " made "_".
std::string indexBranchName(const std::filesystem::path& projectDir);

// Starts the shared embedding server through its manager unless the one it holds answers, as the
// application's start-up does; a server on the port that the manager does not hold is replaced.
void ensureEmbeddingServer(std::ostream& log);

}  // namespace vqdev
