/*
 * Opens project files through one shared check and either reads them whole or hands out the
 * descriptor. Both readers end in the same loop, the path version passing the current directory as
 * its folder. The check fills in the problem, reason and error on failure, and the size on
 * success, so callers only test for a negative descriptor. No state is shared between calls.
 */
#include "core/system/ProjectFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vq {
namespace {

int openChecked(int folderFd, const char* name, const std::filesystem::path& path, ProjectFileRead& r,
                struct stat& st) {
    // O_NONBLOCK lets the open of a FIFO return at once instead of waiting for a writer, so the
    // type check below gets to refuse it.
    const int fd = ::openat(folderFd, name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        // Saved first, since building the strings below may change errno.
        const int err = errno;
        r.error = err;
        if (err == ELOOP) {
            r.problem = ProjectFileRead::Problem::symlink;
            r.reason = "is a symbolic link: " + path.string();
        } else if (err == ENOENT || err == ENOTDIR) {
            r.problem = ProjectFileRead::Problem::missing;
            r.reason = "File not found: " + path.string();
        } else {
            r.problem = ProjectFileRead::Problem::unreadable;
            r.reason = std::string(std::strerror(err)) + ": " + path.string();
        }
        return -1;
    }
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        // Callers pass `st` zeroed, so a failed fstat does not look like a folder here.
        if (S_ISDIR(st.st_mode)) r.error = EISDIR;
        r.problem = ProjectFileRead::Problem::notRegular;
        r.reason = "not a regular file: " + path.string();
        return -1;
    }
    r.size = static_cast<std::uint64_t>(st.st_size);
    return fd;
}

}  // namespace

ProjectFileRead readProjectFile(const std::filesystem::path& path, std::size_t maxBytes) {
    return readProjectFileAt(AT_FDCWD, path.string(), path, maxBytes);
}

ProjectFileRead readProjectFileAt(int folderFd, const std::string& name, const std::filesystem::path& path,
                                  std::size_t maxBytes) {
    ProjectFileRead r;
    struct stat st {};
    const int fd = openChecked(folderFd, name.c_str(), path, r, st);
    if (fd < 0) return r;
    // Checked before the reserve, so an oversized file costs no memory; a size equal to the limit
    // passes.
    if (r.size > maxBytes) {
        ::close(fd);
        r.problem = ProjectFileRead::Problem::tooLarge;
        r.reason =
            "larger than " + std::to_string(maxBytes) + " bytes (" + std::to_string(r.size) + "): " + path.string();
        return r;
    }
    r.bytes.reserve(static_cast<std::size_t>(r.size));
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int err = errno;
            ::close(fd);
            r.bytes.clear();
            r.error = err;
            r.problem = ProjectFileRead::Problem::unreadable;
            r.reason = std::string(std::strerror(err)) + ": " + path.string();
            return r;
        }
        if (n == 0) break;
        // A file that grows while it is read is held to the same limit.
        if (r.bytes.size() + static_cast<std::size_t>(n) > maxBytes) {
            ::close(fd);
            // With a limit of 100000, a file grown from 60000 to 120000 bytes yields 65536, then
            // 54464: the sum exceeds the limit, and the first part is dropped too.
            r.bytes.clear();
            r.problem = ProjectFileRead::Problem::tooLarge;
            r.reason = "larger than " + std::to_string(maxBytes) + " bytes: " + path.string();
            return r;
        }
        r.bytes.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return r;
}

int openProjectFile(const std::filesystem::path& path, std::string& reason) {
    ProjectFileRead r;
    struct stat st {};
    const int fd = openChecked(AT_FDCWD, path.c_str(), path, r, st);
    // On success `reason` keeps whatever the caller had in it.
    if (fd < 0) reason = r.reason;
    return fd;
}

}  // namespace vq
