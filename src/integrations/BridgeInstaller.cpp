#include "integrations/BridgeInstaller.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "base/Log.h"
#include "core/system/HomeDirectory.h"
#include "core/system/Process.h"

namespace vq::integrations {

namespace fs = std::filesystem;

namespace {

bool isExecutableFile(const fs::path& p) {
    std::error_code ec;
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

void installBridge(const fs::path& source, const fs::path& target) {
    if (!isExecutableFile(source)) throw BridgeInstallError::notFound();
    std::error_code ec;
    fs::create_directories(target.parent_path(), ec);
    if (ec) throw BridgeInstallError::copyFailed(target.parent_path().string() + ": " + ec.message());

    Fd in{::open(source.c_str(), O_RDONLY | O_CLOEXEC)};
    if (in.fd < 0) throw BridgeInstallError::copyFailed(source.string() + ": " + systemText(errno));
    std::string temp = (target.parent_path() / ".velquarion-mcp-XXXXXX").string();
    Fd out{::mkostemp(temp.data(), O_CLOEXEC)};
    if (out.fd < 0) throw BridgeInstallError::copyFailed(target.parent_path().string() + ": " + systemText(errno));
    try {
        copyInto(in.fd, out.fd);
        if (::fchmod(out.fd, 0755) != 0 || ::fsync(out.fd) != 0)
            throw BridgeInstallError::copyFailed(systemText(errno));
        // The rename replaces the name only: a bridge an agent runs keeps the file it started from.
        if (::rename(temp.c_str(), target.c_str()) != 0)
            throw BridgeInstallError::copyFailed(target.string() + ": " + systemText(errno));
    } catch (...) {
        ::unlink(temp.c_str());
        throw;
    }
    if (!isExecutableFile(target)) throw BridgeInstallError::verificationFailed();
    logInfo("Bridge", "Installed velquarion-mcp at " + target.string());
}

void installBridge() {
    const auto source = bundledBridge(ownExecutableDirectory());
    if (!source) throw BridgeInstallError::notFound();
    installBridge(*source, installedBridgePath());
}

}  // namespace vq::integrations
