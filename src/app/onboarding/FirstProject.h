#pragma once
// The first project of the first-run wizard: the recent git repositories it offers (one level
// below the usual code folders of the home folder), the folder a file-manager drop names
// (text/uri-list, local folders only), and the project record built for the chosen folder with its
// port. Plain C++. The scan and the drop check read the disk: run them on a worker.

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/model/Project.h"
#include "core/settings/AppSettings.h"

namespace vq::app::onboarding {

inline constexpr std::size_t kMaxRecentRepositories = 5;
// Searched in this order, each directly under the home folder.
inline constexpr std::string_view kScanRoots[] = {"Work", "Projects", "Developer", "dev", "code", "src", "repos"};

// Folders directly inside the scan roots that hold a ".git" entry (folder or file), are neither
// hidden nor symbolic links, and are not registered (`registeredPaths`): the five most recently
// modified, newest first; equal dates keep the order found, an unreadable date sorts last.
// Missing or unreadable roots and entries are skipped without a word.
std::vector<std::filesystem::path> scanRecentRepositories(const std::filesystem::path& home,
                                                          const std::set<std::string>& registeredPaths);

// The first item of a text/uri-list drop when it is a local file URL naming an existing folder
// (symbolic links followed): its path without a trailing slash. Anything else (another scheme,
// another host, a file, a missing path, an empty list) gives nothing.
std::optional<std::string> droppedFolder(std::string_view uriList);

// The project's name: the last component of its path.
std::string folderName(std::string_view path);

// The port for a new project at `path`: the one its path had before when no enabled project uses
// it, else the path's derived port when no enabled project uses that, else the first free
// bindable port of the range (asked twice). Nothing when the range is full.
std::optional<int> chooseProjectPort(const std::string& path, const AppSettings& settings);

// The record registered for the chosen folder: a new id and collection, enabled and marked
// running, the default exclude patterns, never indexed.
Project makeFirstProject(const std::string& path, int port);

}  // namespace vq::app::onboarding
