#include "indexing/IndexerFiles.h"

#include "core/system/AtomicFile.h"
#include "core/system/HomeDirectory.h"
#include "core/system/Log.h"
#include "core/text/Text.h"

namespace vq {

namespace fs = std::filesystem;

fs::path indexerCacheDirectory(const std::string& projectId) { return velquarionDirectory() / "cache" / projectId; }

void saveDependencyGraphFile(const std::string& projectId, const std::vector<DependencyEdge>& edges) {
    const fs::path folder = indexerCacheDirectory(projectId);
    std::error_code ec;
    fs::create_directories(folder, ec);  // a failure shows up as the write's error below
    try {
        nlohmann::json array = nlohmann::json::array();
        for (const auto& e : edges) array.push_back(e);
        writeFileAtomically(folder / kDependencyGraphFileName, array.dump());
        logLine("DependencyGraph", "Saved " + std::to_string(edges.size()) + " edges to disk");
    } catch (const std::exception& e) {
        logLine("DependencyGraph", std::string("Failed to save: ") + e.what());
    }
}

std::optional<std::vector<DependencyEdge>> loadDependencyGraphFile(const std::string& projectId) {
    const auto bytes = readWholeFile(indexerCacheDirectory(projectId) / kDependencyGraphFileName);
    if (!bytes) return std::nullopt;
    try {
        const auto j = nlohmann::json::parse(*bytes);
        if (!j.is_array()) throw std::runtime_error("expected an array of dependency edges");
        std::vector<DependencyEdge> edges;
        edges.reserve(j.size());
        for (const auto& one : j) edges.push_back(one.get<DependencyEdge>());
        logLine("DependencyGraph", "Loaded " + std::to_string(edges.size()) + " edges from disk");
        return edges;
    } catch (const std::exception& e) {
        logLine("DependencyGraph", std::string("Failed to load: ") + e.what());
        return std::nullopt;
    }
}

std::optional<std::string> readLastIndexedCommit(const std::string& projectId) {
    const auto bytes = readWholeFile(indexerCacheDirectory(projectId) / kLastIndexedCommitFileName);
    if (!bytes || !text::isValidUtf8(*bytes)) return std::nullopt;
    return std::string(text::trimWhitespaceAndNewlines(*bytes));
}

void writeLastIndexedCommit(const std::string& projectId, const std::string& commit) {
    const fs::path folder = indexerCacheDirectory(projectId);
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) return;
    try {
        writeFileAtomically(folder / kLastIndexedCommitFileName, commit);
    } catch (const std::exception&) {
        // The next run then compares against the older commit (or runs in full): more work, no loss.
    }
}

}  // namespace vq
