#pragma once
// The first project of the first-run wizard: the recent git repositories it offers (one level
// below the usual code folders of the home folder), the folder a file-manager drop names
// (text/uri-list, local folders only); the project itself is made by the add-project rule
// (newProjectForFolder). Plain C++. The scan and the drop check read the disk: run them on a worker.

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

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

}  // namespace vq::app::onboarding
