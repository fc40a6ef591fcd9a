/*
 * Finds the program to start for a language server by probing fixed paths, version-manager folders
 * and then the which command, and keeps the tables that tie languages to program names and file
 * extensions. resolveServerExecutable ties it together: the language's own install folder is
 * searched first, then the finder for that language, or a general search for the configured
 * default name. A finder takes the first hit, so the order of its candidates is its order of
 * preference. The word "npx" comes back instead of a path only after npxCanRun has found the
 * server's command.
 */
#include "lsp/LspDiscovery.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>

#include "core/system/HomeDirectory.h"
#include "core/system/Process.h"
#include "core/text/UnicodeText.h"
#include "lsp/LspUtil.h"

namespace vq {

namespace fs = std::filesystem;
using lsputil::homeFolder;
using lsputil::isExecutableFile;

// The name is passed as its own argument, with no shell in between, so it needs no quoting. A
// failed start, a non-zero exit, output that is not UTF-8 and blank output all give the same empty
// answer.
std::optional<std::string> whichExecutable(const std::string& name) {
    try {
        RunOptions options;
        options.process.argv = {"/usr/bin/which", name};
        auto r = runProcess(options);
        if (!r.status.success() || !isValidUtf8(r.out)) return std::nullopt;
        // The which program ends its line with a newline, which must not stay in a path that is
        // used later.
        std::string path = lsputil::trimWhitespace(r.out);
        if (path.empty()) return std::nullopt;
        return path;
    } catch (const std::exception&) {
        // A process that cannot be started counts as "not found", so callers simply move on to
        // their next candidate.
        return std::nullopt;
    }
}

std::optional<std::string> findNodeExecutable() {
    for (const char* p : {"/usr/local/bin/node", "/opt/homebrew/bin/node", "/usr/bin/node"}) {
        if (isExecutableFile(p)) return std::string(p);
    }
    const std::string home = homeFolder();
    const std::string nvm = home + "/.nvm/versions/node";
    if (auto v = lsputil::newestEntry(nvm)) {
        // Only the newest entry is tried. When it has no executable bin/node, older nvm versions
        // are not looked at and the search goes on with fnm.
        std::string candidate = nvm + "/" + *v + "/bin/node";
        if (isExecutableFile(candidate)) return candidate;
    }
    const std::string fnm = home + "/.local/share/fnm/node-versions";
    if (auto v = lsputil::newestEntry(fnm)) {
        // fnm keeps each version one level deeper than nvm, below "installation".
        std::string candidate = fnm + "/" + *v + "/installation/bin/node";
        if (isExecutableFile(candidate)) return candidate;
    }
    return std::nullopt;
}

// The two file checks come first because they are cheap; a process is started only when both miss.
bool isNpxAvailable() {
    if (isExecutableFile("/usr/local/bin/npx") || isExecutableFile("/opt/homebrew/bin/npx")) return true;
    return whichExecutable("npx").has_value();
}

// The order of the tests decides, not the order of the ids: {"python", "typescript"} gives
// typescript-language-server, {"go", "python"} gives pyright-langserver and {"go"} gives "go".
std::string npxServerCommand(const std::vector<std::string>& languageIds) {
    auto has = [&](const char* id) {
        return std::find(languageIds.begin(), languageIds.end(), id) != languageIds.end();
    };
    if (has("typescript") || has("javascript")) return "typescript-language-server";
    if (has("python")) return "pyright-langserver";
    return languageIds.empty() ? "unknown" : languageIds.front();
}

bool npxCanRun(const std::string& command, const std::string& workingFolder) {
    // Only a bare command name can be looked up in the bin folders below; a name with a slash
    // would point somewhere else once joined to them.
    if (command.empty() || command.find('/') != std::string::npos) return false;
    std::error_code ec;
    // The folder is made absolute so that the walk below can climb to the root; a relative "a/b"
    // would run out of parents after "a".
    fs::path folder = workingFolder.empty() ? fs::current_path(ec) : fs::absolute(workingFolder, ec);
    if (!ec) {
        // Climbs one folder at a time: /home/u/app tests /home/u/app, /home/u, /home and then /.
        for (fs::path dir = folder;; dir = dir.parent_path()) {
            if (isExecutableFile((dir / "node_modules" / ".bin" / command).string())) return true;
            // The root is its own parent, which ends the loop. The test stands after the probe so
            // that the root's node_modules is looked at too.
            if (dir == dir.parent_path() || dir.empty()) break;
        }
    }
    for (const char* name : {"NPM_CONFIG_PREFIX", "npm_config_prefix"}) {
        const char* prefix = std::getenv(name);
        // An empty prefix is skipped because joining it would give the relative path
        // "bin/<command>", which depends on the current folder.
        if (prefix && *prefix && isExecutableFile((fs::path(prefix) / "bin" / command).string())) return true;
    }
    return false;
}

// Only the exact file name "pyright" is replaced: /usr/local/bin/pyright becomes
// /usr/local/bin/pyright-langserver if that is executable, while a path ending in
// pyright-langserver comes back as it is.
std::string languageServerBeside(const std::string& path) {
    const fs::path p(path);
    if (p.filename() != "pyright") return path;
    const fs::path server = p.parent_path() / "pyright-langserver";
    return isExecutableFile(server.string()) ? server.string() : path;
}

std::vector<std::string> nvmBinDirectories() {
    const std::string home = homeFolder();
    const std::string root = home + "/.nvm/versions/node";
    std::vector<std::string> out;
    std::error_code ec;
    if (!fs::exists(root, ec)) return out;
    // The order of directory entries is unspecified, so the result is not sorted by version. An
    // iteration error ends the loop and keeps what was found so far.
    for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        std::string bin = root + "/" + it->path().filename().string() + "/bin";
        if (fs::exists(bin, ec)) out.push_back(bin);
    }
    const std::string current = home + "/.nvm/current/bin";
    // Put in front so that callers who take the first hit prefer the version nvm marks as current.
    if (fs::exists(current, ec)) out.insert(out.begin(), current);
    return out;
}

