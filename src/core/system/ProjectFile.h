#pragma once
// Reading the files of a user's project, which can change under us between a scan and a read:
// a listed file swapped for a FIFO must not hang a run (or the watcher), and one swapped for a
// symbolic link must not pull outside content in under the project's path. A file is opened with
// O_NOFOLLOW | O_NONBLOCK, the opened descriptor is checked to be a regular file, and the bytes
// come from that descriptor only. This is the one reader of project files, for the indexer and
// for every tool that reads a file an agent names. Any thread.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace vq {

// Source files above this size are skipped by the indexer: parsing one single-line bundle of
// hundreds of megabytes takes many gigabytes.
inline constexpr std::size_t kMaxSourceFileBytes = 5u * 1024 * 1024;

struct ProjectFileRead {
    enum class Problem { none, missing, symlink, notRegular, tooLarge, unreadable };
    Problem problem = Problem::none;
    std::string bytes;       // the whole file when problem is none
    std::string reason;      // for a person, when problem is not none
    std::uint64_t size = 0;  // the file's size when it was opened
    int error = 0;           // the system's error number behind missing and unreadable (EISDIR for a folder), else 0
    explicit operator bool() const { return problem == Problem::none; }
};

// Reads the whole regular file at `path`, refusing a symbolic link (as its last component), a
// FIFO, socket or device, and a file larger than maxBytes.
ProjectFileRead readProjectFile(const std::filesystem::path& path, std::size_t maxBytes = SIZE_MAX);

// The same for the entry `name` of a folder held open as `folderFd` (see FolderHandle.h), so the
// folder read from is the one that was checked. `shownAs` names the file in the reason.
ProjectFileRead readProjectFileAt(int folderFd, const std::string& name, const std::filesystem::path& shownAs,
                                  std::size_t maxBytes = SIZE_MAX);

// An open descriptor of the regular file at `path` (same refusals as above, no size limit), for
// handing the file to another program as /proc/<pid>/fd/<n>; the caller closes it. -1 on failure,
// with the reason.
int openProjectFile(const std::filesystem::path& path, std::string& reason);

}  // namespace vq
