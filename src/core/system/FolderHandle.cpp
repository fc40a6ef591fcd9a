/*
 * Walks from a base folder to one below it a component at a time, holding one descriptor that
 * moves a step deeper on each pass. A walk that stops returns a handle without a descriptor,
 * carrying the problem, the error number and a sentence naming where it stopped. Listing the
 * entries opens a second descriptor through the held one.
 */
#include "core/system/FolderHandle.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

namespace vq {
namespace fs = std::filesystem;

namespace {

constexpr int kFolderFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;

}  // namespace

FolderHandle FolderHandle::open(const fs::path& base, const fs::path& below, bool create) {
    FolderHandle h;
    h.path_ = below.empty() ? base : base / below;
    auto stop = [&](Problem problem, const fs::path& at, const std::string& what, int err) {
        if (h.fd_ >= 0) ::close(h.fd_);
        h.fd_ = -1;
        h.problem_ = problem;
        h.error_ = err;
        h.reason_ = at.string() + " " + what;
        return std::move(h);
    };
    h.fd_ = ::open(base.c_str(), kFolderFlags);
    if (h.fd_ < 0) {
        const int err = errno;
        return stop(err == ENOENT    ? Problem::missing
                    : err == ENOTDIR ? Problem::notFolder
                                     : Problem::unreadable,
                    base, std::string("cannot be opened: ") + std::strerror(err), err);
    }
    fs::path walked = base;
    for (const auto& part : below) {
        const std::string name = part.string();
        // A trailing slash yields an empty last component: "a/b/" walks a and b, then skips it.
        if (name.empty() || name == ".") continue;
        walked /= part;
        if (name == ".." || name == "/")
            return stop(Problem::notFolder, walked, "leaves the folder it is below", EINVAL);
        // EEXIST passes for an entry of any kind, as the openat below decides whether it is a real
        // folder. Folders already made stay on disk when a later step fails.
        if (create && ::mkdirat(h.fd_, name.c_str(), 0777) != 0 && errno != EEXIST) {
            const int err = errno;
            return stop(Problem::unreadable, walked, std::string("cannot be created: ") + std::strerror(err), err);
        }
        const int next = ::openat(h.fd_, name.c_str(), kFolderFlags | O_NOFOLLOW);
        if (next < 0) {
            const int err = errno;
            struct stat st {};
            // With O_DIRECTORY, openat answers ENOTDIR for a link as well as for a file, so a look
            // at the entry itself tells them apart. The first error is saved beforehand because
            // this call may overwrite errno.
            const bool isLink = ::fstatat(h.fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
            if (isLink) return stop(Problem::symlink, walked, "is a symbolic link, which is refused here", ELOOP);
            if (err == ENOENT) return stop(Problem::missing, walked, "does not exist", err);
            if (err == ENOTDIR) return stop(Problem::notFolder, walked, "is not a folder", err);
            return stop(Problem::unreadable, walked, std::string("cannot be opened: ") + std::strerror(err), err);
        }
        ::close(h.fd_);
        h.fd_ = next;
    }
    // A new handle starts as missing with ENOENT, so success has to be written out.
    h.problem_ = Problem::none;
    h.error_ = 0;
    return h;
}

// The source keeps its problem and error number but gives up the descriptor, so it tests false and
// closes nothing.
FolderHandle::FolderHandle(FolderHandle&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      problem_(other.problem_),
      error_(other.error_),
      reason_(std::move(other.reason_)),
      path_(std::move(other.path_)) {}

FolderHandle& FolderHandle::operator=(FolderHandle&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        problem_ = other.problem_;
        error_ = other.error_;
        reason_ = std::move(other.reason_);
        path_ = std::move(other.path_);
    }
    return *this;
}

FolderHandle::~FolderHandle() {
    if (fd_ >= 0) ::close(fd_);
}

std::vector<std::string> FolderHandle::entryNames() const {
    auto fail = [&](int err) {
        throw fs::filesystem_error("Cannot list folder", path_, std::error_code(err, std::generic_category()));
    };
    if (fd_ < 0) fail(ENOENT);
    // An O_PATH descriptor cannot be read: the folder is opened again, through the held one.
    const int readable = ::openat(fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (readable < 0) fail(errno);
    DIR* dir = ::fdopendir(readable);
    // fdopendir takes over the descriptor only when it succeeds; after that closedir closes it.
    if (!dir) {
        const int err = errno;
        ::close(readable);
        fail(err);
    }
    std::vector<std::string> names;
    int err = 0;
    for (;;) {
        errno = 0;  // readdir's only way to tell an error from the end
        const dirent* e = ::readdir(dir);
        if (!e) {
            err = errno;
            break;
        }
        const std::string_view n = e->d_name;
        if (n != "." && n != "..") names.emplace_back(n);
    }
    ::closedir(dir);
    // Names read before an error are discarded, so a partial list never passes for a whole one.
    if (err != 0) fail(err);
    return names;
}

}  // namespace vq
