#include "search/SearchResults.h"

#include "search/FloatJson.h"

namespace vq {

namespace {

ordered_json scoreJson(float score) {
    const nlohmann::json j = floatJson(score);
    return j.is_null() ? ordered_json(nullptr) : ordered_json(j.get<double>());
}

}  // namespace

void to_json(ordered_json& j, const MCPSearchResult& r) {
    j = ordered_json::object();
    j["file"] = r.file;
    j["line"] = r.line;
    j["code"] = r.code;
    j["type"] = r.type;
    j["score"] = scoreJson(r.score);
}

void to_json(ordered_json& j, const MCPIndexStatus& r) {
    j = ordered_json::object();
    j["status"] = r.status;
    j["chunks_count"] = r.chunks_count;
    j["last_updated"] = r.last_updated;
    j["indexed_files"] = r.indexed_files;
    j["document_chunks"] = r.document_chunks;
    j["document_files"] = r.document_files;
}

void to_json(ordered_json& j, const MCPTreeNodeResult& r) {
    j = ordered_json::object();
    j["name"] = r.name;
    j["kind"] = r.kind;
    j["line"] = r.line;
    j["end_line"] = r.end_line;
    j["visibility"] = r.visibility;
    if (r.signature) j["signature"] = *r.signature;
    j["children"] = r.children;
}

void to_json(ordered_json& j, const MCPSymbolTreeResult& r) {
    j = ordered_json::object();
    j["file"] = r.file;
    j["symbols"] = r.symbols;
}

void to_json(ordered_json& j, const MCPSymbolOverviewItem& r) {
    j = ordered_json::object();
    j["name"] = r.name;
    j["kind"] = r.kind;
    j["line"] = r.line;
    j["end_line"] = r.end_line;
    j["visibility"] = r.visibility;
    if (r.signature) j["signature"] = *r.signature;
    j["children_count"] = r.children_count;
}

void to_json(ordered_json& j, const MCPSymbolsOverviewResult& r) {
    j = ordered_json::object();
    j["file"] = r.file;
    j["symbols"] = r.symbols;
    j["total_count"] = r.total_count;
    j["language"] = r.language;
}

void to_json(ordered_json& j, const MCPReferenceResult& r) {
    j = ordered_json::object();
    j["file"] = r.file;
    j["line"] = r.line;
    j["column"] = r.column;
    j["context"] = r.context;
    j["kind"] = r.kind;
}

void to_json(ordered_json& j, const MCPDependencyRef& r) {
    j = ordered_json::object();
    j["symbol"] = r.symbol;
    j["file"] = r.file;
    j["line"] = r.line;
    j["kind"] = r.kind;
}

void to_json(ordered_json& j, const MCPContextualSearchResult& r) {
    j = ordered_json::object();
    j["file"] = r.file;
    j["line"] = r.line;
    j["code"] = r.code;
    j["type"] = r.type;
    j["score"] = scoreJson(r.score);
    j["callers"] = r.callers;
    j["callees"] = r.callees;
    j["imports"] = r.imports;
    j["supertypes"] = r.supertypes;
}

void to_json(ordered_json& j, const MCPEnhancedFileContext& r) {
    j = ordered_json::object();
    j["full_content"] = r.full_content;
    j["functions"] = r.functions;
    j["classes"] = r.classes;
    j["interfaces"] = r.interfaces;
    j["types"] = r.types;
    j["symbol_tree"] = r.symbol_tree;
    j["language"] = r.language;
}

}  // namespace vq
