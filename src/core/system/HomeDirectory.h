#pragma once
// Where the application's own files live. $HOME is read on every call (tests point it at a temp
// folder); without it, the password database's home of the current user.

#include <filesystem>
#include <string>
#include <string_view>

namespace vq {

std::filesystem::path homeDirectory();
// <home>/.velquarion
std::filesystem::path velquarionDirectory();

// A path as the screens show it: every occurrence of the home folder's path replaced by "~"
// (/home/ann/code/app shows as ~/code/app; a path outside the home folder is unchanged).
std::string abbreviateHome(std::string_view path, const std::filesystem::path& home = homeDirectory());

}  // namespace vq
