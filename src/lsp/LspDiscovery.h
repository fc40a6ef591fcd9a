#pragma once
// Where language servers and Node.js live on this machine. Every lookup is synchronous, raises
// nothing and keeps no state: a missing, unreadable or non-executable candidate is not found.

#include <optional>
#include <string>
#include <vector>

namespace vq {

// The path "/usr/bin/which" prints for a command name, or nothing.
std::optional<std::string> whichExecutable(const std::string& name);

// A Node.js executable: fixed places, then the newest nvm install, then the newest fnm install.
std::optional<std::string> findNodeExecutable();

bool isNpxAvailable();

// The "bin" folders of the node versions nvm installed, nvm's current/bin first when present.
std::vector<std::string> nvmBinDirectories();

// The first executable file below folder (every level, hidden entries too) named one of names.
std::optional<std::string> findInstalledExecutable(const std::string& folder, const std::vector<std::string>& names);

}  // namespace vq
