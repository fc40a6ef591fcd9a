/*
 * Installs a language server by an npm or package-manager command, or by downloading a release
 * asset, and returns the path of the resulting program. install picks the route, reports progress
 * through the callback and checks the result before it reports success. The command routes run in
 * the user's login shell and then look for the program by a name derived from the command. The
 * release route downloads into a temporary folder and unpacks into the language's install folder,
 * which resolveServerExecutable searches first. The mutex guards only the callback and the API
 * base, so it is not held during an install.
 */
#include "lsp/LspInstaller.h"

#include <pwd.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/UrlEncoding.h"
#include "core/crypto/Sha256.h"
#include "core/system/AtomicFile.h"
#include "core/system/Process.h"
#include "core/text/UnicodeText.h"
#include "lsp/LspDiscovery.h"
#include "lsp/LspUtil.h"

namespace vq {

namespace fs = std::filesystem;

namespace {

constexpr const char* kNpmHint = "Install Node.js from nodejs.org or via: sudo apt install nodejs npm";

// A single invalid byte drops the whole text, so an error message built from it can lack the
// command's output.
std::string utf8OrEmpty(std::string s) { return isValidUtf8(s) ? s : std::string(); }

// Folds a signal into one number the way shells do: signal 9 gives 137. A run that timed out with
// code 0 gives 124, while one that timed out with code 3 keeps 3.
int exitCodeOf(const RunResult& r) {
    int code = r.status.signal != 0 ? 128 + r.status.signal : r.status.exitCode;
    // A stopped command never counts as a success, whatever the child reported.
    if ((r.timedOut || r.cancelled) && code == 0) code = 124;
    return code;
}

// A temporary folder removed with its content when the install ends.
struct TempFolder {
    fs::path path;
    TempFolder() {
        // A std::string is used because mkdtemp writes the final name over the X characters in
        // place and so needs a writable buffer.
        std::string tmpl = (fs::temp_directory_path() / "vq-lsp-download-XXXXXX").string();
        if (!::mkdtemp(tmpl.data()))
            throw fs::filesystem_error("Cannot create a temporary folder",
                                       std::error_code(errno, std::generic_category()));
        path = tmpl;
    }
    // Uses the overload with an error code because an exception leaving a destructor would end the
    // program.
    ~TempFolder() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

// Moves a file, across file systems too; never replaces an existing target.
void moveNoReplace(const fs::path& from, const fs::path& to) {
    // Tested first because rename would silently replace an existing file.
    if (fs::exists(to)) {
        throw fs::filesystem_error("File exists", from, to, std::make_error_code(std::errc::file_exists));
    }
    std::error_code ec;
    // A rename cannot cross file systems, which is common between the temporary folder and the
    // home folder. When it fails, the file is copied and the source removed; the copy also refuses
    // an existing target.
    fs::rename(from, to, ec);
    if (!ec) return;
    fs::copy_file(from, to, fs::copy_options::none);
    fs::remove(from);
}

}  // namespace

LSPInstaller::LSPInstaller() = default;

// An empty callback switches the reports off.
void LSPInstaller::setOnStateChange(StateCallback callback) {
    std::lock_guard lock(mutex_);
    onStateChange_ = std::move(callback);
}

void LSPInstaller::setApiBase(std::string base) {
    while (!base.empty() && base.back() == '/') base.pop_back();
    // Trailing slashes are already gone here because the request path is joined on with a slash of
    // its own.
    std::lock_guard lock(mutex_);
    apiBase_ = std::move(base);
}

std::string LSPInstaller::apiBase() {
    std::lock_guard lock(mutex_);
    // Returned as a copy made under the lock, so a later setApiBase cannot change the string while
    // it is being used.
    return apiBase_;
}

// The callback is copied under the lock and called after it is released, so it may itself call
// setOnStateChange or setApiBase without a deadlock. It runs on the thread that is installing, and
// a callback replaced at that moment can still get this one report.
void LSPInstaller::report(const LSPInstallState& state) {
    StateCallback cb;
    {
        std::lock_guard lock(mutex_);
        cb = onStateChange_;
    }
    if (cb) cb(state);
}

std::string LSPInstaller::installBaseDirectory() { return lspInstallDirectory(); }

// Fixed at compile time. The text takes the place of "{arch}" in asset patterns, so it has to
// match the spelling used in asset names.
std::string LSPInstaller::architectureName() {
#if defined(__aarch64__)
    return "aarch64";
#else
    return "x86_64";
#endif
}

std::string LSPInstaller::loginShell() {
    // The entry lives in static storage that a later call may overwrite, so the shell is copied
    // into a string at once. A missing entry, an empty shell or one that is not executable leads
    // to /bin/bash.
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_shell && *pw->pw_shell) {
        std::string shell = pw->pw_shell;
        if (lsputil::isExecutableFile(shell)) return shell;
    }
    return "/bin/bash";
}

// Reports "installing" first and then "success" or "failed". A failure is both reported and
// thrown, so a caller that shows the states should expect the exception as well.
std::string LSPInstaller::install(ProgrammingLanguage language, const LSPInstallStrategy& strategy) {
    report(LSPInstallState::installing(language, strategy.label));
    try {
        std::string path;
        switch (strategy.method) {
            case LSPInstallMethod::npm:
                path = installViaNpm(language, strategy);
                break;
            case LSPInstallMethod::githubRelease:
                path = installFromGitHubRelease(language, strategy);
                break;
            case LSPInstallMethod::packageManager:
                path = installViaPackageManager(language, strategy);
                break;
            case LSPInstallMethod::systemProvided:
            case LSPInstallMethod::autoDetected:
                throw LSPInstallerError::invalidStrategy("Cannot install system/auto-detected servers");
            case LSPInstallMethod::customPath:
                throw LSPInstallerError::invalidStrategy("Use setCustomPath instead");
        }
        // The routes only name a path; this check makes sure it can be executed before success is
        // reported.
        if (!lsputil::isExecutableFile(path)) throw LSPInstallerError::verificationFailed(path);
        report(LSPInstallState::success(language));
        return path;
    } catch (const std::exception& e) {
        report(LSPInstallState::failed(language, e.what()));
        // A bare throw passes on the original exception with its real type; throwing e would cut
        // it down to std::exception.
        throw;
    }
}

// Exit code 0 shows only that the command ran, so the program must also be found before its path
// is returned. The command gets 120 seconds.
std::string LSPInstaller::runInstallCommand(ProgrammingLanguage language, const std::string& command) {
    report(LSPInstallState::installing(language, "Running " + command + "..."));
    ShellResult r = runShellCommand(command, 120);
    if (r.exitCode != 0) throw LSPInstallerError::commandFailed(command, r.err);
    const std::string name = binaryName(command);
    // The plain file checks come first because findWithWhich has to start a login shell.
    if (auto p = findInCommonLocations(name)) return *p;
    if (auto p = findWithWhich(name)) return *p;
    throw LSPInstallerError::binaryNotFound(name);
}

std::string LSPInstaller::installViaNpm(ProgrammingLanguage language, const LSPInstallStrategy& strategy) {
    if (!strategy.command) throw LSPInstallerError::missingCommand();
    const std::string& command = *strategy.command;
    // Checked before anything runs so that the user gets an installation hint and not just a shell
    // error. npm must lie in one of the folders that findInCommonLocations probes.
    if (!findInCommonLocations("npm")) throw LSPInstallerError::prerequisiteNotFound("npm", kNpmHint);
    return runInstallCommand(language, command);
}

// Has no check for the tool itself; when it is missing, the shell exits with an error and
// commandFailed carries its message.
std::string LSPInstaller::installViaPackageManager(ProgrammingLanguage language, const LSPInstallStrategy& strategy) {
    if (!strategy.command) throw LSPInstallerError::missingCommand();
    const std::string& command = *strategy.command;
    return runInstallCommand(language, command);
}

// Runs in strict order: fetch the release, choose an asset, check its URL and name, download it,
// compare the digest if there is one, then unpack. The install folder is not touched before the
// digest step is over.
std::string LSPInstaller::installFromGitHubRelease(ProgrammingLanguage language, const LSPInstallStrategy& strategy) {
    if (!strategy.githubRepo || !strategy.githubAssetPattern) throw LSPInstallerError::missingGitHubConfig();
    const std::string& repo = *strategy.githubRepo;
    report(LSPInstallState::installing(language, "Fetching latest release..."));

    const size_t slash = repo.find('/');
    // Accepts exactly one slash with text on both sides: "a/b" passes, while "a", "/b", "a/" and
    // "a/b/c" are refused.
    if (slash == std::string::npos || slash == 0 || slash + 1 >= repo.size() ||
        repo.find('/', slash + 1) != std::string::npos) {
        throw LSPInstallerError::githubAPIError("Invalid repository name: " + repo);
    }
    HttpRequest request;
    // The two halves are encoded separately so that the slash between them stays a path separator.
    request.url = apiBase() + "/repos/" + percentEncodePathSegment(repo.substr(0, slash)) + "/" +
                  percentEncodePathSegment(repo.substr(slash + 1)) + "/releases/latest";
    request.headers = {{"Accept", "application/vnd.github.v3+json"}, {"User-Agent", "Velquarion"}};
    request.timeout = std::chrono::seconds(30);
    request.followRedirects = true;
    HttpResponse response = http_.send(request);
    if (response.status != 200) throw LSPInstallerError::githubAPIError("Failed to fetch release info from " + repo);

    // The last argument turns parse exceptions off; bad JSON gives a discarded value, which the
    // next check turns into an installer error.
    nlohmann::json release = nlohmann::json::parse(response.body, nullptr, false);
    if (release.is_discarded() || !release.is_object() || !release.contains("assets") ||
        !release["assets"].is_array()) {
        throw LSPInstallerError::githubAPIError("Invalid release response");
    }
    // One entry that is not an object fails the whole release, even if another entry would match.
    for (const auto& a : release["assets"]) {
        if (!a.is_object()) throw LSPInstallerError::githubAPIError("Invalid release response");
    }

    std::string pattern = *strategy.githubAssetPattern;
    const std::string arch = architectureName();
    // Each placeholder is six characters long and the inserted text contains none, so the loop
    // ends. On x86_64, "tool-{arch}-linux" becomes "tool-x86_64-linux".
    for (size_t pos; (pos = pattern.find("{arch}")) != std::string::npos;) pattern.replace(pos, 6, arch);

    // Points into release, which must therefore stay alive and unchanged until the digest has been
    // read.
    const nlohmann::json* chosen = nullptr;
    std::string assetName;
    for (const auto& a : release["assets"]) {
        std::string name = a.contains("name") && a["name"].is_string() ? a["name"].get<std::string>() : std::string();
        // A plain substring test, not a wildcard match. The first match in the release's own order
        // wins, so the pattern has to be specific enough to single out one asset.
        if (name.find(pattern) != std::string::npos) {
            chosen = &a;
            assetName = name;
            break;
        }
    }
    // A matching asset without a usable download URL is reported in the same way as no match.
    if (!chosen || !chosen->contains("browser_download_url") || !(*chosen)["browser_download_url"].is_string()) {
        throw LSPInstallerError::assetNotFound(pattern, repo);
    }
    const std::string url = (*chosen)["browser_download_url"].get<std::string>();
    // rfind with position 0 is a prefix test; a URL with another scheme is refused before the
    // download.
    if (url.rfind("https://", 0) != 0 && url.rfind("http://", 0) != 0) {
        throw LSPInstallerError::githubAPIError("Invalid download URL for " + assetName);
    }
    // The asset's name becomes a file name: it must stay one plain name inside the folder.
    if (assetName.find('/') != std::string::npos || assetName == "." || assetName == "..") {
        throw LSPInstallerError::githubAPIError("Invalid asset name: " + assetName);
    }

    report(LSPInstallState::installing(language, "Downloading " + assetName + "..."));
    // Created only after the asset has passed its checks. It lives until the function ends, so the
    // download is removed on success and on every exception.
    TempFolder temp;
    const fs::path downloaded = temp.path / assetName;
    try {
        DownloadOptions options;
        options.headers = {{"User-Agent", "Velquarion"}};
        http_.download(url, downloaded, options);
    } catch (const HttpError& e) {
        // Only a bad HTTP status gets a message of its own; other transport errors pass through
        // unchanged.
        if (e.kind() != HttpError::Kind::BadStatus) throw;
        throw LSPInstallerError::githubAPIError("Failed to download " + assetName + " (HTTP " +
                                                std::to_string(e.status()) + ")");
    }
    // The digest is optional: when it is missing or names another algorithm, the comparison is
    // skipped and the install goes on.
    if (chosen->contains("digest") && (*chosen)["digest"].is_string()) {
        const std::string digest = (*chosen)["digest"].get<std::string>();
        if (digest.rfind("sha256:", 0) == 0) {
            // Seven is the length of "sha256:"; what follows is the hexadecimal hash.
            std::string expected = digest.substr(7);
            for (auto& c : expected) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            if (sha256Hex(readWholeFile(downloaded).value_or(std::string())) != expected) {
                throw LSPInstallerError::githubAPIError("SHA-256 of " + assetName + " does not match the release");
            }
        }
    }

    const fs::path folder = fs::path(installBaseDirectory()) / std::string(rawValue(language));
    // Must come before unpacking, because tar's -C needs a folder that exists.
    fs::create_directories(folder);
    report(LSPInstallState::installing(language, "Extracting..."));

    std::string path;
    // The tar endings must be tested before ".gz", since "tool.tar.gz" also ends in ".gz" and
    // would otherwise be unpacked as a single file.
    if (assetName.ends_with(".tar.gz") || assetName.ends_with(".tgz")) {
        path = extractTarGz(downloaded.string(), folder.string(), language);
    } else if (assetName.ends_with(".zip")) {
        path = extractZip(downloaded.string(), folder.string(), language);
    } else if (assetName.ends_with(".gz")) {
        // A bare .gz holds one file, so its target name is made from the label: "Rust Analyzer"
        // becomes "rust-analyzer". The label must therefore give a name that
        // installedExecutableNames lists for the program to be found later.
        std::string name = strategy.label;
        for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        for (auto& c : name) {
            if (c == ' ') c = '-';
        }
        path = gunzipBinary(downloaded.string(), folder.string(), name);
    } else {
        path = (folder / assetName).string();
        // Any other asset is taken to be the program itself. An existing file of that name makes
        // this throw, so it has to be removed first, as uninstall does.
        moveNoReplace(downloaded, path);
    }
    // A downloaded or gunzipped file normally has no execute bit, and without it the check in
    // install would fail.
    fs::permissions(path, fs::perms(0755), fs::perm_options::replace);
    return path;
}

LSPInstaller::ShellResult LSPInstaller::runShellCommand(const std::string& command, double timeoutSeconds) {
    RunOptions options;
    // The -l option makes the shell read the user's profile, so folders added to PATH there are
    // known. The shell interprets the command as a whole line, so variables and operators in it
    // take effect.
    options.process.argv = {loginShell(), "-l", "-c", command};
    // Other values leave the default time-out in place. The upper bound keeps the product within a
    // long long; 120 becomes 120000 milliseconds.
    if (timeoutSeconds > 0 && timeoutSeconds < 1e9) {
        options.timeout = std::chrono::milliseconds(static_cast<long long>(timeoutSeconds * 1000));
    }
    options.maxOutputBytes = 64u * 1024 * 1024;
    RunResult r = runProcess(options);
    return ShellResult{utf8OrEmpty(std::move(r.out)), utf8OrEmpty(std::move(r.err)), exitCodeOf(r)};
}

namespace {

// The arguments go to the program without a shell, so paths with spaces need no quoting. Failure
// is told by an exception carrying the tool's error output; the returned string is empty.
std::string runExtractor(const std::vector<std::string>& argv) {
    RunOptions options;
    options.process.argv = argv;
    options.timeout = std::chrono::seconds(120);
    RunResult r = runProcess(options);
    if (exitCodeOf(r) != 0) throw LSPInstallerError::extractionFailed(utf8OrEmpty(r.err));
    return {};
}

}  // namespace

std::string LSPInstaller::extractTarGz(const std::string& archive, const std::string& folder,
                                       ProgrammingLanguage language) {
    runExtractor({"tar", "xzf", archive, "-C", folder});
    // The search covers the whole folder, so files left there by an earlier install can be found
    // as well.
    return findExecutable(folder, language);
}

std::string LSPInstaller::extractZip(const std::string& archive, const std::string& folder,
                                     ProgrammingLanguage language) {
    // Without -o, unzip would ask before overwriting files from an earlier install.
    runExtractor({"unzip", "-o", archive, "-d", folder});
    return findExecutable(folder, language);
}

// gunzip -c writes to its standard output and the chunks go straight to the file, so the unpacked
// program is never held in memory as a whole. An earlier file of the same name is overwritten.
std::string LSPInstaller::gunzipBinary(const std::string& archive, const std::string& folder, const std::string& name) {
    const fs::path target = fs::path(folder) / name;
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    if (!out) throw fs::filesystem_error("Cannot create file", target, std::make_error_code(std::errc::io_error));
    RunOptions options;
    options.process.argv = {"gunzip", "-c", archive};
    RunResult r = runProcessStreaming(
        options, [&](std::string_view chunk) { out.write(chunk.data(), static_cast<std::streamsize>(chunk.size())); });
    // Closed before the test because the last buffered bytes are written here; a full disk may
    // show only now, as a failed stream.
    out.close();
    if (exitCodeOf(r) != 0 || !out) throw LSPInstallerError::extractionFailed("gunzip failed");
    return target.string();
}

// The first pass accepts only the names known for the language, the second any executable file. A
// helper script in the archive is therefore chosen only when no known name is present.
std::string LSPInstaller::findExecutable(const std::string& folder, ProgrammingLanguage language) {
    const auto names = installedExecutableNames(language);
    for (int pass = 0; pass < 2; ++pass) {
        std::error_code ec;
        fs::recursive_directory_iterator it(folder, ec), end;
        if (ec) throw LSPInstallerError::binaryNotFound("(in " + folder + ")");
        for (; it != end; it.increment(ec)) {
            if (ec) throw LSPInstallerError::binaryNotFound("(in " + folder + ")");
            const std::string p = it->path().string();
            if (pass == 0) {
                if (std::find(names.begin(), names.end(), it->path().filename().string()) != names.end() &&
                    lsputil::isExecutableFile(p)) {
                    return p;
                }
            } else if (!it->is_directory(ec) && lsputil::isExecutableFile(p)) {
                return p;
            }
        }
    }
    throw LSPInstallerError::binaryNotFound("No executable found in " + folder);
}

std::optional<std::string> LSPInstaller::findWithWhich(const std::string& name) {
    try {
        RunOptions options;
        // The name is passed as $1, with "which" filling $0, so the shell does not parse it as
        // code.
        options.process.argv = {loginShell(), "-l", "-c", "which \"$1\"", "which", name};
        // Reading the user's profile can hang, so the lookup is given up after five seconds.
        options.timeout = std::chrono::seconds(5);
        RunResult r = runProcess(options);
        if (exitCodeOf(r) != 0) return std::nullopt;
        std::string path = lsputil::trimWhitespace(utf8OrEmpty(r.out));
        if (path.empty()) return std::nullopt;
        return path;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// The newest nvm version comes before the system folders, because a global npm install under nvm
// puts its programs in that version's bin folder.
std::optional<std::string> LSPInstaller::findInCommonLocations(const std::string& name) {
    const std::string home = lsputil::homeFolder();
    const std::string nvm = home + "/.nvm/versions/node";
    if (auto newest = lsputil::newestEntry(nvm)) {
        const std::string candidate = nvm + "/" + *newest + "/bin/" + name;
        if (lsputil::isExecutableFile(candidate)) return candidate;
    }
    for (const std::string& dir : {std::string("/usr/local/bin/"), std::string("/opt/homebrew/bin/"),
                                   std::string("/usr/bin/"), home + "/.local/bin/", home + "/.npm-global/bin/"}) {
        if (lsputil::isExecutableFile(dir + name)) return dir + name;
    }
    return std::nullopt;
}

// Guesses the program's name from the text of the install command. The tests are substring
// searches over the whole command and the first that fits decides, so their order matters.
std::string LSPInstaller::binaryName(const std::string& command) {
    std::vector<std::string> words;
    std::istringstream ss(command);
    for (std::string w; std::getline(ss, w, ' ');) {
        if (!w.empty()) words.push_back(w);
    }
    if (words.empty()) return {};
    auto contains = [&](const char* s) { return command.find(s) != std::string::npos; };
    if (contains("npm")) {
        std::string package = words.back();
        // Takes the word after "-g": "npm install -g typescript-language-server typescript" gives
        // the first package. The bound leaves out the last word so that i + 1 stays valid; without
        // "-g" the last word is used.
        for (size_t i = 0; i + 1 < words.size(); ++i) {
            if (words[i] == "-g") {
                package = words[i + 1];
                break;
            }
        }
        // pyright's package also holds the checker "pyright", which is no language server.
        return package == "pyright" ? "pyright-langserver" : package;
    }
    if (contains("pip")) {
        // The package and its program have different names: "pip install python-lsp-server" gives
        // "pylsp".
        if (contains("python-lsp-server")) return "pylsp";
        if (contains("pyright")) return "pyright-langserver";
        return words.back();
    }
    if (contains("go install")) {
        std::string last = words.back();
        // Drops the version and then the module path: "example/tools/gopls@latest" becomes
        // "example/tools/gopls" and then "gopls". Without an "@" the whole word is kept.
        last = last.substr(0, last.find('@'));
        size_t slash = last.find_last_of('/');
        return slash == std::string::npos ? last : last.substr(slash + 1);
    }
    // For other package managers the package, written last, is taken to be named like its program:
    // "sudo apt install gopls" gives "gopls".
    return words.back();
}

// Removes only the release folder of the language; programs that npm, pip or a package manager put
// elsewhere stay. A missing folder is no error, but a failed removal throws.
void LSPInstaller::uninstall(ProgrammingLanguage language) {
    const fs::path folder = fs::path(installBaseDirectory()) / std::string(rawValue(language));
    if (fs::exists(folder)) fs::remove_all(folder);
}

}  // namespace vq
