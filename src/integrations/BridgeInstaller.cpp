/*
 * Locates the bridge executable, building it if need be, and installs it by copy and rename.
 * installBridge() collects this process's folders into a BridgeSearch, findBridge() tries the
 * ready-made candidates and falls back on buildBridgeFromSource(), and the two-argument
 * installBridge() does the copying. Each step rechecks that its result is an executable file
 * instead of relying on the step before. Failures found here leave as BridgeInstallError, with the
 * system's error text where a copy call failed.
 */
#include "integrations/BridgeInstaller.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "base/Log.h"
#include "base/Utf8.h"
#include "core/system/HomeDirectory.h"
#include "core/system/Process.h"

namespace vq::integrations {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kBridgeLog = "Bridge";
// What marks a source root: the bridge's own build file in its folder of the tree.
constexpr std::string_view kSourceMarker = "src/bridge/CMakeLists.txt";
constexpr std::string_view kBuildFolder = ".build/release";
// Folders tried above each starting folder.
constexpr int kLevelsUp = 4;

bool isExecutableFile(const fs::path& p) {
    std::error_code ec;
    // The type test is needed because a searchable folder also passes X_OK. Links are followed, so
    // a link to an executable counts, and a missing file simply gives false.
    return fs::is_regular_file(p, ec) && ::access(p.c_str(), X_OK) == 0;
}

std::string systemText(int error) { return std::strerror(error); }

// Owns a descriptor for the length of a copy.
struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

void copyInto(int from, int to) {
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(from, buf, sizeof buf);
        if (n == 0) return;
        if (n < 0) {
            if (errno == EINTR) continue;
            throw BridgeInstallError::copyFailed(systemText(errno));
        }
        // write() may accept less than asked: if 65536 bytes were read and 40000 written, the next
        // round writes the remaining 25536 from offset 40000. An interrupted call is repeated
        // without moving done.
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(to, buf + done, static_cast<std::size_t>(n - done));
            if (w < 0) {
                if (errno == EINTR) continue;
                throw BridgeInstallError::copyFailed(systemText(errno));
            }
            done += w;
        }
    }
}

}  // namespace

fs::path installedBridgePath() { return homeDirectory() / ".local" / "bin" / "velquarion-mcp"; }

bool bridgeInstalled() { return isExecutableFile(installedBridgePath()); }

std::optional<fs::path> bundledBridge(const fs::path& executableFolder) {
    const fs::path candidate = executableFolder / "velquarion-mcp";
    if (isExecutableFile(candidate)) return candidate;
    return std::nullopt;
}

BridgeSearch BridgeSearch::current() {
    BridgeSearch search;
    search.executableFolder = ownExecutableDirectory();
    std::error_code ec;
    // If the working folder can't be determined, this yields an empty path instead of throwing,
    // and findBridgeSourceRoot() skips empty folders.
    search.workingFolder = fs::current_path(ec);
    search.installTarget = installedBridgePath();
    return search;
}

std::optional<fs::path> findBridgeSourceRoot(const std::vector<fs::path>& startingFolders) {
    for (const fs::path& start : startingFolders) {
        if (start.empty()) continue;
        fs::path folder = start;
        // Level 0 is the starting folder itself, so five folders are tested: from /a/b/c/d/e the
        // last one is /a.
        for (int level = 0; level <= kLevelsUp; ++level) {
            std::error_code ec;
            // With the error code form, a folder that can't be examined counts as no match and the
            // walk goes on.
            if (fs::exists(folder / kSourceMarker, ec)) return folder;
            folder = folder.parent_path();  // the parent of "/" is "/"
        }
    }
    return std::nullopt;
}

fs::path builtBridgePath(const fs::path& sourceRoot) { return sourceRoot / kBuildFolder / "bin" / "velquarion-mcp"; }

