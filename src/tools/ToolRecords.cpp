/*
 * Converts the tools' result records to JSON and back. An encoder assigns its keys one by one to
 * an ordered object, so the order of its statements is the order of keys in the reply; a decoder
 * insists on an object and then reads by key, so input order does not matter to it. Records that
 * hold other records rely on the encoder or decoder of the inner type. The key strings are spelled
 * out separately in both directions and must be changed together. Pattern search text is altered
 * on encoding, so for it the trip back need not restore the original bytes.
 */
#include "tools/ToolRecords.h"

#include "core/text/UnicodeText.h"

namespace vq {

namespace {

using namespace jsonf;

// Decodes a required array of records, keeping its order. An empty array gives an empty vector. T
// needs a static fromJson taking an ordered_json, and an error thrown by it ends the whole decode,
// so no partial list is returned.
template <class T>
std::vector<T> reqRecords(const ordered_json& o, std::string_view key) {
    const ordered_json& v = need(o, key);
    if (!v.is_array()) wrongType(key, "an array");
    std::vector<T> out;
    out.reserve(v.size());
    for (const auto& e : v) {
        // T::fromJson checks for an object too, but describes it only as "a tool result"; testing
        // here first lets the error name the key that holds the array.
        if (!e.is_object()) wrongType(key, "an array of objects");
        out.push_back(T::fromJson(e));
    }
    return out;
}

// Each decoder below calls this before it looks up a key, so a string, array or null is refused as
// a whole and not reported as a missing field.
void requireRecord(const ordered_json& j) { requireObject(j, "a tool result"); }

// Works line by line without joining or dropping, so the count and order of context lines stay as
// they were and a reader can still work out their positions from the match.
std::vector<std::string> shownLines(const std::vector<std::string>& lines) {
    std::vector<std::string> out;
    out.reserve(lines.size());
    for (const auto& line : lines) out.push_back(withReplacementCharacters(line));
    return out;
}

// Leaves the key out when there is no value, instead of writing null. A value that is present but
// empty is still written: an optional holding "" gives "", and one holding an empty vector gives
// [].
template <class T>
void putOptional(ordered_json& j, const char* key, const std::optional<T>& v) {
    if (v) j[key] = *v;
}

}  // namespace

// ---- encoders ----

void to_json(ordered_json& j, const MCPCreateFileResult& r) {
    // Starting from a fresh object discards whatever j held, so a reused variable cannot carry old
    // keys into the reply. The other encoders begin the same way.
    j = ordered_json::object();
    j["success"] = r.success;
    j["path"] = r.path;
    j["message"] = r.message;
}

void to_json(ordered_json& j, const MCPReplaceContentResult& r) {
    j = ordered_json::object();
    j["success"] = r.success;
    j["replacements_made"] = r.replacements_made;
    j["message"] = r.message;
}

// symbol_name, file and message are all plain strings, so nothing but the key tells a reader which
// is which.
void to_json(ordered_json& j, const MCPReplaceSymbolResult& r) {
    j = ordered_json::object();
    j["success"] = r.success;
    j["symbol_name"] = r.symbol_name;
    j["file"] = r.file;
    j["message"] = r.message;
}

void to_json(ordered_json& j, const MCPInsertSymbolResult& r) {
    j = ordered_json::object();
    j["success"] = r.success;
    j["symbol_name"] = r.symbol_name;
    j["file"] = r.file;
    j["inserted_at_line"] = r.inserted_at_line;
    j["message"] = r.message;
}

// files_modified becomes an array of strings, and [] when the vector is empty, so the key is
// present either way, as the decoder requires.
void to_json(ordered_json& j, const MCPRenameSymbolResult& r) {
    j = ordered_json::object();
    j["success"] = r.success;
    j["old_name"] = r.old_name;
    j["new_name"] = r.new_name;
    j["files_modified"] = r.files_modified;
    j["occurrences_replaced"] = r.occurrences_replaced;
    j["message"] = r.message;
}

void to_json(ordered_json& j, const MemoryInfo& r) {
    j = ordered_json::object();
    j["name"] = r.name;
    j["created"] = r.created;
    j["modified"] = r.modified;
    j["size_bytes"] = r.size_bytes;
}

void to_json(ordered_json& j, const MCPListMemoriesResult& r) {
    j = ordered_json::object();
    // Set before the loop because an empty list would otherwise never touch the key, and the
    // decoder requires it. An empty result thus reads "memories": [].
    j["memories"] = ordered_json::array();
    for (const auto& m : r.memories) j["memories"].push_back(m);
    // Copied from the record, not counted from the array above. Whoever fills the record must keep
    // the two in step, since neither direction compares them.
    j["count"] = r.count;
}

// Unlike the write, edit and delete results, this one has no success key, so a client cannot test
// for one.
void to_json(ordered_json& j, const MCPReadMemoryResult& r) {
    j = ordered_json::object();
    j["name"] = r.name;
    j["content"] = r.content;
    j["created"] = r.created;
    j["modified"] = r.modified;
}

void to_json(ordered_json& j, const MCPWriteMemoryResult& r) {
    j = ordered_json::object();
    j["success"] = r.success;
    j["name"] = r.name;
    j["message"] = r.message;
}

void to_json(ordered_json& j, const MCPDeleteMemoryResult& r) {
    j = ordered_json::object();
    j["success"] = r.success;
    j["name"] = r.name;
    j["message"] = r.message;
}

void to_json(ordered_json& j, const MCPEditMemoryResult& r) {
    j = ordered_json::object();
    j["success"] = r.success;
    j["name"] = r.name;
    j["replacements_made"] = r.replacements_made;
    j["message"] = r.message;
}

// File name, matched text and context come from searched files and may hold bytes that are not
// valid UTF-8, on which the JSON library's dump() throws by default. They pass through
// withReplacementCharacters before entering the object.
void to_json(ordered_json& j, const MCPPatternMatch& r) {
    j = ordered_json::object();
    j["file"] = withReplacementCharacters(r.file);
    j["line"] = r.line;
    j["content"] = withReplacementCharacters(r.content);
    j["context_before"] = shownLines(r.context_before);
    j["context_after"] = shownLines(r.context_after);
}

void to_json(ordered_json& j, const MCPSkippedFile& r) {
    j = ordered_json::object();
    j["file"] = withReplacementCharacters(r.file);
    j["reason"] = withReplacementCharacters(r.reason);
}

// Groups matches under their file name in an object, in the order the record's container yields
// the files. The totals are the record's own and are not derived from the groups.
void to_json(ordered_json& j, const MCPPatternSearchResult& r) {
    j = ordered_json::object();
    ordered_json matches = ordered_json::object();
    for (const auto& [file, list] : r.matches) {
        // Two names that differ only in replaced bytes can end up as the same key. The lookup then
        // returns the array already there and the matches are appended: groups of 2 and 3 become
        // one array of 5. The reference is taken anew for each file because adding a key to an
        // ordered object may move its elements.
        ordered_json& items = matches[withReplacementCharacters(file)];
        // A key just created holds null. Making it an array at once means a file with an empty
        // list is written as [], which the decoder accepts, where null would be refused.
        if (items.is_null()) items = ordered_json::array();
        for (const auto& m : list) items.push_back(m);
    }
    j["matches"] = std::move(matches);
    j["total_matches"] = r.total_matches;
    j["files_searched"] = r.files_searched;
    putOptional(j, "skipped_files", r.skipped_files);
}

// The keys stdout and stderr belong to fields with a _text suffix, since the bare names are macros
// in the C standard I/O header. stdout is written even when empty; stderr only when the optional
// holds a value.
void to_json(ordered_json& j, const MCPShellCommandResult& r) {
    j = ordered_json::object();
    j["success"] = r.success;
    j["exit_code"] = r.exit_code;
    j["stdout"] = r.stdout_text;
    putOptional(j, "stderr", r.stderr_text);
    j["command"] = r.command;
    j["duration_ms"] = r.duration_ms;
}

void to_json(ordered_json& j, const ProjectInfo& r) {
    j = ordered_json::object();
    j["name"] = r.name;
    j["path"] = r.path;
    j["indexed_files"] = r.indexed_files;
    j["indexed_chunks"] = r.indexed_chunks;
    putOptional(j, "last_indexed", r.last_indexed);
    j["is_active"] = r.is_active;
}

void to_json(ordered_json& j, const SettingsInfo& r) {
    j = ordered_json::object();
    j["ollama_host"] = r.ollama_host;
    j["qdrant_host"] = r.qdrant_host;
    j["embedding_model"] = r.embedding_model;
    j["server_port"] = r.server_port;
}

// Without an active project the key is absent, not null, and available_projects becomes the first
// key. Projects and settings are nested objects made by their own encoders above.
void to_json(ordered_json& j, const MCPConfigResult& r) {
    j = ordered_json::object();
    if (r.active_project) j["active_project"] = *r.active_project;
    j["available_projects"] = ordered_json::array();
    for (const auto& p : r.available_projects) j["available_projects"].push_back(p);
    j["available_tools"] = r.available_tools;
    j["active_modes"] = r.active_modes;
    j["settings"] = r.settings;
}

void to_json(ordered_json& j, const MCPSwitchModesResult& r) {
    j = ordered_json::object();
    j["success"] = r.success;
    j["active_modes"] = r.active_modes;
    j["message"] = r.message;
}

void to_json(ordered_json& j, const MCPActivateProjectResult& r) {
    j = ordered_json::object();
    j["success"] = r.success;
    j["project_name"] = r.project_name;
    j["project_path"] = r.project_path;
    j["message"] = r.message;
}

// Its leading flag is performed, not success. That flag and the message are present in both
// outcomes, while onboarding_file may be missing.
void to_json(ordered_json& j, const MCPOnboardingCheckResult& r) {
    j = ordered_json::object();
    j["performed"] = r.performed;
    j["project_path"] = r.project_path;
    putOptional(j, "onboarding_file", r.onboarding_file);
    j["message"] = r.message;
}

void to_json(ordered_json& j, const MCPOnboardingResult& r) {
    j = ordered_json::object();
    j["success"] = r.success;
    j["instructions"] = r.instructions;
    j["suggested_memories"] = r.suggested_memories;
    putOptional(j, "project_type", r.project_type);
}

// The three optional keys are tested separately, so a location may carry an end_line without an
// end_column, or a preview without either.
void to_json(ordered_json& j, const MCPLocationResult& r) {
    j = ordered_json::object();
    j["file"] = r.file;
    j["line"] = r.line;
    j["column"] = r.column;
    putOptional(j, "end_line", r.end_line);
    putOptional(j, "end_column", r.end_column);
    putOptional(j, "preview", r.preview);
}

void to_json(ordered_json& j, const MCPDefinitionResult& r) {
    j = ordered_json::object();
    j["success"] = r.success;
    // As with the memories list, the array is created first so that a search with no definitions
    // still yields [] beside fallback_used and message.
    j["definitions"] = ordered_json::array();
    for (const auto& d : r.definitions) j["definitions"].push_back(d);
    j["fallback_used"] = r.fallback_used;
    j["message"] = r.message;
}

// With none of the four optional values set, the object holds just success and message, so a
// client must test for the other keys before reading them.
void to_json(ordered_json& j, const MCPTypeInfoResult& r) {
    j = ordered_json::object();
    j["success"] = r.success;
    putOptional(j, "type_signature", r.type_signature);
    putOptional(j, "documentation", r.documentation);
    putOptional(j, "symbol_kind", r.symbol_kind);
    putOptional(j, "language", r.language);
    j["message"] = r.message;
}

void to_json(ordered_json& j, const MCPReferenceLocationResult& r) {
    j = ordered_json::object();
    j["file"] = r.file;
    j["line"] = r.line;
    j["column"] = r.column;
    j["context"] = r.context;
    j["kind"] = r.kind;
}

void to_json(ordered_json& j, const MCPEnhancedReferencesResult& r) {
    j = ordered_json::object();
    j["success"] = r.success;
    j["references"] = ordered_json::array();
    for (const auto& x : r.references) j["references"].push_back(x);
    // Taken from the record, so it need not equal the length of references.
    j["total_count"] = r.total_count;
    j["lsp_used"] = r.lsp_used;
    j["message"] = r.message;
}

void to_json(ordered_json& j, const MCPLSPStatusResult& r) {
    j = ordered_json::object();
    j["available_languages"] = r.available_languages;
    j["connected_languages"] = r.connected_languages;
    // An empty map would leave this key out if only the loop wrote it, and the decoder requires an
    // object here. The empty case therefore reads "status_details": {}.
    j["status_details"] = ordered_json::object();
    for (const auto& [k, v] : r.status_details) j["status_details"][k] = v;
}

// The first five keys are written for each reference. The seven about the containing symbol and
// hover_info appear one by one as they are set, so elements of the same list can differ in their
// keys.
void to_json(ordered_json& j, const MCPReferencingSymbolInfo& r) {
    j = ordered_json::object();
    j["file"] = r.file;
    j["line"] = r.line;
    j["column"] = r.column;
    j["context"] = r.context;
    j["reference_kind"] = r.reference_kind;
    putOptional(j, "containing_symbol_name", r.containing_symbol_name);
    putOptional(j, "containing_symbol_kind", r.containing_symbol_kind);
    putOptional(j, "containing_symbol_line", r.containing_symbol_line);
    putOptional(j, "containing_symbol_end_line", r.containing_symbol_end_line);
    putOptional(j, "containing_symbol_signature", r.containing_symbol_signature);
    putOptional(j, "containing_symbol_visibility", r.containing_symbol_visibility);
    putOptional(j, "containing_symbol_name_path", r.containing_symbol_name_path);
    putOptional(j, "hover_info", r.hover_info);
}

void to_json(ordered_json& j, const MCPReferencingSymbolsResult& r) {
    j = ordered_json::object();
    j["success"] = r.success;
    j["referencing_symbols"] = ordered_json::array();
    for (const auto& x : r.referencing_symbols) j["referencing_symbols"].push_back(x);
    j["total_count"] = r.total_count;
    j["message"] = r.message;
}

// ---- decoders ----

MCPCreateFileResult MCPCreateFileResult::fromJson(const ordered_json& j) {
    // The braces fill the fields by position, so the order here must follow the declaration of the
    // record. Two swapped strings, such as path and message, would compile and be mixed up
    // silently. Braced values are evaluated left to right, so with several bad keys the first one
    // listed is reported. This holds for the other decoders written this way.
    requireRecord(j);
    return {reqBool(j, "success"), reqString(j, "path"), reqString(j, "message")};
}

MCPReplaceContentResult MCPReplaceContentResult::fromJson(const ordered_json& j) {
    requireRecord(j);
    return {reqBool(j, "success"), reqInt(j, "replacements_made"), reqString(j, "message")};
}

MCPReplaceSymbolResult MCPReplaceSymbolResult::fromJson(const ordered_json& j) {
    requireRecord(j);
    return {reqBool(j, "success"), reqString(j, "symbol_name"), reqString(j, "file"), reqString(j, "message")};
}

MCPInsertSymbolResult MCPInsertSymbolResult::fromJson(const ordered_json& j) {
    requireRecord(j);
    return {reqBool(j, "success"), reqString(j, "symbol_name"), reqString(j, "file"), reqInt(j, "inserted_at_line"),
            reqString(j, "message")};
}

MCPRenameSymbolResult MCPRenameSymbolResult::fromJson(const ordered_json& j) {
    requireRecord(j);
    return {reqBool(j, "success"),
            reqString(j, "old_name"),
            reqString(j, "new_name"),
            reqStringArray(j, "files_modified"),
            reqInt(j, "occurrences_replaced"),
            reqString(j, "message")};
}

MemoryInfo MemoryInfo::fromJson(const ordered_json& j) {
    requireRecord(j);
    return {reqString(j, "name"), reqString(j, "created"), reqString(j, "modified"), reqInt(j, "size_bytes")};
}

// count is read as given and not checked against the number of memories decoded.
MCPListMemoriesResult MCPListMemoriesResult::fromJson(const ordered_json& j) {
    requireRecord(j);
    return {reqRecords<MemoryInfo>(j, "memories"), reqInt(j, "count")};
}

MCPReadMemoryResult MCPReadMemoryResult::fromJson(const ordered_json& j) {
    requireRecord(j);
    return {reqString(j, "name"), reqString(j, "content"), reqString(j, "created"), reqString(j, "modified")};
}

MCPWriteMemoryResult MCPWriteMemoryResult::fromJson(const ordered_json& j) {
    requireRecord(j);
    return {reqBool(j, "success"), reqString(j, "name"), reqString(j, "message")};
}

MCPDeleteMemoryResult MCPDeleteMemoryResult::fromJson(const ordered_json& j) {
    requireRecord(j);
    return {reqBool(j, "success"), reqString(j, "name"), reqString(j, "message")};
}

MCPEditMemoryResult MCPEditMemoryResult::fromJson(const ordered_json& j) {
    requireRecord(j);
    return {reqBool(j, "success"), reqString(j, "name"), reqInt(j, "replacements_made"), reqString(j, "message")};
}

// Takes the text as it stands: characters replaced on encoding stay replaced, so file may not name
// the file on disk exactly.
MCPPatternMatch MCPPatternMatch::fromJson(const ordered_json& j) {
    requireRecord(j);
    return {reqString(j, "file"), reqInt(j, "line"), reqString(j, "content"), reqStringArray(j, "context_before"),
            reqStringArray(j, "context_after")};
}

MCPPatternSearchResult MCPPatternSearchResult::fromJson(const ordered_json& j) {
    requireRecord(j);
    MCPPatternSearchResult r;
    const ordered_json& m = need(j, "matches");
    if (!m.is_object()) wrongType("matches", "an object");
    // The keys are file names and so cannot be checked against a fixed set; only the shape of each
    // value is. An empty array is accepted and keeps its file in the result with no matches.
    for (const auto& [file, list] : m.items()) {
        if (!list.is_array()) wrongType("matches", "arrays of matches");
        std::vector<MCPPatternMatch> items;
        for (const auto& e : list) items.push_back(MCPPatternMatch::fromJson(e));
        r.matches[file] = std::move(items);
    }
    r.total_matches = reqInt(j, "total_matches");
    r.files_searched = reqInt(j, "files_searched");
    // An absent key leaves the optional unset, while an empty array sets it to an empty list, so
    // both forms written by the encoder survive the trip back.
    if (find(j, "skipped_files")) r.skipped_files = reqRecords<MCPSkippedFile>(j, "skipped_files");
    return r;
}

MCPSkippedFile MCPSkippedFile::fromJson(const ordered_json& j) {
    requireRecord(j);
    return {reqString(j, "file"), reqString(j, "reason")};
}

// exit_code goes through reqInt32 while duration_ms uses the general integer reader, matching the
// different widths the two are read with. stderr is read as optional because the encoder may omit
// it.
MCPShellCommandResult MCPShellCommandResult::fromJson(const ordered_json& j) {
    requireRecord(j);
    return {reqBool(j, "success"),  reqInt32(j, "exit_code"), reqString(j, "stdout"),
            optString(j, "stderr"), reqString(j, "command"),  reqInt(j, "duration_ms")};
}

ProjectInfo ProjectInfo::fromJson(const ordered_json& j) {
    requireRecord(j);
    return {reqString(j, "name"),        reqString(j, "path"),         reqInt(j, "indexed_files"),
            reqInt(j, "indexed_chunks"), optString(j, "last_indexed"), reqBool(j, "is_active")};
}

SettingsInfo SettingsInfo::fromJson(const ordered_json& j) {
    requireRecord(j);
    return {reqString(j, "ollama_host"), reqString(j, "qdrant_host"), reqString(j, "embedding_model"),
            reqInt(j, "server_port")};
}

MCPConfigResult MCPConfigResult::fromJson(const ordered_json& j) {
    requireRecord(j);
    MCPConfigResult r;
    // Only absence is tolerated. An active_project that is there but lacks one of its required
    // keys fails the whole decode and is not treated as no project.
    if (const auto* a = find(j, "active_project")) r.active_project = ProjectInfo::fromJson(*a);
    r.available_projects = reqRecords<ProjectInfo>(j, "available_projects");
    r.available_tools = reqStringArray(j, "available_tools");
    r.active_modes = reqStringArray(j, "active_modes");
    r.settings = SettingsInfo::fromJson(need(j, "settings"));
    return r;
}

MCPSwitchModesResult MCPSwitchModesResult::fromJson(const ordered_json& j) {
    requireRecord(j);
    return {reqBool(j, "success"), reqStringArray(j, "active_modes"), reqString(j, "message")};
}

// project_name and project_path are neighbouring strings, so their order here is worth checking
// whenever the record changes.
MCPActivateProjectResult MCPActivateProjectResult::fromJson(const ordered_json& j) {
    requireRecord(j);
    return {reqBool(j, "success"), reqString(j, "project_name"), reqString(j, "project_path"), reqString(j, "message")};
}

MCPOnboardingCheckResult MCPOnboardingCheckResult::fromJson(const ordered_json& j) {
    requireRecord(j);
    return {reqBool(j, "performed"), reqString(j, "project_path"), optString(j, "onboarding_file"),
            reqString(j, "message")};
}

MCPOnboardingResult MCPOnboardingResult::fromJson(const ordered_json& j) {
    requireRecord(j);
    return {reqBool(j, "success"), reqString(j, "instructions"), reqStringArray(j, "suggested_memories"),
            optString(j, "project_type")};
}

// The optional readers mirror the keys the encoder may leave out; read as required, a location
// with only a start would be refused.
MCPLocationResult MCPLocationResult::fromJson(const ordered_json& j) {
    requireRecord(j);
    return {reqString(j, "file"),  reqInt(j, "line"),       reqInt(j, "column"),
            optInt(j, "end_line"), optInt(j, "end_column"), optString(j, "preview")};
}

MCPDefinitionResult MCPDefinitionResult::fromJson(const ordered_json& j) {
    requireRecord(j);
    return {reqBool(j, "success"), reqRecords<MCPLocationResult>(j, "definitions"), reqBool(j, "fallback_used"),
            reqString(j, "message")};
}

MCPTypeInfoResult MCPTypeInfoResult::fromJson(const ordered_json& j) {
    requireRecord(j);
    return {reqBool(j, "success"),       optString(j, "type_signature"), optString(j, "documentation"),
            optString(j, "symbol_kind"), optString(j, "language"),       reqString(j, "message")};
}

MCPReferenceLocationResult MCPReferenceLocationResult::fromJson(const ordered_json& j) {
    requireRecord(j);
    return {reqString(j, "file"), reqInt(j, "line"), reqInt(j, "column"), reqString(j, "context"),
            reqString(j, "kind")};
}

MCPEnhancedReferencesResult MCPEnhancedReferencesResult::fromJson(const ordered_json& j) {
    requireRecord(j);
    return {reqBool(j, "success"), reqRecords<MCPReferenceLocationResult>(j, "references"), reqInt(j, "total_count"),
            reqBool(j, "lsp_used"), reqString(j, "message")};
}

MCPLSPStatusResult MCPLSPStatusResult::fromJson(const ordered_json& j) {
    requireRecord(j);
    MCPLSPStatusResult r;
    r.available_languages = reqStringArray(j, "available_languages");
    r.connected_languages = reqStringArray(j, "connected_languages");
    const ordered_json& d = need(j, "status_details");
    if (!d.is_object()) wrongType("status_details", "an object");
    // Each value must be a string. The name passed to asString is that of the whole map, so an
    // error points to status_details and not to the entry at fault.
    for (const auto& [k, v] : d.items()) r.status_details[k] = asString(v, "status_details");
    return r;
}

// Assigns by field name, so the order of statements need not follow the declaration. In exchange,
// a field forgotten here would keep its default without any error, so a new field must be added by
// hand.
MCPReferencingSymbolInfo MCPReferencingSymbolInfo::fromJson(const ordered_json& j) {
    requireRecord(j);
    MCPReferencingSymbolInfo r;
    r.file = reqString(j, "file");
    r.line = reqInt(j, "line");
    r.column = reqInt(j, "column");
    r.context = reqString(j, "context");
    r.reference_kind = reqString(j, "reference_kind");
    r.containing_symbol_name = optString(j, "containing_symbol_name");
    r.containing_symbol_kind = optString(j, "containing_symbol_kind");
    r.containing_symbol_line = optInt(j, "containing_symbol_line");
    r.containing_symbol_end_line = optInt(j, "containing_symbol_end_line");
    r.containing_symbol_signature = optString(j, "containing_symbol_signature");
    r.containing_symbol_visibility = optString(j, "containing_symbol_visibility");
    r.containing_symbol_name_path = optString(j, "containing_symbol_name_path");
    r.hover_info = optString(j, "hover_info");
    return r;
}

// One malformed element makes the whole result fail, because the list is decoded by reqRecords;
// total_count is again accepted without comparing it to the list.
MCPReferencingSymbolsResult MCPReferencingSymbolsResult::fromJson(const ordered_json& j) {
    requireRecord(j);
    return {reqBool(j, "success"), reqRecords<MCPReferencingSymbolInfo>(j, "referencing_symbols"),
            reqInt(j, "total_count"), reqString(j, "message")};
}

}  // namespace vq
