#include "core/system/AtomicFile.h"

#include <fcntl.h>
#include <sys/random.h>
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
    int folderFd = AT_FDCWD;
    int fd = -1;
    std::string name;
    bool keep = false;
    ~TempFile() {
        if (fd >= 0) ::close(fd);
        if (!keep && !name.empty()) ::unlinkat(folderFd, name.c_str(), 0);
    }
};

// Creates ".<name>.tmp-XXXXXX" exclusively in the folder. The system applies the umask (or the
// folder's default ACL) to `perm`, which is how a user's new file gets the mode any program's
// would. -1 with errno on failure.
int createTemporary(int folderFd, const std::string& name, mode_t perm, std::string& tempName) {
    static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    for (int attempt = 0; attempt < 100; ++attempt) {
        unsigned char random[6];
        if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) return -1;
        tempName = "." + name + ".tmp-";
        for (const unsigned char r : random) tempName += kLetters[r % (sizeof kLetters - 1)];
        const int fd = ::openat(folderFd, tempName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, perm);
        if (fd >= 0 || errno != EEXIST) {
            if (fd < 0) tempName.clear();
            return fd;
        }
    }
    tempName.clear();
    errno = EEXIST;
    return -1;
}

// Gives the new file the owner, group and permission bits of the one it replaces. A change of
// owner the system refuses (we are not root) keeps what it can; a set-ID bit stays only with the
// owner or group it came with, or it would hand our rights to whoever may run the file.
void keepOwnerAndMode(int fd, const struct stat& old, const fs::path& shownAs) {
    struct stat now {};
    if (::fstat(fd, &now) != 0) fail("cannot read file attributes", shownAs, errno);
    if ((now.st_uid != old.st_uid || now.st_gid != old.st_gid) && ::fchown(fd, old.st_uid, old.st_gid) != 0 &&
        now.st_gid != old.st_gid)
        (void)::fchown(fd, static_cast<uid_t>(-1), old.st_gid);  // at least the group, where we belong to it
    if (::fstat(fd, &now) != 0) fail("cannot read file attributes", shownAs, errno);
    mode_t mode = old.st_mode & 07777;
    if (now.st_uid != old.st_uid) mode &= ~static_cast<mode_t>(S_ISUID);
    if (now.st_gid != old.st_gid) mode &= ~static_cast<mode_t>(S_ISGID);
    if (::fchmod(fd, mode) != 0) fail("cannot set file mode", shownAs, errno);
}

// `mode` absent: a user's file (see writeUserFileAtomically).
void writeAt(int folderFd, const std::string& name, std::string_view bytes, std::optional<mode_t> mode, Flush flush,
             const fs::path& shownAs) {
    // Nothing is created for a target that can only fail: a temporary file beside a folder named
    // like the project would even land outside it.
    if (name.empty() || name == "." || name == "..") fail("cannot write file", shownAs, EISDIR);
    if (name.find('/') != std::string::npos) fail("cannot write file", shownAs, EINVAL);  // not one entry
    struct stat old {};
    const bool exists = ::fstatat(folderFd, name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0;
    if (exists && S_ISDIR(old.st_mode)) fail("cannot write file", shownAs, EISDIR);

    TempFile tmp;
    tmp.folderFd = folderFd;
    tmp.fd = createTemporary(folderFd, name, mode ? 0600 : 0666, tmp.name);
    if (tmp.fd < 0) fail("cannot create temporary file", shownAs, errno);
    if (mode) {
        if (::fchmod(tmp.fd, *mode) != 0) fail("cannot set file mode", shownAs, errno);
    } else if (exists && S_ISREG(old.st_mode)) {
        keepOwnerAndMode(tmp.fd, old, shownAs);
    }
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(tmp.fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail("cannot write file", shownAs, errno);
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    if (flush == Flush::yes && ::fsync(tmp.fd) != 0) fail("cannot flush file", shownAs, errno);
    const int fd = tmp.fd;
    tmp.fd = -1;
    if (::close(fd) != 0) fail("cannot close file", shownAs, errno);
    if (::renameat(folderFd, tmp.name.c_str(), folderFd, name.c_str()) != 0)
        fail("cannot replace file", shownAs, errno);
    tmp.keep = true;
    if (flush == Flush::no) return;

    // The rename lives in the folder's entries; flush them too. A folder we may not open for
    // reading still got the new file, so that is not reported as a failure of the write.
    const int dfd = ::openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
}

void writeInFolderOf(const fs::path& path, std::string_view bytes, std::optional<mode_t> mode, Flush flush) {
    fs::path folder = path.parent_path();
    if (folder.empty()) folder = ".";
    const int folderFd = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folderFd < 0) fail("cannot create temporary file", path, errno);
    try {
        writeAt(folderFd, path.filename().string(), bytes, mode, flush, path);
    } catch (...) {
        ::close(folderFd);
        throw;
    }
    ::close(folderFd);
}

}  // namespace

void writeFileAtomically(const fs::path& path, std::string_view bytes, mode_t mode, Flush flush) {
    writeInFolderOf(path, bytes, mode, flush);
}

void writeUserFileAtomically(const fs::path& path, std::string_view bytes) {
    writeInFolderOf(path, bytes, std::nullopt, Flush::yes);
}

void writeUserFileAtomicallyAt(int folderFd, const std::string& name, std::string_view bytes, const fs::path& shownAs) {
    writeAt(folderFd, name, bytes, std::nullopt, Flush::yes, shownAs);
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