fs::path buildBridgeFromSource(const BridgeSearch& search) {
    // The executable's folder comes first, so a source tree around the application wins over one
    // around the working folder.
    const auto root = findBridgeSourceRoot({search.executableFolder, search.workingFolder});
    if (!root) throw BridgeInstallError::sourceNotFound();
    const fs::path build = *root / kBuildFolder;
    logInfo(kBridgeLog, "Building velquarion-mcp from " + root->string());
    // Two steps of the project's own build, each an argument vector; the time-out covers both.
    const std::vector<std::vector<std::string>> steps = {
        {search.cmake.string(), "-S", root->string(), "-B", build.string(), "-DCMAKE_BUILD_TYPE=Release",
         "-DVQ_BUILD_TESTS=OFF", "-DVQ_BUILD_BENCH=OFF"},
        {search.cmake.string(), "--build", build.string(), "--target", "velquarion-mcp"},
    };
    // Fixed once before the first step: with 30 minutes in all, a configure step of 2 minutes
    // leaves 28 for the build.
    const auto deadline = std::chrono::steady_clock::now() + search.buildTimeout;
    std::string output;
    for (const auto& argv : steps) {
        RunOptions o;
        o.process.argv = argv;
        o.process.workingDirectory = *root;
        o.stderrToStdout = true;
        // Clamped at zero, since the time left turns negative once the deadline has passed.
        o.timeout = std::max(std::chrono::milliseconds(0), std::chrono::duration_cast<std::chrono::milliseconds>(
                                                               deadline - std::chrono::steady_clock::now()));
        o.endTreeAtTimeout = true;  // the compilers a build runs end with it
        const RunResult r = runProcess(o);
        // Collected over both steps, so a failed build also reports what the configure step wrote.
        output += r.out;
        if (r.timedOut)
            output += "\nThe build was stopped after " +
                      std::to_string(std::chrono::duration_cast<std::chrono::minutes>(search.buildTimeout).count()) +
                      " minutes.";
        // Output that isn't valid UTF-8 is dropped whole, which leaves the message with its fixed
        // prefix only.
        if (!r.success()) throw BridgeInstallError::buildFailed(isValidUtf8(output) ? output : std::string());
    }
    const fs::path built = builtBridgePath(*root);
    if (!isExecutableFile(built)) throw BridgeInstallError::buildFailed("Binary not found after build");
    return built;
}

fs::path findBridge(const BridgeSearch& search) {
    if (auto beside = bundledBridge(search.executableFolder)) return *beside;
    // The result can be the install target itself, which is then copied over itself. That works
    // because the source is read completely into the temporary file before the rename.
    if (isExecutableFile(search.installTarget)) return search.installTarget;
    if (const auto root = findBridgeSourceRoot({search.executableFolder, search.workingFolder})) {
        const fs::path built = builtBridgePath(*root);
        // A bridge left by an earlier build is used as it is, without comparing it with the
        // sources.
        if (isExecutableFile(built)) return built;
    }
    return buildBridgeFromSource(search);
}

void installBridge(const fs::path& source, const fs::path& target) {
    if (!isExecutableFile(source)) throw BridgeInstallError::notFound();
    std::error_code ec;
    fs::create_directories(target.parent_path(), ec);
    if (ec) throw BridgeInstallError::copyFailed(target.parent_path().string() + ": " + ec.message());

    Fd in{::open(source.c_str(), O_RDONLY | O_CLOEXEC)};
    if (in.fd < 0) throw BridgeInstallError::copyFailed(source.string() + ": " + systemText(errno));
    // Kept in the target's folder because rename() can't cross file systems. mkostemp() replaces
    // the X characters in place, so temp then holds the real name for the rename or the removal.
    std::string temp = (target.parent_path() / ".velquarion-mcp-XXXXXX").string();
    Fd out{::mkostemp(temp.data(), O_CLOEXEC)};
    if (out.fd < 0) throw BridgeInstallError::copyFailed(target.parent_path().string() + ": " + systemText(errno));
    try {
        copyInto(in.fd, out.fd);
        // mkostemp() creates the file for its owner only and not executable, hence the mode
        // change. Syncing before the rename keeps the final name from pointing at contents that
        // haven't reached the disk.
        if (::fchmod(out.fd, 0755) != 0 || ::fsync(out.fd) != 0)
            throw BridgeInstallError::copyFailed(systemText(errno));
        // The rename replaces the name only: a bridge an agent runs keeps the file it started from.
        if (::rename(temp.c_str(), target.c_str()) != 0)
            throw BridgeInstallError::copyFailed(target.string() + ": " + systemText(errno));
    } catch (...) {
        ::unlink(temp.c_str());
        // The original error goes on with its kind and text once the temporary file is removed;
        // the Fd destructors close both descriptors.
        throw;
    }
    if (!isExecutableFile(target)) throw BridgeInstallError::verificationFailed();
    logInfo("Bridge", "Installed velquarion-mcp at " + target.string());
}

void installBridge() {
    const BridgeSearch search = BridgeSearch::current();
    // One BridgeSearch supplies both arguments, so the search and the copy use the same installed
    // path.
    installBridge(findBridge(search), search.installTarget);
}

}  // namespace vq::integrations
