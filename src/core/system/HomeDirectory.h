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
// `path` with a leading `home` written as "~", only where home is a whole leading component
// ("/home/ann/x" is "~/x", "/home/anna/x" stays whole). An empty or root home changes nothing.
std::string abbreviateHome(std::string_view path, std::string_view home);

}  // namespace vq
