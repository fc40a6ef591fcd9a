/*
 * Reports the configuration to an agent and keeps its chosen modes and active project. A call
 * takes its request parsed from JSON, locks the one mutex, and works on settings loaded afresh
 * plus the fields held in memory. The active path set by an activation is what the next
 * configuration report compares with the registered projects, and the modes set by a switch are
 * what it lists. Failed requests leave those fields as they were.
 */
#include "tools/ProjectManagement.h"

#include <algorithm>
#include <filesystem>

#include "core/settings/AppSettings.h"
#include "core/system/ProjectPath.h"
#include "core/text/Date.h"
#include "tools/ToolErrors.h"
#include "tools/ToolRequest.h"

namespace vq {
namespace fs = std::filesystem;

namespace {

// Reported when no project is registered, since there is then no first project to take a port
// from.
constexpr std::int64_t kDefaultServerPort = 3333;

// The slashes have to go first: for a path ending in a slash, filename() is empty. "/srv/app/" is
// meant to yield "app".
std::string lastComponent(const std::string& path) {
    const std::string trimmed = ProjectPath::withoutTrailingSlashes(path);
    return fs::path(trimmed).filename().string();
}

// The separator goes before each item but the first, so an empty list gives an empty string and
// {"a", "b"} gives "a, b".
std::string joined(const std::vector<std::string>& items) {
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) out += (i ? ", " : "") + items[i];
    return out;
}

}  // namespace

// Only a missing list is rejected here. Unknown mode names pass through and are sorted out by
// switchModes.
SwitchModesRequest SwitchModesRequest::fromJson(const nlohmann::json& args) {
    auto modes = toolargs::optStringList(args, "modes");
    if (!modes) throw ToolRequestError("Missing modes parameter");
    return {std::move(*modes)};
}

ActivateProjectRequest ActivateProjectRequest::fromJson(const nlohmann::json& args) {
    return {toolargs::reqString(args, "project", "Missing project parameter")};
}

// Built once on the first call and shared from then on, so the returned reference stays valid and
// reading it needs no lock.
const std::vector<std::string>& MCPProjectManagement::validModes() {
    static const std::vector<std::string> modes{"editing", "planning", "interactive", "one-shot", "read-only"};
    return modes;
}

const std::vector<std::string>& MCPProjectManagement::availableTools() {
    static const std::vector<std::string> tools{"search_codebase",
                                                "search_documents",
                                                "get_file_context",
                                                "index_status",
                                                "find_symbol",
                                                "get_symbol_tree",
                                                "find_references",
                                                "create_text_file",
                                                "replace_content",
                                                "replace_symbol_body",
                                                "insert_after_symbol",
                                                "insert_before_symbol",
                                                "rename_symbol",
                                                "find_definition",
                                                "get_type_info",
                                                "enhanced_find_references",
                                                "lsp_status",
                                                "find_referencing_symbols",
                                                "list_memories",
                                                "read_memory",
                                                "write_memory",
                                                "edit_memory",
                                                "delete_memory",
                                                "execute_shell_command",
                                                "get_current_config",
                                                "activate_project",
                                                "check_onboarding_performed",
                                                "onboarding",
                                                "manage_exclude_patterns"};
    return tools;
}

// The path is copied, not moved, into the first member because the second initialiser still reads
// the parameter.
MCPProjectManagement::MCPProjectManagement(std::string projectPath)
    : activeProjectPath_(projectPath), activeProjectName_(lastComponent(projectPath)) {}

// Holding the lock throughout keeps the active project and the modes in one report consistent with
// each other.
MCPConfigResult MCPProjectManagement::getCurrentConfig() {
    std::lock_guard lock(mutex_);
    const AppSettings settings = AppSettings::load();
    MCPConfigResult r;
    for (const auto& p : settings.projects) {
        ProjectInfo info;
        info.name = p.name;
        info.path = p.path;
        info.indexed_files = p.fileCount;
        info.indexed_chunks = p.chunkCount;
        if (p.lastIndexed) info.last_indexed = encodeISO8601Date(*p.lastIndexed);
        // Compared as plain strings, so another spelling of the same directory, such as one with a
        // trailing slash, does not count as active. After activating an unregistered directory no
        // entry is marked and active_project keeps its default.
        info.is_active = p.path == activeProjectPath_;
        // This copy has to come before the move below, which empties info.
        if (info.is_active) r.active_project = info;  // the last active one
        r.available_projects.push_back(std::move(info));
    }
    r.available_tools = availableTools();
    r.active_modes = activeModes_;
    r.settings.ollama_host = settings.ollamaHost;
    r.settings.qdrant_host = settings.qdrantHost;
    r.settings.embedding_model = settings.embeddingModel;
    // The first project's port, whichever project asks.
    r.settings.server_port = settings.projects.empty() ? kDefaultServerPort : settings.projects.front().port;
    return r;
}

// Unknown names are dropped silently as long as one valid name remains; order and duplicates are
// kept. {"planning", "foo", "planning"} becomes "planning, planning". The comparison is
// case-sensitive.
MCPSwitchModesResult MCPProjectManagement::switchModes(const SwitchModesRequest& request) {
    std::lock_guard lock(mutex_);
    std::vector<std::string> kept;
    const auto& valid = validModes();
    for (const auto& m : request.modes)
        if (std::find(valid.begin(), valid.end(), m) != valid.end()) kept.push_back(m);
    // Returns the modes still in force, so the caller sees that nothing changed.
    if (kept.empty()) return {false, activeModes_, "No valid modes provided. Valid modes: " + joined(valid)};
    activeModes_ = kept;
    return {true, kept, "Switched to modes: " + joined(kept)};
}

// Tries a registered name, then a registered path, then an existing path on disk. The text given
// is used as it stands in all three steps.
MCPActivateProjectResult MCPProjectManagement::activateProject(const ActivateProjectRequest& request) {
    std::lock_guard lock(mutex_);
    const AppSettings settings = AppSettings::load();
    // Points into the local settings, so it is valid only until this call returns; the members and
    // the result take copies.
    const Project* found = nullptr;
    for (const auto& p : settings.projects)
        if (!found && p.name == request.project) found = &p;
    // A separate pass, so that a name match anywhere in the list wins over a path match earlier in
    // it. Within each pass the first hit is kept.
    for (const auto& p : settings.projects)
        if (!found && p.path == request.project) found = &p;
    if (found) {
        activeProjectPath_ = found->path;
        activeProjectName_ = found->name;
        return {true, found->name, found->path, "Activated project: " + found->name};
    }
    std::error_code ec;
    // The operating system ends a path at the first NUL, so a string with one inside would be
    // tested as its shorter front part and then stored whole. The error_code overload makes a
    // failed lookup count as not found instead of throwing a filesystem error.
    if (!request.project.empty() && request.project.find('\0') == std::string::npos &&
        fs::exists(fs::path(request.project), ec)) {
        activeProjectPath_ = request.project;
        activeProjectName_ = lastComponent(request.project);
        return {true, activeProjectName_, request.project, "Activated new project directory: " + activeProjectName_};
    }
    throw MCPProjectError::projectNotFound(request.project);
}

}  // namespace vq
