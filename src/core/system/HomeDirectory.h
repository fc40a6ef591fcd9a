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

// A path as people write it: "~/..." for one under the home folder, else unchanged.
std::string abbreviateHome(const std::filesystem::path& path);
// The other way: a leading "~" or "~/" becomes the home folder; anything else is unchanged.
std::filesystem::path expandHome(std::string_view path);

}  // namespace vq
