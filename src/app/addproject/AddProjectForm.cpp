#include "app/addproject/AddProjectForm.h"

#include <algorithm>
#include <filesystem>

#include "core/text/UnicodeText.h"

namespace vq::app {

bool AddProjectForm::setName(std::string name) {
    if (name == name_) return false;
    name_ = std::move(name);
    return true;
}

bool AddProjectForm::setPath(std::string path) {
    if (path == path_) return false;
    path_ = std::move(path);
    return true;
}

std::optional<int> AddProjectForm::suggestedPort() const {
    if (path_.empty()) return std::nullopt;
    // The port this folder had when it was last registered, unless an enabled project holds it now.
    if (const auto h = settings_.portHistory.find(path_);
        h != settings_.portHistory.end() && !settings_.isPortUsedByEnabledProject(h->second))
        return h->second;
    const int derived = Project::derivePort(path_, settings_.projects);
    if (!settings_.isPortUsedByEnabledProject(derived)) return derived;
    return settings_.allocatePort();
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

void AddProjectForm::chooseFolder(const std::string& folder) {
    path_ = folder;
    if (name_.empty()) name_ = projectNameFromFolder(std::filesystem::path(folder).filename().string());
}

std::optional<Project> AddProjectForm::createProject() {
    validationError_.reset();
    const auto port = suggestedPort();
    if (isValid() && port) return Project::create(name_, path_, *port);
    validationError_ = std::string(kFillAllFieldsText);
    return std::nullopt;
}

std::string projectNameFromFolder(std::string_view folderName) {
    std::string name(folderName);
    std::replace(name.begin(), name.end(), '_', '-');
    std::replace(name.begin(), name.end(), ' ', '-');
    return lowercased(name);
}

std::string portCardText(int port) { return "Port " + std::to_string(port); }

}  // namespace vq::app
