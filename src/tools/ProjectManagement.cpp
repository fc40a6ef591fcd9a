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

constexpr std::int64_t kDefaultServerPort = 3333;

std::string lastComponent(const std::string& path) {
    const std::string trimmed = ProjectPath::withoutTrailingSlashes(path);
    return fs::path(trimmed).filename().string();
}

std::string joined(const std::vector<std::string>& items) {
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) out += (i ? ", " : "") + items[i];
    return out;
}

}  // namespace

SwitchModesRequest SwitchModesRequest::fromJson(const nlohmann::json& args) {
    auto modes = toolargs::optStringList(args, "modes");
    if (!modes) throw ToolRequestError("Missing modes parameter");
    return {std::move(*modes)};
}

ActivateProjectRequest ActivateProjectRequest::fromJson(const nlohmann::json& args) {
    return {toolargs::reqString(args, "project", "Missing project parameter")};
}

const std::vector<std::string>& MCPProjectManagement::validModes() {
    static const std::vector<std::string> modes{"editing", "planning", "interactive", "one-shot", "read-only"};
    return modes;
}

MCPProjectManagement::MCPProjectManagement(std::string projectPath, std::vector<std::string> servedTools)
    : projectPath_(std::move(projectPath)),
      servedTools_(std::move(servedTools)),
      activeProjectPath_(projectPath_),
      activeProjectName_(lastComponent(projectPath_)) {}

void MCPProjectManagement::setServedTools(std::vector<std::string> tools) {
    std::lock_guard lock(mutex_);
    servedTools_ = std::move(tools);
}

MCPConfigResult MCPProjectManagement::getCurrentConfig() {
    std::lock_guard lock(mutex_);
    const AppSettings settings = AppSettings::load();
    MCPConfigResult r;
    std::optional<std::int64_t> ownPort;
    for (const auto& p : settings.projects) {
        ProjectInfo info;
        info.name = p.name;
        info.path = p.path;
        info.indexed_files = p.fileCount;
        info.indexed_chunks = p.chunkCount;
        if (p.lastIndexed) info.last_indexed = encodeISO8601Date(*p.lastIndexed);
        info.is_active = p.path == activeProjectPath_;
        if (info.is_active) r.active_project = info;
        if (!ownPort && p.path == projectPath_) ownPort = p.port;
        r.available_projects.push_back(std::move(info));
    }
    r.available_tools = servedTools_;
    r.active_modes = activeModes_;
    r.settings.ollama_host = settings.ollamaHost;
    r.settings.qdrant_host = settings.qdrantHost;
    r.settings.embedding_model = settings.embeddingModel;
    // This project's own port; a project missing from the settings reports the first one's.
    if (ownPort)
        r.settings.server_port = *ownPort;
    else
        r.settings.server_port = settings.projects.empty() ? kDefaultServerPort : settings.projects.front().port;
    return r;
}

MCPSwitchModesResult MCPProjectManagement::switchModes(const SwitchModesRequest& request) {
    std::lock_guard lock(mutex_);
    std::vector<std::string> kept;
    const auto& valid = validModes();
    for (const auto& m : request.modes)
        if (std::find(valid.begin(), valid.end(), m) != valid.end()) kept.push_back(m);
    if (kept.empty()) return {false, activeModes_, "No valid modes provided. Valid modes: " + joined(valid)};
    activeModes_ = kept;
    return {true, kept, "Switched to modes: " + joined(kept)};
}

MCPActivateProjectResult MCPProjectManagement::activateProject(const ActivateProjectRequest& request) {
    std::lock_guard lock(mutex_);
    const AppSettings settings = AppSettings::load();
    const Project* found = nullptr;
    for (const auto& p : settings.projects)
        if (!found && p.name == request.project) found = &p;
    for (const auto& p : settings.projects)
        if (!found && p.path == request.project) found = &p;
    if (found) {
        activeProjectPath_ = found->path;
        activeProjectName_ = found->name;
        return {true, found->name, found->path, "Activated project: " + found->name};
    }
    std::error_code ec;
    if (!request.project.empty() && request.project.find('\0') == std::string::npos &&
        fs::exists(fs::path(request.project), ec)) {
        activeProjectPath_ = request.project;
        activeProjectName_ = lastComponent(request.project);
        return {true, activeProjectName_, request.project, "Activated new project directory: " + activeProjectName_};
    }
    throw MCPProjectError::projectNotFound(request.project);
}

}  // namespace vq
