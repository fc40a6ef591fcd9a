#pragma once
// LSPInstaller: puts a language server on the machine from one install option of the built-in
// table (npm, a package manager, or a release archive of the code host), checks that an
// executable came out of it and returns that executable's path. Progress goes to onStateChange.
//
// Blocking: run installs on worker threads. Commands the user's install options carry run in the
// user's login shell (so the user's PATH decides which npm or pip runs); tar, unzip, gunzip and
// which get argument vectors.

#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/http/HttpClient.h"
#include "core/model/SemanticSymbol.h"
#include "lsp/LspCatalogue.h"

namespace vq {

class LSPInstallerError : public std::runtime_error {
public:
    enum class Kind {
        invalidStrategy,
        prerequisiteNotFound,
        commandFailed,
        binaryNotFound,
        githubAPIError,
        assetNotFound,
        extractionFailed,
        verificationFailed,
        missingCommand,
        missingGitHubConfig,
    };
    LSPInstallerError(Kind kind, const std::string& description) : std::runtime_error(description), kind_(kind) {}
    Kind kind() const { return kind_; }

    static LSPInstallerError invalidStrategy(const std::string& m) { return {Kind::invalidStrategy, m}; }
    static LSPInstallerError prerequisiteNotFound(const std::string& tool, const std::string& hint) {
        return {Kind::prerequisiteNotFound, tool + " not found. " + hint};
    }
    static LSPInstallerError commandFailed(const std::string& command, const std::string& err) {
        return {Kind::commandFailed, "Command failed: " + command + "\n" + err};
    }
    static LSPInstallerError binaryNotFound(const std::string& d) {
        return {Kind::binaryNotFound, "Binary not found after installation: " + d};
    }
    static LSPInstallerError githubAPIError(const std::string& d) {
        return {Kind::githubAPIError, "GitHub API error: " + d};
    }
    static LSPInstallerError assetNotFound(const std::string& pattern, const std::string& repo) {
        return {Kind::assetNotFound, "No asset matching '" + pattern + "' in " + repo};
    }
    static LSPInstallerError extractionFailed(const std::string& d) {
        return {Kind::extractionFailed, "Extraction failed: " + d};
    }
    static LSPInstallerError verificationFailed(const std::string& path) {
        return {Kind::verificationFailed, "Binary at " + path + " is not executable"};
    }
    static LSPInstallerError missingCommand() { return {Kind::missingCommand, "No install command configured"}; }
    static LSPInstallerError missingGitHubConfig() {
        return {Kind::missingGitHubConfig, "Missing GitHub repo or asset pattern"};
    }

private:
    Kind kind_;
};

class LSPInstaller {
public:
    static constexpr const char* kDefaultApiBase = "https://api.github.com";

    struct ShellResult {
        std::string out;
        std::string err;
        int exitCode = -1;
    };
    using StateCallback = std::function<void(const LSPInstallState&)>;

    LSPInstaller();

    void setOnStateChange(StateCallback callback);
    // The code host's REST API base (tests point it at a loopback server).
    void setApiBase(std::string base);

    // Runs one install option; returns the absolute path of the installed executable.
    std::string install(ProgrammingLanguage language, const LSPInstallStrategy& strategy);
    std::string installViaNpm(ProgrammingLanguage language, const LSPInstallStrategy& strategy);
    std::string installFromGitHubRelease(ProgrammingLanguage language, const LSPInstallStrategy& strategy);
    std::string installViaPackageManager(ProgrammingLanguage language, const LSPInstallStrategy& strategy);

    // The command in the user's login shell; a time-out ends it and reports a non-zero exit.
    ShellResult runShellCommand(const std::string& command, double timeoutSeconds);
    std::string extractTarGz(const std::string& archive, const std::string& folder, ProgrammingLanguage language);
    std::string extractZip(const std::string& archive, const std::string& folder, ProgrammingLanguage language);
    // `which` for a name inside the login shell (the name passed as an argument, never parsed).
    std::optional<std::string> findWithWhich(const std::string& name);

    // Removes what release installs put into the language's folder.
    static void uninstall(ProgrammingLanguage language);
    static std::string installBaseDirectory();

    static std::string binaryName(const std::string& command);
    static std::optional<std::string> findInCommonLocations(const std::string& name);
    static std::string findExecutable(const std::string& folder, ProgrammingLanguage language);
    static std::string gunzipBinary(const std::string& archive, const std::string& folder, const std::string& name);
    // The user's login shell from the password database, else /bin/bash.
    static std::string loginShell();
    // The architecture word that replaces "{arch}" in asset patterns.
    static std::string architectureName();

private:
    void report(const LSPInstallState& state);
    // Runs an install command and finds the executable it put on the machine.
    std::string runInstallCommand(ProgrammingLanguage language, const std::string& command);
    std::string apiBase();

    std::mutex mutex_;
    StateCallback onStateChange_;
    std::string apiBase_ = kDefaultApiBase;
    HttpClient http_;
};

}  // namespace vq
