#pragma once
// The language-server-backed tools: definitions, type information, references, referencing
// symbols and server status. Each asks the project's language-server manager first and falls
// back to the project's symbol index; none throws: every outcome, "nothing found" included, is a
// record whose success and message say what happened. Language-server failures are logged.
//
// Thread-safe (no state of its own). Blocks on language servers and the indexer: call from a
// worker thread.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/model/SemanticSymbol.h"
#include "core/system/ProjectPath.h"
#include "tools/ToolRecords.h"

namespace vq {

class LSPServerManager;
class SemanticProjectIndexer;

struct FindDefinitionRequest {
    std::string file;
    std::int64_t line = 0;
    std::int64_t column = 0;
    std::optional<std::string> symbol_name;
    static FindDefinitionRequest fromJson(const nlohmann::json& args);
};

struct TypeInfoRequest {
    std::string file;
    std::int64_t line = 0;
    std::int64_t column = 0;
    static TypeInfoRequest fromJson(const nlohmann::json& args);
};

struct EnhancedReferencesRequest {
    std::string symbol_name;
    std::optional<std::string> file;
    std::optional<std::int64_t> line;
    std::optional<std::int64_t> column;
    bool include_declaration = true;
    static EnhancedReferencesRequest fromJson(const nlohmann::json& args);
};

struct ReferencingSymbolsRequest {
    std::string name_path;
    std::string relative_path;
    bool include_info = true;
    std::int64_t max_results = 50;  // below 0 counts as 0
    static ReferencingSymbolsRequest fromJson(const nlohmann::json& args);
};

class MCPLSPTools {
public:
    MCPLSPTools(std::string projectPath, std::shared_ptr<LSPServerManager> lspManager,
                std::shared_ptr<SemanticProjectIndexer> indexer);

    MCPDefinitionResult findDefinition(const FindDefinitionRequest& request) const;
    MCPTypeInfoResult getTypeInfo(const TypeInfoRequest& request) const;
    MCPEnhancedReferencesResult enhancedFindReferences(const EnhancedReferencesRequest& request) const;
    MCPReferencingSymbolsResult findReferencingSymbols(const ReferencingSymbolsRequest& request) const;
    MCPLSPStatusResult lspStatus() const;

    // A project file's line (1-based) with up to contextLines lines on each side; absent when
    // the file is unreadable, outside the project, or the window is empty.
    std::optional<std::string> lineText(const std::string& relativeFile, std::int64_t line,
                                        std::int64_t contextLines) const;
    // The code of the first fenced block of a hover text, else its first line, trimmed.
    static std::optional<std::string> extractTypeSignature(const std::string& hoverText);

private:
    ProjectPath project_;
    std::shared_ptr<LSPServerManager> lsp_;
    std::shared_ptr<SemanticProjectIndexer> indexer_;
};

}  // namespace vq
