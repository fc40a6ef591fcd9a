#pragma once
// Where the application's own files live. $HOME is read on every call (tests point it at a temp
// folder); without it, the password database's home of the current user.

#include <filesystem>

namespace vq {

std::filesystem::path homeDirectory();
// <home>/.velquarion
std::filesystem::path velquarionDirectory();

}  // namespace vq
