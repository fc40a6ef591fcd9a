#pragma once
// The two small files an indexer keeps beside its symbol cache, in ~/.velquarion/cache/<projectId>:
// the project's dependency edges (so a new indexer of the same project and branch starts with the
// edges of the last run) and the last indexed git commit.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/model/DependencyGraph.h"

namespace vq {

// ~/.velquarion/cache/<projectId>, the cache folder of one project and branch.
std::filesystem::path indexerCacheDirectory(const std::string& projectId);

inline constexpr std::string_view kLastIndexedCommitFileName = "last_indexed_commit.txt";

// Writes the edges as one compact JSON array, creating the folder when needed. Never throws: a
// failure prints "[DependencyGraph] Failed to save: <error>" and leaves the old file whole.
void saveDependencyGraphFile(const std::string& projectId, const std::vector<DependencyEdge>& edges);
// One edge as the graph file holds it: the compact JSON object nlohmann::json writes for it.
void appendEdgeJson(std::string& out, const DependencyEdge& edge);
// The saved edges; none when there is no file (silently) or it cannot be decoded (with a line).
std::optional<std::vector<DependencyEdge>> loadDependencyGraphFile(const std::string& projectId);

// The saved commit trimmed of white space and line breaks; none when there is no readable UTF-8 file.
std::optional<std::string> readLastIndexedCommit(const std::string& projectId);
// Replaces the commit file. The folder is not created here (the first full run creates it); a
// failed write is dropped.
void writeLastIndexedCommit(const std::string& projectId, const std::string& commit);
// Removes the commit file (none is then recorded); a failed removal is dropped.
void forgetLastIndexedCommit(const std::string& projectId);

}  // namespace vq
