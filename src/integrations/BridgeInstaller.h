#pragma once
// Puts the MCP bridge velquarion-mcp where agents can launch it by one stable path:
// ~/.local/bin/velquarion-mcp. The bridge copied is the first found of: the one that ships beside
// the application, the one already installed, the one a build of the bridge's source tree left;
// with none of them, the bridge is built from its source tree with the project's own build (CMake),
// found by walking up from the application's folder and the working folder. No administrator
// rights. The copy is written to a temporary file in the same folder and renamed over the target,
// so an agent's bridge that is running keeps its own file and the next launch gets the new one whole.
//
// Blocking file work and, at most, one build (bounded in time): call from a worker, never the main
// thread. No state between calls: every call searches anew.

#include <chrono>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace vq::integrations {

class BridgeInstallError : public std::runtime_error {
public:
    enum class Kind { notFound, sourceNotFound, buildFailed, copyFailed, verificationFailed };
    static BridgeInstallError notFound() {
        return {Kind::notFound, "velquarion-mcp was not found beside the application. Please reinstall Velquarion."};
    }
    static BridgeInstallError sourceNotFound() {
        return {Kind::sourceNotFound, "CLI source code not found. Please reinstall Velquarion."};
    }
    // `output`: what the build wrote, or why it left no bridge.
    static BridgeInstallError buildFailed(const std::string& output) {
        return {Kind::buildFailed, "Build failed: " + output};
    }
    static BridgeInstallError copyFailed(const std::string& reason) {
        return {Kind::copyFailed, "Could not install velquarion-mcp: " + reason};
    }
    static BridgeInstallError verificationFailed() {
        return {Kind::verificationFailed, "Installation verification failed."};
    }
    Kind kind() const { return kind_; }

private:
    BridgeInstallError(Kind kind, const std::string& text) : std::runtime_error(text), kind_(kind) {}
    Kind kind_;
};

// ~/.local/bin/velquarion-mcp (the home folder as $HOME names it now).
std::filesystem::path installedBridgePath();
// Whether an executable file is at the installed path.
bool bridgeInstalled();
// The bridge that ships with the application: velquarion-mcp beside the given executable folder.
std::optional<std::filesystem::path> bundledBridge(const std::filesystem::path& executableFolder);

// Where the bridge is looked for, and how it is built when it is found nowhere.
struct BridgeSearch {
    std::filesystem::path executableFolder;  // the application's folder
    std::filesystem::path workingFolder;     // the process's working folder
    std::filesystem::path installTarget;     // the installed bridge
    std::filesystem::path cmake = "/usr/bin/cmake";
    std::chrono::milliseconds buildTimeout = std::chrono::minutes(30);  // the whole build, both steps
    // This process's folders and the installed path.
    static BridgeSearch current();
};

// The bridge's source root: a folder holding "src/bridge/CMakeLists.txt". Each starting folder is
// tried, then up to four folders above it, in order; the first root found wins.
std::optional<std::filesystem::path> findBridgeSourceRoot(const std::vector<std::filesystem::path>& startingFolders);
// Where a build of the source root leaves the bridge: <root>/.build/release/bin/velquarion-mcp.
std::filesystem::path builtBridgePath(const std::filesystem::path& sourceRoot);
// Configures <root>/.build/release and builds the velquarion-mcp target, each step's standard
// output and standard error taken together; returns the built bridge. Throws BridgeInstallError
// (sourceNotFound without a source root; buildFailed with the build's output when a step fails or
// runs past the time-out, or when the build leaves no bridge) or ProcessError when CMake cannot start.
std::filesystem::path buildBridgeFromSource(const BridgeSearch& search);
// The first of: the bridge beside the application, the installed one, the one a build left in the
// source root; otherwise the bridge buildBridgeFromSource makes.
std::filesystem::path findBridge(const BridgeSearch& search);

// Copies `source` to `target` (folders made as needed) by temporary file and rename, mode 0755.
// Throws BridgeInstallError.
void installBridge(const std::filesystem::path& source, const std::filesystem::path& target);
// findBridge for this process, to the installed path. Throws BridgeInstallError or ProcessError.
void installBridge();

}  // namespace vq::integrations
