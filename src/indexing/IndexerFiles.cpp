#include "indexing/IndexerFiles.h"

#include "core/system/AtomicFile.h"
#include "core/system/HomeDirectory.h"
#include "core/system/Log.h"
#include "core/text/Text.h"

#include <set>

namespace vq {

namespace fs = std::filesystem;

fs::path indexerCacheDirectory(const std::string& projectId) { return velquarionDirectory() / "cache" / projectId; }

void saveDependencyGraphFile(const std::string& projectId, const std::vector<DependencyEdge>& edges) {
    const fs::path folder = indexerCacheDirectory(projectId);
    std::error_code ec;
    fs::create_directories(folder, ec);  // a failure shows up as the write's error below
    try {
        // JSON holds only UTF-8: an edge of a file whose name (or a symbol's) is not valid UTF-8
        // is left out, so one such file costs its own edges rather than the whole graph.
        nlohmann::json array = nlohmann::json::array();
        std::set<std::string> skippedFiles;
        for (const auto& e : edges) {
            if (!text::isValidUtf8(e.sourceFile) || !text::isValidUtf8(e.sourceSymbolName) ||
                !text::isValidUtf8(e.targetName)) {
                skippedFiles.insert(e.sourceFile);
                continue;
            }
            array.push_back(e);
        }
        if (!skippedFiles.empty())
            logLine("DependencyGraph", "Left out the edges of " + std::to_string(skippedFiles.size()) +
                                           " files whose names are not valid UTF-8");
        writeFileAtomically(folder / kDependencyGraphFileName, array.dump());
        logLine("DependencyGraph", "Saved " + std::to_string(array.size()) + " edges to disk");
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
