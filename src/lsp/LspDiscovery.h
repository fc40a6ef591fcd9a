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

// The command the npx fallback runs for a server's language ids: typescript-language-server for
// TypeScript and JavaScript, pyright-langserver for Python, else the first id ("unknown" for none).
std::string npxServerCommand(const std::vector<std::string>& languageIds);

// Whether `npx --no -- <command>` started in workingFolder finds the command installed: in
// node_modules/.bin of that folder or of a folder above it, or in the bin folder of the global npm
// prefix named by NPM_CONFIG_PREFIX. npx with --no never downloads, so anything else fails to start.
bool npxCanRun(const std::string& command, const std::string& workingFolder);

// pyright's npm package brings two programs: the checker "pyright", which is no language server,
// and "pyright-langserver" beside it. A path to the checker answers the server beside it when that
// is executable; any other path answers itself.
std::string languageServerBeside(const std::string& path);

// The "bin" folders of the node versions nvm installed, nvm's current/bin first when present.
std::vector<std::string> nvmBinDirectories();

// The first executable file below folder (every level, hidden entries too) named one of names.
std::optional<std::string> findInstalledExecutable(const std::string& folder, const std::vector<std::string>& names);

// Executable names looked for in a language's install folder. The pyright command-line
// checker ("pyright") is not a language server and is never among them.
std::vector<std::string> installedExecutableNames(ProgrammingLanguage language);

// The npx fallback ("npx") is answered only when npxCanRun finds the server for projectPath (the
// folder the server starts in; empty: the current folder).
std::optional<std::string> findTypeScriptServer(const std::string& projectPath = {});
std::optional<std::string> findPythonServer(const std::string& projectPath = {});
std::optional<std::string> findKotlinServer();

// The executable to start for a language (a path, or "npx"), or nothing.
std::optional<std::string> resolveServerExecutable(ProgrammingLanguage language, const std::string& defaultExecutable,
                                                   const std::string& projectPath = {});

// The language of a file by its lower-cased extension ("pyw" counts as python).
ProgrammingLanguage languageForFile(const std::string& path);
// The extensions whose files a language's workspace indexing opens.
std::vector<std::string> languageFileExtensions(ProgrammingLanguage language);

}  // namespace vq
