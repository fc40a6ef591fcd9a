#include "app/addproject/AddProjectForm.h"

#include <algorithm>
#include <filesystem>

#include "core/text/UnicodeText.h"

namespace vq::app {

bool AddProjectForm::setName(std::string name) {
    nameTyped_ = !name.empty();
    if (name == name_) return false;
    name_ = std::move(name);
    return true;
}

bool AddProjectForm::setPath(std::string path) {
    if (path == path_) return false;
    path_ = std::move(path);
    if (!nameTyped_) name_ = projectNameForFolder(path_);
    return true;
}

std::optional<int> AddProjectForm::suggestedPort() const {
    if (path_.empty()) return std::nullopt;
    return portForNewProject(settings_, path_);
}

namespace {

bool somethingExistsAt(const std::string& path) {
    std::error_code ec;
    return std::filesystem::exists(path, ec);
}

bool pathRegistered(const AppSettings& settings, const std::string& path) {
    return std::any_of(settings.projects.begin(), settings.projects.end(),
                       [&](const Project& p) { return p.path == path; });
}

}  // namespace

bool AddProjectForm::isValid() const {
    return !name_.empty() && !path_.empty() && somethingExistsAt(path_) && !pathRegistered(settings_, path_) &&
           suggestedPort().has_value();
}

std::optional<std::string> AddProjectForm::validationMessage() const {
    if (path_.empty()) return std::nullopt;
    if (!somethingExistsAt(path_)) return std::string(kFolderMissingText);
    if (pathRegistered(settings_, path_)) return std::string(kFolderAlreadyAddedText);
    if (!suggestedPort()) return std::string(kNoFreePortText);
    return std::nullopt;
}

std::optional<std::string> AddProjectForm::bannerText() const {
    if (auto message = validationMessage()) return message;
    return validationError_;
}

bool AddProjectForm::chooseFolder(const std::string& folder) {
    const std::string before = name_;
    return setPath(folder) || name_ != before;
}

std::optional<Project> AddProjectForm::createProject() {
    validationError_.reset();
    if (isValid())
        if (auto project = newProjectForFolder(settings_, path_, name_)) return project;
    validationError_ = std::string(kFillAllFieldsText);
    return std::nullopt;
}

std::string projectNameFromFolder(std::string_view folderName) {
    std::string name(folderName);
    std::replace(name.begin(), name.end(), '_', '-');
    std::replace(name.begin(), name.end(), ' ', '-');
    return lowercased(name);
}

std::string projectNameForFolder(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    return projectNameFromFolder(std::filesystem::path(path).filename().string());
}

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
    if (!port) return std::nullopt;
    return Project::create(name, path, *port);
}

std::string portCardText(int port) { return "Port " + std::to_string(port); }

}  // namespace vq::app
