/*
 * Holds the edited name and path and derives port, validity and messages from them on demand. The
 * setters report whether a text changed, so a caller knows when to refresh. createProject()
 * repeats the validity check before building and leaves a refusal behind for bannerText().
 */
#include "app/addproject/AddProjectForm.h"

#include <algorithm>
#include <filesystem>

namespace vq::app {

bool AddProjectForm::setName(std::string name) {
    // Set before the equality check, so entering exactly the name the folder gave still counts as
    // typed and survives the next path change.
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
    // With the error_code overload a path that cannot be examined counts as missing instead of
    // throwing.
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
    // An untouched form gets no message, although isValid() is already false for it.
    if (path_.empty()) return std::nullopt;
    if (!somethingExistsAt(path_)) return std::string(kFolderMissingText);
    if (pathRegistered(settings_, path_)) return std::string(kFolderAlreadyAddedText);
    if (!suggestedPort()) return std::string(kNoFreePortText);
    return std::nullopt;
}

std::optional<std::string> AddProjectForm::bannerText() const {
    // A current problem with the folder hides an earlier refusal, which shows again once that
    // problem is gone.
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
    // Reached both when the form is invalid and when newProjectForFolder yields nothing.
    validationError_ = std::string(kFillAllFieldsText);
    return std::nullopt;
}

std::string portCardText(int port) { return "Port " + std::to_string(port); }

}  // namespace vq::app
