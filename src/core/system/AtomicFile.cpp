#include "core/system/AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace vq {
namespace fs = std::filesystem;
namespace {

[[noreturn]] void fail(const std::string& what, const fs::path& path, int err) {
    throw fs::filesystem_error(what, path, std::error_code(err, std::generic_category()));
}

// Closes the descriptor and removes the temporary file unless released.
struct TempFile {
    int fd = -1;
    std::string name;
    bool keep = false;
    ~TempFile() {
        if (fd >= 0) ::close(fd);
        if (!keep && !name.empty()) ::unlink(name.c_str());
    }
};

}  // namespace

void writeFileAtomically(const fs::path& path, std::string_view bytes, mode_t mode, Flush flush) {
    fs::path folder = path.parent_path();
    if (folder.empty()) folder = ".";
    TempFile tmp;
    std::string pattern = (folder / ("." + path.filename().string() + ".tmp-XXXXXX")).string();
    tmp.fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (tmp.fd < 0) fail("cannot create temporary file", path, errno);
    tmp.name = pattern;

    if (::fchmod(tmp.fd, mode) != 0) fail("cannot set file mode", path, errno);
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(tmp.fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail("cannot write file", path, errno);
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    if (flush == Flush::yes && ::fsync(tmp.fd) != 0) fail("cannot flush file", path, errno);
    const int fd = tmp.fd;
    tmp.fd = -1;
    if (::close(fd) != 0) fail("cannot close file", path, errno);
    if (::rename(tmp.name.c_str(), path.c_str()) != 0) fail("cannot replace file", path, errno);
    tmp.keep = true;
    if (flush == Flush::no) return;

    // The rename lives in the folder's entries; flush them too. A folder we may not open for
    // reading still got the new file, so that is not reported as a failure of the write.
    const int dfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
}

std::optional<std::string> readWholeFile(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string data;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            ::close(fd);
            return std::nullopt;  // includes reading a folder (EISDIR)
        }
        if (n == 0) break;
        data.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return data;
}

std::mutex& settingsWriteMutex() {
    static std::mutex mutex;
    return mutex;
}

}  // namespace vq
