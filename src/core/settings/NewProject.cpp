/*
 * Turns a folder into a project record: the name and path are given, and the port comes from a
 * three-step search in which an enabled project's port is passed over.
 */
#include "core/settings/NewProject.h"

#include <algorithm>

#include "core/system/ProjectPath.h"
#include "core/text/UnicodeText.h"

namespace vq {

std::string projectNameFromFolder(std::string_view folderName) {
    std::string name(folderName);
    std::replace(name.begin(), name.end(), '_', '-');
    std::replace(name.begin(), name.end(), ' ', '-');
    return lowercased(name);
}

std::string projectNameForFolder(std::string_view path) { return projectNameFromFolder(ProjectPath::folderName(path)); }

std::string projectNameAsFolder(std::string_view path) { return ProjectPath::folderName(path); }

// History is keyed by the exact path string. If a path's remembered port is 3340 and an enabled
// project now uses 3340, the derived port is tried next.
std::optional<int> portForNewProject(const AppSettings& settings, const std::string& path) {
    if (const auto h = settings.portHistory.find(path);
        h != settings.portHistory.end() && !settings.isPortUsedByEnabledProject(h->second))
        return h->second;
    const int derived = Project::derivePort(path, settings.projects);
    if (!settings.isPortUsedByEnabledProject(derived)) return derived;
    return settings.allocatePort();
}

std::optional<Project> newProjectForFolder(const AppSettings& settings, const std::string& path,
                                           const std::string& name) {
    const auto port = portForNewProject(settings, path);
    // The port is settled before the record is made, so a failed search creates nothing.
    if (!port) return std::nullopt;
    return Project::create(name, path, *port);
}

}  // namespace vq