// The walk order decides between several matches, not the order of names: with both pylsp and
// pyright-langserver below the folder, the one met first is returned. An empty list of names ends
// the search before the disk is touched.
std::optional<std::string> findInstalledExecutable(const std::string& folder, const std::vector<std::string>& names) {
    if (names.empty()) return std::nullopt;
    std::error_code ec;
    // When the folder cannot be opened, ec is set and the loop does not run, which reads as "not
    // found".
    fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        const std::string leaf = it->path().filename().string();
        if (std::find(names.begin(), names.end(), leaf) != names.end() && isExecutableFile(it->path().string())) {
            return it->path().string();
        }
    }
    return std::nullopt;
}

}  // namespace vq

namespace vq {

std::string lspInstallDirectory() { return (velquarionDirectory() / "lsp-servers").string(); }

// An empty list means that the install folder can give no match by name, as for swift and unknown.
std::vector<std::string> installedExecutableNames(ProgrammingLanguage language) {
    switch (language) {
        case ProgrammingLanguage::typescript:
        case ProgrammingLanguage::javascript:
            return {"typescript-language-server"};
        case ProgrammingLanguage::python:
            return {"pylsp", "pyright-langserver"};
        case ProgrammingLanguage::go:
            return {"gopls"};
        case ProgrammingLanguage::rust:
            return {"rust-analyzer"};
        case ProgrammingLanguage::kotlin:
            return {"kotlin-language-server"};
        case ProgrammingLanguage::swift:
        case ProgrammingLanguage::unknown:
            return {};
    }
    return {};
}

namespace {

std::optional<std::string> firstExecutable(const std::vector<std::string>& candidates) {
    for (const auto& c : candidates) {
        if (lsputil::isExecutableFile(c)) return c;
    }
    return std::nullopt;
}

}  // namespace

// Tries the fixed places, then the nvm folders, then which, and npx last. The project path matters
// only for npx, whose local node_modules lookup depends on the folder it starts in.
std::optional<std::string> findTypeScriptServer(const std::string& projectPath) {
    const std::string home = lsputil::homeFolder();
    const std::string name = "typescript-language-server";
    std::vector<std::string> candidates{"/usr/local/bin/" + name, "/opt/homebrew/bin/" + name,
                                        home + "/.npm-global/bin/" + name, home + "/node_modules/.bin/" + name,
                                        "/usr/bin/" + name};
    for (const auto& dir : nvmBinDirectories()) candidates.push_back(dir + "/" + name);
    if (auto p = firstExecutable(candidates)) return p;
    if (auto p = whichExecutable(name)) return p;
    // Both tests are needed: one shows that npx itself exists, the other that it would find the
    // server installed.
    if (isNpxAvailable() && npxCanRun(name, projectPath)) return std::string("npx");
    return std::nullopt;
}

// pylsp is looked for everywhere, through which as well, before pyright-langserver is considered.
// A pylsp known only to which therefore wins over /usr/local/bin/pyright-langserver.
std::optional<std::string> findPythonServer(const std::string& projectPath) {
    const std::string home = lsputil::homeFolder();
    if (auto p = firstExecutable({"/usr/local/bin/pylsp", "/opt/homebrew/bin/pylsp", home + "/.local/bin/pylsp"}))
        return p;
    if (auto p = whichExecutable("pylsp")) return p;
    if (auto p = firstExecutable({"/usr/local/bin/pyright-langserver", "/opt/homebrew/bin/pyright-langserver",
                                  home + "/.local/bin/pyright-langserver"})) {
        return p;
    }
    if (auto p = whichExecutable("pyright-langserver")) return p;
    if (isNpxAvailable() && npxCanRun("pyright-langserver", projectPath)) return std::string("npx");
    return std::nullopt;
}

// Has no npx step, so the answer is a path or nothing.
std::optional<std::string> findKotlinServer() {
    const std::string home = lsputil::homeFolder();
    const std::string name = "kotlin-language-server";
    if (auto p = firstExecutable({"/opt/homebrew/bin/" + name, "/usr/local/bin/" + name,
                                  home + "/.sdkman/candidates/kotlin-language-server/current/bin/" + name,
                                  home + "/.local/bin/" + name, "/usr/bin/" + name})) {
        return p;
    }
    return whichExecutable(name);
}

std::optional<std::string> resolveServerExecutable(ProgrammingLanguage language, const std::string& defaultExecutable,
                                                   const std::string& projectPath) {
    const std::string folder = lspInstallDirectory() + "/" + std::string(rawValue(language));
    std::error_code ec;
    if (fs::exists(folder, ec)) {
        // A server in the install folder wins over one elsewhere on the machine. A folder without
        // a matching program is no failure; the search goes on below.
        if (auto p = findInstalledExecutable(folder, installedExecutableNames(language))) return p;
    }
    // The languages with a finder of their own return here and ignore defaultExecutable; the
    // others go on to the general search.
    switch (language) {
        case ProgrammingLanguage::typescript:
        case ProgrammingLanguage::javascript:
            return findTypeScriptServer(projectPath);
        case ProgrammingLanguage::python:
            return findPythonServer(projectPath);
        case ProgrammingLanguage::kotlin:
            return findKotlinServer();
        default:
            break;
    }
    // A value with a slash is taken as a path and tested as it stands. It is not searched for by
    // name in other folders.
    if (defaultExecutable.empty() || defaultExecutable.find('/') != std::string::npos) {
        if (lsputil::isExecutableFile(defaultExecutable)) return defaultExecutable;
        return std::nullopt;
    }
    const std::string home = lsputil::homeFolder();
    if (auto p = firstExecutable({"/usr/local/bin/" + defaultExecutable, "/opt/homebrew/bin/" + defaultExecutable,
                                  "/usr/bin/" + defaultExecutable, home + "/.local/bin/" + defaultExecutable})) {
        return p;
    }
    return whichExecutable(defaultExecutable);
}

ProgrammingLanguage languageForFile(const std::string& path) {
    // The folders are cut off first so that a dot in one of them is not read as an extension:
    // "/a.b/Makefile" gives unknown.
    std::string leaf = path.substr(path.find_last_of('/') == std::string::npos ? 0 : path.find_last_of('/') + 1);
    size_t dot = leaf.find_last_of('.');
    if (dot == std::string::npos) return ProgrammingLanguage::unknown;
    // Only the text after the last dot counts: "api.d.ts" gives "ts", and "name." gives an empty
    // extension and so unknown.
    std::string ext = leaf.substr(dot + 1);
    // The cast matters because std::tolower is undefined for negative values, which a plain char
    // above 127 can be.
    for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (ext == "swift") return ProgrammingLanguage::swift;
    if (ext == "ts" || ext == "tsx" || ext == "mts" || ext == "cts") return ProgrammingLanguage::typescript;
    if (ext == "js" || ext == "jsx" || ext == "mjs" || ext == "cjs") return ProgrammingLanguage::javascript;
    if (ext == "py" || ext == "pyi" || ext == "pyw") return ProgrammingLanguage::python;
    if (ext == "go") return ProgrammingLanguage::go;
    if (ext == "rs") return ProgrammingLanguage::rust;
    if (ext == "kt" || ext == "kts") return ProgrammingLanguage::kotlin;
    return ProgrammingLanguage::unknown;
}

// Narrower than languageForFile for python: a "pyw" file is recognised there but is not in this
// list.
std::vector<std::string> languageFileExtensions(ProgrammingLanguage language) {
    switch (language) {
        case ProgrammingLanguage::javascript:
            return {"js", "jsx", "mjs", "cjs"};
        case ProgrammingLanguage::typescript:
            return {"ts", "tsx", "mts", "cts"};
        case ProgrammingLanguage::python:
            return {"py", "pyi"};
        case ProgrammingLanguage::swift:
            return {"swift"};
        case ProgrammingLanguage::go:
            return {"go"};
        case ProgrammingLanguage::rust:
            return {"rs"};
        case ProgrammingLanguage::kotlin:
            return {"kt", "kts"};
        case ProgrammingLanguage::unknown:
            return {};
    }
    return {};
}

}  // namespace vq
