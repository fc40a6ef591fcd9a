#pragma once
// The result records of the search and code-context tools, as agents receive them. JSON keys are
// the field names, in field order; an optional field without a value is left out; 32-bit scores
// are written in their shortest float form. Each record reads back from that form with fromJson
// (required keys present with the right type, optional ones missing or null, unknown keys ignored).

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/text/FloatJson.h"  // JSONEncodingError, thrown by the encoders of scored records

namespace vq {

struct MCPSearchResult {
    std::string file;
    std::int64_t line = 0;
    std::string code;
    std::string type;
    float score = 0;
    friend bool operator==(const MCPSearchResult&, const MCPSearchResult&) = default;
    static MCPSearchResult fromJson(const nlohmann::ordered_json& j);  // throws DecodingError
};

// One symbol of "find_symbol"; `code` only when the request asked for bodies.
struct MCPSymbolResult {
    std::string name;
    std::string kind;
    std::string file;
    std::int64_t line = 0;
    std::int64_t end_line = 0;
    std::int64_t column = 0;
    std::optional<std::string> parent_name;
    std::optional<std::string> namespace_;  // JSON key "namespace"
    std::optional<std::string> signature;
    std::string visibility;
    std::optional<std::string> doc_comment;
    std::optional<std::string> code;
    static MCPSymbolResult fromJson(const nlohmann::ordered_json& j);  // throws DecodingError
};
struct SemanticSymbol;
MCPSymbolResult makeSymbolResult(const SemanticSymbol& symbol, bool includeBody);

struct MCPIndexStatus {
    std::string status;
    std::int64_t chunks_count = 0;
    std::string last_updated;
    std::int64_t indexed_files = 0;
    std::int64_t document_chunks = 0;
    std::int64_t document_files = 0;
    static MCPIndexStatus fromJson(const nlohmann::ordered_json& j);  // throws DecodingError
};

struct MCPTreeNodeResult {
    std::string name;
    std::string kind;
    std::int64_t line = 0;
    std::int64_t end_line = 0;
    std::string visibility;
    std::optional<std::string> signature;
    std::vector<MCPTreeNodeResult> children;
    friend bool operator==(const MCPTreeNodeResult&, const MCPTreeNodeResult&) = default;
    static MCPTreeNodeResult fromJson(const nlohmann::ordered_json& j);  // throws DecodingError
};

struct MCPSymbolTreeResult {
    std::string file;
    std::vector<MCPTreeNodeResult> symbols;
    static MCPSymbolTreeResult fromJson(const nlohmann::ordered_json& j);  // throws DecodingError
};

struct MCPSymbolOverviewItem {
    std::string name;
    std::string kind;
    std::int64_t line = 0;
    std::int64_t end_line = 0;
    std::string visibility;
    std::optional<std::string> signature;
    std::int64_t children_count = 0;
    static MCPSymbolOverviewItem fromJson(const nlohmann::ordered_json& j);  // throws DecodingError
};

struct MCPSymbolsOverviewResult {
    std::string file;
    std::vector<MCPSymbolOverviewItem> symbols;
    std::int64_t total_count = 0;
    std::string language;
    static MCPSymbolsOverviewResult fromJson(const nlohmann::ordered_json& j);  // throws DecodingError
};

struct MCPReferenceResult {
    std::string file;
    std::int64_t line = 0;
    std::int64_t column = 0;
    std::string context;
    std::string kind;
    friend bool operator==(const MCPReferenceResult&, const MCPReferenceResult&) = default;
    static MCPReferenceResult fromJson(const nlohmann::ordered_json& j);  // throws DecodingError
};

struct MCPDependencyRef {
    std::string symbol;
    std::string file;
    std::int64_t line = 0;
    std::string kind;
    friend bool operator==(const MCPDependencyRef&, const MCPDependencyRef&) = default;
};

struct MCPContextualSearchResult {
    std::string file;
    std::int64_t line = 0;
    std::string code;
    std::string type;
    float score = 0;
    std::vector<MCPDependencyRef> callers;
    std::vector<MCPDependencyRef> callees;
    std::vector<MCPDependencyRef> imports;
    std::vector<MCPDependencyRef> supertypes;
};

struct MCPEnhancedFileContext {
    std::string full_content;
    std::vector<std::string> functions;
    std::vector<std::string> classes;
    std::vector<std::string> interfaces;
    std::vector<std::string> types;
    std::vector<MCPTreeNodeResult> symbol_tree;
    std::string language;
};

// Failures of the code-context tools and the project server; what() is the text the tool route
// answers with.
class MCPError : public std::runtime_error {
public:
    enum class Kind { fileNotFound, searchFailed, serverError, portUnavailable, noProjectSelected, invalidArgument };
    static MCPError fileNotFound(const std::string& path) { return {Kind::fileNotFound, "File not found: " + path}; }
    static MCPError searchFailed(const std::string& text) { return {Kind::searchFailed, "Search failed: " + text}; }
    static MCPError serverError(const std::string& text) { return {Kind::serverError, "Server error: " + text}; }
    static MCPError portUnavailable(std::int64_t requested, std::int64_t lower, std::int64_t upper) {
        return {Kind::portUnavailable, "Port " + std::to_string(requested) + " and all ports in range " +
                                           std::to_string(lower) + "-" + std::to_string(upper) + " are unavailable."};
    }
    static MCPError noProjectSelected() { return {Kind::noProjectSelected, "No project is currently selected"}; }
    static MCPError invalidArgument(const std::string& text) { return {Kind::invalidArgument, text}; }
    Kind kind() const { return kind_; }

private:
    MCPError(Kind kind, const std::string& text) : std::runtime_error(text), kind_(kind) {}
    Kind kind_;
};

using ordered_json = nlohmann::ordered_json;

void to_json(ordered_json& j, const MCPSearchResult& r);
void to_json(ordered_json& j, const MCPSymbolResult& r);
void to_json(ordered_json& j, const MCPIndexStatus& r);
void to_json(ordered_json& j, const MCPTreeNodeResult& r);
void to_json(ordered_json& j, const MCPSymbolTreeResult& r);
void to_json(ordered_json& j, const MCPSymbolOverviewItem& r);
void to_json(ordered_json& j, const MCPSymbolsOverviewResult& r);
void to_json(ordered_json& j, const MCPReferenceResult& r);
void to_json(ordered_json& j, const MCPDependencyRef& r);
void to_json(ordered_json& j, const MCPContextualSearchResult& r);
void to_json(ordered_json& j, const MCPEnhancedFileContext& r);

}  // namespace vq
