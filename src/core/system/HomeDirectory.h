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
// A path as the screens show it: a leading home folder becomes "~", only as a whole path component
// ("/home/ann/x" is "~/x"; "/home/anna/x" stays as it is for the home "/home/ann"). Anything else,
// the home folder "/" included, is left unchanged.
std::string abbreviateHome(std::string_view path, const std::filesystem::path& home = homeDirectory());
// The other way: a leading "~" or "~/" becomes the home folder; anything else is unchanged.
std::filesystem::path expandHome(std::string_view path);

}  // namespace vq
