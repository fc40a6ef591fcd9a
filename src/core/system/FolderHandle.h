#pragma once
// A folder below a base folder, reached without following a symbolic link anywhere below the base,
// and held open. Each component is opened from the one before with O_NOFOLLOW | O_DIRECTORY, so a
// component that is a link (wherever it points, inside the project or out) or not a folder stops
// the walk; the base itself is opened the ordinary way, as it is the user's own choice of folder.
// The held descriptor names the very folder that was checked: reads, writes and removals relative
// to it (readProjectFileAt, writeUserFileAtomicallyAt, unlinkat) cannot be sent elsewhere by a
// component swapped for a link afterwards.
//
// For the folders we keep inside a user's project (<project>/.velquarion/...), which a cloned
// repository could ship as links to anywhere.
//
// One owner; moving hands the descriptor on. Any thread.

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

namespace vq {

class FolderHandle {
public:
    enum class Problem { none, missing, symlink, notFolder, unreadable };

    // `below` is relative to `base` ("" for the base itself); its "." components are skipped and a
    // ".." is refused (notFolder). With `create`, each missing component is made (0777 less the
    // umask) and then opened as above, so a link put in place of a folder just made is refused too.
    static FolderHandle open(const std::filesystem::path& base, const std::filesystem::path& below,
                             bool create = false);

    FolderHandle() = default;
    FolderHandle(FolderHandle&& other) noexcept;
    FolderHandle& operator=(FolderHandle&& other) noexcept;
    FolderHandle(const FolderHandle&) = delete;
    FolderHandle& operator=(const FolderHandle&) = delete;
    ~FolderHandle();

    explicit operator bool() const { return fd_ >= 0; }
    // An O_PATH descriptor of the folder: for the *at calls, not for reading.
    int fd() const { return fd_; }
    Problem problem() const { return problem_; }
    // The system's error number behind the problem (ELOOP for a link, ENOTDIR for a file).
    int error() const { return error_; }
    // For a person, naming the component where the walk stopped.
    const std::string& reason() const { return reason_; }
    // base / below, as given.
    const std::filesystem::path& path() const { return path_; }

    // The names of the folder's entries ("." and ".." left out), in the order the system gives.
    // Throws std::filesystem::filesystem_error when the folder cannot be listed.
    std::vector<std::string> entryNames() const;

private:
    int fd_ = -1;
    Problem problem_ = Problem::missing;
    int error_ = ENOENT;
    std::string reason_;
    std::filesystem::path path_;
};

}  // namespace vq
