#include "indexing/IndexerFiles.h"

#include "base/Log.h"
#include "core/system/AtomicFile.h"
#include "core/system/HomeDirectory.h"
#include "core/text/Text.h"

#include <set>

namespace vq {

namespace fs = std::filesystem;

namespace {

// A JSON string as the JSON library writes it; plain printable ASCII without the library. Text
// that is not UTF-8 throws, as the library does.
void appendString(std::string& out, const std::string& s) {
    for (unsigned char c : s) {
        if (c < 0x20 || c == '"' || c == '\\' || c >= 0x80) {
            out += nlohmann::json(s).dump();
            return;
        }
    }
    out.push_back('"');
    out += s;
    out.push_back('"');
}

}  // namespace

void appendEdgeJson(std::string& out, const DependencyEdge& e) {
    // The keys in the order the library writes an object's keys (sorted), so the file is the same
    // as the library's dump of the edges, written without building a document of them first.
    out += "{\"id\":";
    appendString(out, e.id.string());
    out += ",\"kind\":";
    appendString(out, std::string(rawValue(e.kind)));
    out += ",\"line\":";
    out += std::to_string(e.line);
    out += ",\"sourceFile\":";
    appendString(out, e.sourceFile);
    out += ",\"sourceSymbolId\":";
    appendString(out, e.sourceSymbolId.string());
    out += ",\"sourceSymbolName\":";
    appendString(out, e.sourceSymbolName);
    if (e.targetFile) {
        out += ",\"targetFile\":";
        appendString(out, *e.targetFile);
    }
    out += ",\"targetName\":";
    appendString(out, e.targetName);
    out.push_back('}');
}

fs::path indexerCacheDirectory(const std::string& projectId) { return velquarionDirectory() / "cache" / projectId; }

void saveDependencyGraphFile(const std::string& projectId, const std::vector<DependencyEdge>& edges) {
    const fs::path folder = indexerCacheDirectory(projectId);
    std::error_code ec;
    fs::create_directories(folder, ec);  // a failure shows up as the write's error below
    try {
        // JSON holds only UTF-8: an edge of a file whose name (or a symbol's) is not valid UTF-8
        // is left out, so one such file costs its own edges rather than the whole graph.
        std::string text = "[";
        std::size_t saved = 0;
        std::set<std::string> skippedFiles;
        for (const auto& e : edges) {
            if (!text::isValidUtf8(e.sourceFile) || !text::isValidUtf8(e.sourceSymbolName) ||
                !text::isValidUtf8(e.targetName)) {
                skippedFiles.insert(e.sourceFile);
                continue;
            }
            if (saved++) text.push_back(',');
            appendEdgeJson(text, e);
        }
        text.push_back(']');
        if (!skippedFiles.empty())
            logWarning("DependencyGraph", "Left out the edges of " + std::to_string(skippedFiles.size()) +
                                              " files whose names are not valid UTF-8");
        writeFileAtomically(folder / kDependencyGraphFileName, text);
        logInfo("DependencyGraph", "Saved " + std::to_string(saved) + " edges to disk");
    } catch (const std::exception& e) {
        logWarning("DependencyGraph", std::string("Failed to save: ") + e.what());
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
        logInfo("DependencyGraph", "Loaded " + std::to_string(edges.size()) + " edges from disk");
        return edges;
    } catch (const std::exception& e) {
        logWarning("DependencyGraph", std::string("Failed to load: ") + e.what());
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

void forgetLastIndexedCommit(const std::string& projectId) {
    std::error_code ec;
    fs::remove(indexerCacheDirectory(projectId) / kLastIndexedCommitFileName, ec);
}

}  // namespace vq
