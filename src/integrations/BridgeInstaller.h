#pragma once
// Puts the MCP bridge velquarion-mcp where agents can launch it by one stable path:
// ~/.local/bin/velquarion-mcp, copied from the bridge that ships beside the application. No
// administrator rights and no build: a missing bridge is a broken installation. The copy is written
// to a temporary file in the same folder and renamed over the target, so an agent's bridge that is
// running keeps its own file and the next launch gets the new one whole.
//
// Blocking file work: call from a worker, never the main thread. No state between calls.

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

namespace vq::integrations {

class BridgeInstallError : public std::runtime_error {
public:
    enum class Kind { notFound, copyFailed, verificationFailed };
    static BridgeInstallError notFound() {
        return {Kind::notFound, "velquarion-mcp was not found beside the application. Please reinstall Velquarion."};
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

// Copies `source` to `target` (folders made as needed) by temporary file and rename, mode 0755.
// Throws BridgeInstallError.
void installBridge(const std::filesystem::path& source, const std::filesystem::path& target);
// The bridge beside this program to the installed path. Throws BridgeInstallError.
void installBridge();

}  // namespace vq::integrations
