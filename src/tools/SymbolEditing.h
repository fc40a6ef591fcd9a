#pragma once
// Editing a project's code by symbol: replace a symbol's lines, insert text after it or before it
// (above its doc comment and attributes, which stay with it), and rename it textually (whole
// words) in its file and every file that refers to it. Symbols and their line ranges come from the
// project's semantic index; each changed file is written whole, atomically, keeping its mode and
// owner, and re-indexed before the call answers (a failing re-index is dropped).
//
// Thread-safe: edits of one instance run one after the other, so two edits never interleave
// inside one file's read, change and write. Blocks on the indexer: call from a worker thread.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/model/SemanticSymbol.h"
#include "core/system/ProjectPath.h"
#include "tools/ToolRecords.h"

namespace vq {

class SemanticProjectIndexer;

struct SymbolBodyRequest {
    std::string name_path;
    std::string relative_path;
    std::string body;                                               // the replacement body or the inserted content
    static SymbolBodyRequest fromJson(const nlohmann::json& args);  // "Missing required parameters"
};

struct RenameSymbolRequest {
    std::string name_path;
    std::string relative_path;
    std::string new_name;
    static RenameSymbolRequest fromJson(const nlohmann::json& args);
};

class MCPSymbolEditing {
public:
    MCPSymbolEditing(std::string projectPath, std::shared_ptr<SemanticProjectIndexer> indexer);

    // The file's symbols matching the name path, in index order; never fails.
    std::vector<SemanticSymbol> findSymbol(const std::string& namePath, const std::string& relativePath) const;

    // Each throws MCPSymbolEditError, or the platform's read/write error.
    MCPReplaceSymbolResult replaceSymbolBody(const SymbolBodyRequest& request);
    MCPInsertSymbolResult insertAfterSymbol(const SymbolBodyRequest& request);
    MCPInsertSymbolResult insertBeforeSymbol(const SymbolBodyRequest& request);
    MCPRenameSymbolResult renameSymbol(const RenameSymbolRequest& request);

    // Not empty; a letter or "_" first ("$" too in JavaScript and TypeScript), then letters,
    // number characters and "_" (and "$" there), in the Unicode sense.
    static bool isValidIdentifier(const std::string& name, ProgrammingLanguage language = ProgrammingLanguage::unknown);

private:
    struct Located {
        SemanticSymbol symbol;
        std::filesystem::path file;
        std::vector<std::string> lines;
    };
    Located locate(const std::string& namePath, const std::string& relativePath) const;
    void reindex(const std::vector<std::string>& relativePaths) const;

    ProjectPath project_;
    std::shared_ptr<SemanticProjectIndexer> indexer_;
    std::mutex mutex_;
};

}  // namespace vq
