/*
 * Holds the data that tools hand back, as plain structs with public fields, and declares for each
 * a conversion in both directions: a free to_json that writes it and a static fromJson that builds
 * it again. Small records such as MemoryInfo, ProjectInfo and MCPLocationResult nest inside larger
 * ones, so an outer record's JSON contains theirs. The structs enforce nothing between their
 * fields: counts, flags and messages are whatever the producer sets. Declaration order is part of
 * the output format, so moving, renaming or adding a field changes what agents receive.
 */
#pragma once
// The result records of the editing, memory, pattern, shell, configuration, onboarding and
// language-server tools, as agents receive them. Same rules as the search records: JSON keys are
// the field names in field order, an absent optional is left out (never null), everything else is
// always written. Each record also reads back from that form (fromJson): required keys must be
// present with the right type, optional ones may be missing or null, unknown keys are ignored;
// any failure is a DecodingError naming the key.
//
// Plain values: build and read them on any thread.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/model/JsonFields.h"

namespace vq {

using ordered_json = nlohmann::ordered_json;

// ---- file and symbol editing ----
struct MCPCreateFileResult {
    // Starts out true, so code that reports a failure through this record must clear it. The
    // initial value serves only records built in C++; when reading JSON the key is still required
    // and its absence is an error.
    bool success = true;
    std::string path;
    std::string message;
    static MCPCreateFileResult fromJson(const ordered_json& j);
};

struct MCPReplaceContentResult {
    // Starts out false, the opposite of MCPCreateFileResult: a producer has to set it once the
    // replacement is done. Check the initial value of each record before relying on it, since the
    // two kinds are mixed in this header.
    bool success = false;
    std::int64_t replacements_made = 0;
    std::string message;
    static MCPReplaceContentResult fromJson(const ordered_json& j);
};

struct MCPReplaceSymbolResult {
    bool success = true;
    std::string symbol_name;
    std::string file;
    std::string message;
    static MCPReplaceSymbolResult fromJson(const ordered_json& j);
};

struct MCPInsertSymbolResult {
    bool success = true;
    std::string symbol_name;
    std::string file;
    std::int64_t inserted_at_line = 0;
    std::string message;
    static MCPInsertSymbolResult fromJson(const ordered_json& j);
};

struct MCPRenameSymbolResult {
    bool success = true;
    std::string old_name;
    std::string new_name;
    // Not optional, so an empty list is still written, as [], and the key must be there when
    // reading back.
    std::vector<std::string> files_modified;
    std::int64_t occurrences_replaced = 0;
    std::string message;
    static MCPRenameSymbolResult fromJson(const ordered_json& j);
};

// ---- memories ----
struct MemoryInfo {
    std::string name;
    std::string created;
    std::string modified;
    std::int64_t size_bytes = 0;
    static MemoryInfo fromJson(const ordered_json& j);
};

struct MCPListMemoriesResult {
    std::vector<MemoryInfo> memories;
    // Not derived from the list: whoever fills memories must set this as well, or the two will
    // disagree in the output.
    std::int64_t count = 0;
    static MCPListMemoriesResult fromJson(const ordered_json& j);
};

struct MCPReadMemoryResult {
    // This record has no success key, unlike the write, delete and edit results, so it has no flag
    // with which to report a failed read.
    std::string name;
    std::string content;
    std::string created;
    std::string modified;
    static MCPReadMemoryResult fromJson(const ordered_json& j);
};

struct MCPWriteMemoryResult {
    bool success = true;
    std::string name;
    std::string message;
    static MCPWriteMemoryResult fromJson(const ordered_json& j);
};

struct MCPDeleteMemoryResult {
    bool success = true;
    std::string name;
    std::string message;
    static MCPDeleteMemoryResult fromJson(const ordered_json& j);
};

struct MCPEditMemoryResult {
    // False until set, whereas the write and delete results start out true.
    bool success = false;
    std::string name;
    std::int64_t replacements_made = 0;
    std::string message;
    static MCPEditMemoryResult fromJson(const ordered_json& j);
};

// ---- pattern search ----
struct MCPPatternMatch {
    std::string file;
    std::int64_t line = 0;
    std::string content;
    // Both context lists are written even when empty, as for a match with no lines around it.
    std::vector<std::string> context_before;
    std::vector<std::string> context_after;
    static MCPPatternMatch fromJson(const ordered_json& j);
};

// A file the search did not look through to its end, and why (the reason says where it stopped).
struct MCPSkippedFile {
    std::string file;
    std::string reason;
    static MCPSkippedFile fromJson(const ordered_json& j);
};

// File names and texts that are not UTF-8 are written with U+FFFD in place of each ill-formed
// sequence, so this record always encodes; two names that become the same key share one list.
struct MCPPatternSearchResult {
    // A std::map keeps its keys in byte order, so files come out sorted by name and not in the
    // order they were searched. Replacing ill-formed bytes can merge keys: the names "a\xFF.txt"
    // and "a\xFE.txt" both become "a", U+FFFD, ".txt", and their matches end up in one list.
    std::map<std::string, std::vector<MCPPatternMatch>> matches;
    std::int64_t total_matches = 0;
    std::int64_t files_searched = 0;
    // Leave it unset when nothing was skipped; an empty list that is set counts as present and
    // would not be left out.
    std::optional<std::vector<MCPSkippedFile>> skipped_files;  // only when a file was skipped
    static MCPPatternSearchResult fromJson(const ordered_json& j);
};

// ---- shell ----
struct MCPShellCommandResult {
    bool success = false;
    // An untouched record holds 0 here together with success == false, so a zero exit code alone
    // does not show that the command ran.
    std::int32_t exit_code = 0;
    // The C standard makes stdout and stderr macros of <cstdio>, so these two fields can't simply
    // take the names of their keys. They are the exceptions to the rule that key and field name
    // agree.
    std::string stdout_text;                 // JSON key "stdout"
    // Unset and empty are different results: unset drops the key, while an empty string is written
    // as "".
    std::optional<std::string> stderr_text;  // JSON key "stderr"
    std::string command;
    std::int64_t duration_ms = 0;
    static MCPShellCommandResult fromJson(const ordered_json& j);
};

// ---- modes and configuration ----
struct ProjectInfo {
    std::string name;
    std::string path;
    std::int64_t indexed_files = 0;
    std::int64_t indexed_chunks = 0;
    // Unset drops the key, so a reader must be ready for a project without it; the two counts
    // above are written even when they are 0.
    std::optional<std::string> last_indexed;
    bool is_active = false;
    static ProjectInfo fromJson(const ordered_json& j);
};

struct SettingsInfo {
    std::string ollama_host;
    std::string qdrant_host;
    std::string embedding_model;
    std::int64_t server_port = 0;
    static SettingsInfo fromJson(const ordered_json& j);
};

struct MCPConfigResult {
    // std::optional needs the complete type, so ProjectInfo has to stay defined above this struct.
    // When unset, the active_project key is missing altogether, while available_projects is still
    // written as [] if it is empty.
    std::optional<ProjectInfo> active_project;
    std::vector<ProjectInfo> available_projects;
    std::vector<std::string> available_tools;
    std::vector<std::string> active_modes;
    // Held by value and not optional, so the settings object is always written, with empty strings
    // and port 0 for whatever was not filled in.
    SettingsInfo settings;
    static MCPConfigResult fromJson(const ordered_json& j);
};

struct MCPSwitchModesResult {
    bool success = false;
    std::vector<std::string> active_modes;
    std::string message;
    static MCPSwitchModesResult fromJson(const ordered_json& j);
};

struct MCPActivateProjectResult {
    // Name and path below are not optional: a result that leaves them unfilled still carries both
    // keys, as empty strings.
    bool success = false;
    std::string project_name;
    std::string project_path;
    std::string message;
    static MCPActivateProjectResult fromJson(const ordered_json& j);
};

// ---- onboarding ----
struct MCPOnboardingCheckResult {
    // This flag takes the place of a success key, which this record doesn't have.
    bool performed = false;
    std::string project_path;
    std::optional<std::string> onboarding_file;
    std::string message;
    static MCPOnboardingCheckResult fromJson(const ordered_json& j);
};

struct MCPOnboardingResult {
    bool success = true;
    std::string instructions;
    std::vector<std::string> suggested_memories;
    std::optional<std::string> project_type;
    static MCPOnboardingResult fromJson(const ordered_json& j);
};

// ---- language-server tools ----
struct MCPLocationResult {
    std::string file;
    std::int64_t line = 0;
    std::int64_t column = 0;
    // The end position is two separate optionals, so the type allows one without the other; test
    // each before use.
    std::optional<std::int64_t> end_line;
    std::optional<std::int64_t> end_column;
    std::optional<std::string> preview;
    static MCPLocationResult fromJson(const ordered_json& j);
};

struct MCPDefinitionResult {
    bool success = false;
    std::vector<MCPLocationResult> definitions;
    bool fallback_used = false;
    std::string message;
    static MCPDefinitionResult fromJson(const ordered_json& j);
};

struct MCPTypeInfoResult {
    bool success = false;
    // Only success and message are sure to be in the JSON; the four optionals are each left out on
    // their own when unset.
    std::optional<std::string> type_signature;
    std::optional<std::string> documentation;
    std::optional<std::string> symbol_kind;
    std::optional<std::string> language;
    std::string message;
    static MCPTypeInfoResult fromJson(const ordered_json& j);
};

struct MCPReferenceLocationResult {
    std::string file;
    std::int64_t line = 0;
    std::int64_t column = 0;
    std::string context;
    std::string kind;
    static MCPReferenceLocationResult fromJson(const ordered_json& j);
};

struct MCPEnhancedReferencesResult {
    bool success = false;
    std::vector<MCPReferenceLocationResult> references;
    // Set separately from references; nothing here keeps it equal to the length of the list.
    std::int64_t total_count = 0;
    bool lsp_used = false;
    std::string message;
    static MCPEnhancedReferencesResult fromJson(const ordered_json& j);
};

struct MCPLSPStatusResult {
    std::vector<std::string> available_languages;
    std::vector<std::string> connected_languages;
    // Becomes a JSON object whose keys are in sorted order, whatever order they were inserted in.
    std::map<std::string, std::string> status_details;
    static MCPLSPStatusResult fromJson(const ordered_json& j);
};

struct MCPReferencingSymbolInfo {
    std::string file;
    std::int64_t line = 0;
    std::int64_t column = 0;
    std::string context;
    std::string reference_kind;
    // From here on everything is optional, so a reference with no containing symbol is written
    // with just the five keys above. Each field is tested separately, so a name may be present
    // without, say, a signature.
    std::optional<std::string> containing_symbol_name;
    std::optional<std::string> containing_symbol_kind;
    std::optional<std::int64_t> containing_symbol_line;
    std::optional<std::int64_t> containing_symbol_end_line;
    std::optional<std::string> containing_symbol_signature;
    std::optional<std::string> containing_symbol_visibility;
    std::optional<std::string> containing_symbol_name_path;
    std::optional<std::string> hover_info;
    static MCPReferencingSymbolInfo fromJson(const ordered_json& j);
};

struct MCPReferencingSymbolsResult {
    bool success = false;
    std::vector<MCPReferencingSymbolInfo> referencing_symbols;
    std::int64_t total_count = 0;
    std::string message;
    static MCPReferencingSymbolsResult fromJson(const ordered_json& j);
};

// These overloads must stay in the same namespace as the records: nlohmann finds them by
// argument-dependent lookup, also for the elements of vectors and maps. They take ordered_json,
// which keeps keys in insertion order; plain nlohmann::json sorts its keys and does not match
// these signatures. No from_json counterpart is declared here, so reading goes through
// T::fromJson.
void to_json(ordered_json& j, const MCPCreateFileResult& r);
void to_json(ordered_json& j, const MCPReplaceContentResult& r);
void to_json(ordered_json& j, const MCPReplaceSymbolResult& r);
void to_json(ordered_json& j, const MCPInsertSymbolResult& r);
void to_json(ordered_json& j, const MCPRenameSymbolResult& r);
void to_json(ordered_json& j, const MemoryInfo& r);
void to_json(ordered_json& j, const MCPListMemoriesResult& r);
void to_json(ordered_json& j, const MCPReadMemoryResult& r);
void to_json(ordered_json& j, const MCPWriteMemoryResult& r);
void to_json(ordered_json& j, const MCPDeleteMemoryResult& r);
void to_json(ordered_json& j, const MCPEditMemoryResult& r);
void to_json(ordered_json& j, const MCPPatternMatch& r);
void to_json(ordered_json& j, const MCPSkippedFile& r);
void to_json(ordered_json& j, const MCPPatternSearchResult& r);
void to_json(ordered_json& j, const MCPShellCommandResult& r);
void to_json(ordered_json& j, const ProjectInfo& r);
void to_json(ordered_json& j, const SettingsInfo& r);
void to_json(ordered_json& j, const MCPConfigResult& r);
void to_json(ordered_json& j, const MCPSwitchModesResult& r);
void to_json(ordered_json& j, const MCPActivateProjectResult& r);
void to_json(ordered_json& j, const MCPOnboardingCheckResult& r);
void to_json(ordered_json& j, const MCPOnboardingResult& r);
void to_json(ordered_json& j, const MCPLocationResult& r);
void to_json(ordered_json& j, const MCPDefinitionResult& r);
void to_json(ordered_json& j, const MCPTypeInfoResult& r);
void to_json(ordered_json& j, const MCPReferenceLocationResult& r);
void to_json(ordered_json& j, const MCPEnhancedReferencesResult& r);
void to_json(ordered_json& j, const MCPLSPStatusResult& r);
void to_json(ordered_json& j, const MCPReferencingSymbolInfo& r);
void to_json(ordered_json& j, const MCPReferencingSymbolsResult& r);

}  // namespace vq
