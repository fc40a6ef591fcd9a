/*
 * Converts the tool result records to ordered JSON and back, and builds a symbol record from an
 * indexed symbol. On the way out, assigning a vector of records makes the JSON library call the
 * to_json of its element type; on the way in, reqRecords does the same through T::fromJson. Keys
 * are written in the order of the assignments, so moving a line changes the output. The decoders
 * throw at the first required key that is missing or wrongly typed.
 */
#include "search/SearchResults.h"

#include "core/model/JsonFields.h"
#include "core/model/SemanticSymbol.h"
#include "core/text/FloatJson.h"

namespace vq {

namespace {

using namespace jsonf;

// Reads a required array of records; an empty array is accepted, a missing key is not. T::fromJson
// may call this again, as tree nodes do for their children, so an error deep in a tree ends the
// whole decode. A non-object element is reported under the array's key, without its index.
template <class T>
std::vector<T> reqRecords(const ordered_json& o, std::string_view key) {
    const ordered_json& v = need(o, key);
    if (!v.is_array()) wrongType(key, "an array");
    std::vector<T> out;
    for (const auto& e : v) {
        if (!e.is_object()) wrongType(key, "an array of objects");
        out.push_back(T::fromJson(e));
    }
    return out;
}

// Narrows the parsed double to the records' 32-bit score, so 0.85 in the JSON becomes the float
// nearest to it.
float reqScore(const ordered_json& o) { return static_cast<float>(reqDouble(o, "score")); }

}  // namespace

void to_json(ordered_json& j, const MCPSearchResult& r) {
    j = ordered_json::object();
    j["file"] = r.file;
    j["line"] = r.line;
    j["code"] = r.code;
    j["type"] = r.type;
    // A score that cannot be encoded throws here, with j already partly filled.
    j["score"] = scoreJson(r.score);
}

void to_json(ordered_json& j, const MCPSymbolResult& r) {
    j = ordered_json::object();
    j["name"] = r.name;
    j["kind"] = r.kind;
    j["file"] = r.file;
    j["line"] = r.line;
    j["end_line"] = r.end_line;
    j["column"] = r.column;
    // The test has to come before the indexing, because j[...] on its own would already create the
    // key with a null value.
    if (r.parent_name) j["parent_name"] = *r.parent_name;
    if (r.namespace_) j["namespace"] = *r.namespace_;
    if (r.signature) j["signature"] = *r.signature;
    j["visibility"] = r.visibility;
    if (r.doc_comment) j["doc_comment"] = *r.doc_comment;
    if (r.code) j["code"] = *r.code;
}

// Kind and visibility become their raw strings here, because the record holds them as text.
// Without includeBody, code stays unset and its key is then left out of the JSON.
MCPSymbolResult makeSymbolResult(const SemanticSymbol& s, bool includeBody) {
    MCPSymbolResult r;
    r.name = s.symbolName;
    r.kind = std::string(rawValue(s.symbolKind));
    r.file = s.fileRelativePath;
    r.line = s.startLine;
    r.end_line = s.endLine;
    r.column = s.startColumn;
    r.parent_name = s.parentSymbolName;
    r.namespace_ = s.namespace_;
    r.signature = s.signature;
    r.visibility = std::string(rawValue(s.visibility));
    r.doc_comment = s.docComment;
    if (includeBody) r.code = s.code;
    return r;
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
    // Comes back to this same to_json for each level of the tree; a leaf gets [], and fromJson
    // needs that key to be present.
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
    // Written as a bare number: the overview form carries no child nodes.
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
    // The four reference lists are written even when empty, so a reader finds [] and not a missing
    // key.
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

MCPSearchResult MCPSearchResult::fromJson(const ordered_json& j) {
    requireObject(j, "a search result");
    // Braced initialisers are evaluated left to right, so with several bad keys the first in field
    // order is the one reported.
    return {reqString(j, "file"), reqInt(j, "line"), reqString(j, "code"), reqString(j, "type"), reqScore(j)};
}

MCPSymbolResult MCPSymbolResult::fromJson(const ordered_json& j) {
    requireObject(j, "a symbol");
    // Filled by name, so the order of these calls decides only which error comes first, unlike in
    // the decoders that return a positional list.
    MCPSymbolResult r;
    r.name = reqString(j, "name");
    r.kind = reqString(j, "kind");
    r.file = reqString(j, "file");
    r.line = reqInt(j, "line");
    r.end_line = reqInt(j, "end_line");
    r.column = reqInt(j, "column");
    r.parent_name = optString(j, "parent_name");
    r.namespace_ = optString(j, "namespace");
    r.signature = optString(j, "signature");
    r.visibility = reqString(j, "visibility");
    r.doc_comment = optString(j, "doc_comment");
    r.code = optString(j, "code");
    return r;
}

MCPIndexStatus MCPIndexStatus::fromJson(const ordered_json& j) {
    requireObject(j, "an index status");
    // The last three counts share a type, so swapping two of them would still compile and put the
    // values in the wrong fields.
    return {reqString(j, "status"),     reqInt(j, "chunks_count"),    reqString(j, "last_updated"),
            reqInt(j, "indexed_files"), reqInt(j, "document_chunks"), reqInt(j, "document_files")};
}

MCPTreeNodeResult MCPTreeNodeResult::fromJson(const ordered_json& j) {
    requireObject(j, "a symbol tree node");
    // The list must follow the field order of the struct; reading children recurses once per level
    // of nesting.
    return {reqString(j, "name"),
            reqString(j, "kind"),
            reqInt(j, "line"),
            reqInt(j, "end_line"),
            reqString(j, "visibility"),
            optString(j, "signature"),
            reqRecords<MCPTreeNodeResult>(j, "children")};
}

MCPSymbolTreeResult MCPSymbolTreeResult::fromJson(const ordered_json& j) {
    requireObject(j, "a symbol tree");
    return {reqString(j, "file"), reqRecords<MCPTreeNodeResult>(j, "symbols")};
}

MCPSymbolOverviewItem MCPSymbolOverviewItem::fromJson(const ordered_json& j) {
    requireObject(j, "a symbols overview item");
    return {reqString(j, "name"),       reqString(j, "kind"),      reqInt(j, "line"),          reqInt(j, "end_line"),
            reqString(j, "visibility"), optString(j, "signature"), reqInt(j, "children_count")};
}

MCPSymbolsOverviewResult MCPSymbolsOverviewResult::fromJson(const ordered_json& j) {
    requireObject(j, "a symbols overview");
    // total_count is taken as sent and not compared with the number of symbols read.
    return {reqString(j, "file"), reqRecords<MCPSymbolOverviewItem>(j, "symbols"), reqInt(j, "total_count"),
            reqString(j, "language")};
}

MCPReferenceResult MCPReferenceResult::fromJson(const ordered_json& j) {
    requireObject(j, "a reference");
    // line and column are neighbours of the same type, so only their order here keeps them apart.
    return {reqString(j, "file"), reqInt(j, "line"), reqInt(j, "column"), reqString(j, "context"),
            reqString(j, "kind")};
}

}  // namespace vq
