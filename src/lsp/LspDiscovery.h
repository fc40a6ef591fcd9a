#pragma once
// Where language servers and Node.js live on this machine. Every lookup is synchronous, raises
// nothing and keeps no state: a missing, unreadable or non-executable candidate is not found.

#include <optional>
#include <string>
#include <vector>

#include "core/model/SemanticSymbol.h"

namespace vq {

// ~/.velquarion/lsp-servers: one folder per language (its raw value) for release installs.
std::string lspInstallDirectory();

// The path "/usr/bin/which" prints for a command name, or nothing.
std::optional<std::string> whichExecutable(const std::string& name);

// A Node.js executable: fixed places, then the newest nvm install, then the newest fnm install.
std::optional<std::string> findNodeExecutable();

bool isNpxAvailable();

// The "bin" folders of the node versions nvm installed, nvm's current/bin first when present.
std::vector<std::string> nvmBinDirectories();

// The first executable file below folder (every level, hidden entries too) named one of names.
std::optional<std::string> findInstalledExecutable(const std::string& folder, const std::vector<std::string>& names);


// Executable names looked for in a language's install folder. The pyright command-line
// checker ("pyright") is not a language server and is never among them.
std::vector<std::string> installedExecutableNames(ProgrammingLanguage language);

std::optional<std::string> findTypeScriptServer();
std::optional<std::string> findPythonServer();
std::optional<std::string> findKotlinServer();

// The executable to start for a language (a path, or "npx"), or nothing.
std::optional<std::string> resolveServerExecutable(ProgrammingLanguage language, const std::string& defaultExecutable);

// The language of a file by its lower-cased extension ("pyw" counts as python).
ProgrammingLanguage languageForFile(const std::string& path);
// The extensions whose files a language's workspace indexing opens.
std::vector<std::string> languageFileExtensions(ProgrammingLanguage language);

}  // namespace vq
