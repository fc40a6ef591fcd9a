#pragma once
// The rules of the add-project form, plain C++: the name and folder the user gives, the port the
// new project would get, whether the form may be confirmed and what explains why not, and the
// new Project it builds. The form judges against a copy of the settings taken when it opens; the
// project manager checks again when the project is added. Main thread (the port rules may bind a
// probe socket for a moment).

#include <optional>
#include <string>
#include <string_view>

#include "core/settings/AppSettings.h"
#include "core/settings/NewProject.h"

namespace vq::app {

inline constexpr std::string_view kFolderMissingText = "Selected folder does not exist";
inline constexpr std::string_view kFolderAlreadyAddedText = "This folder is already added as a project.";
inline constexpr std::string_view kNoFreePortText = "No available ports. Remove a project first.";
inline constexpr std::string_view kFillAllFieldsText = "Please fill in all fields correctly";
// The title of the operation state a refused add shows, wherever the add was made; the message is
// the refusal's description.
inline constexpr std::string_view kAddProjectFailedTitle = "Add Project Failed";

class AddProjectForm {
public:
    explicit AddProjectForm(AppSettings settings) : settings_(std::move(settings)) {}

    const std::string& name() const { return name_; }
    const std::string& path() const { return path_; }
    // Answer whether the text changed. The name follows the folder (projectNameForFolder) as the
    // path is typed or chosen, until the user types a name of their own; a name emptied by the user
    // stays empty until the path changes again.
    bool setName(std::string name);
    bool setPath(std::string path);
    // Set only by a createProject that was refused.
    const std::optional<std::string>& validationError() const { return validationError_; }

    // Each is worked out on every call from the current name and path (the folder may appear or
    // go meanwhile).
    std::optional<int> suggestedPort() const;
    bool isValid() const;
    std::optional<std::string> validationMessage() const;
    // What the form's banner shows: the validation message, else the refusal, else nothing.
    std::optional<std::string> bannerText() const;

    // A folder chosen in the picker: becomes the path, and gives the name when none was typed.
    // Answers whether the path or the name changed.
    bool chooseFolder(const std::string& folder);

    // The new project (random id, the typed name as it is, the suggested port, the built-in
    // exclude patterns), or nothing with validationError set.
    std::optional<Project> createProject();

private:
    AppSettings settings_;
    std::string name_;
    std::string path_;
    bool nameTyped_ = false;
    std::optional<std::string> validationError_;
};

// "Port 3333": the port in plain decimal.
std::string portCardText(int port);

}  // namespace vq::app
