#pragma once
// Writing files we own so that a crash or a full disk never leaves a half-written file behind:
// readers (other threads, other processes, the next launch) see the old content or the new one.

#include <sys/types.h>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace vq {

// Writes `bytes` to a temporary file in the same folder, flushes it to disk, renames it over
// `path` and flushes the folder, so the rename itself survives a power loss. The parent folder
// must exist. A `path` that names a folder is refused (EISDIR) before anything is created. On
// failure the temporary file is removed, `path` is left as it was, and
// std::filesystem::filesystem_error is thrown (with the path and the system error).
// `mode` is the permission of the new file (use 0600 for anything private).
//
// With Flush::no the file and the folder are not flushed: readers still see the old content or the
// new, but after a power loss the file may hold either, or be empty or cut short. For files that
// can be made again and whose readers refuse a damaged one (caches), where a flush to disk per file
// would cost more than the file.
enum class Flush { yes, no };
void writeFileAtomically(const std::filesystem::path& path, std::string_view bytes, mode_t mode = 0644,
                         Flush flush = Flush::yes);

// For a file of the user's that we rewrite (an edit an agent asked for in their project), written
// the same atomic way. A regular file that is replaced keeps its permission bits and, where this
// process may set them, its owner and group (a set-user-ID or set-group-ID bit only together with
// the owner or group it was given under); a new file, or one put in place of a link or a FIFO,
// gets 0666 less the umask, as any editor's new file would.
void writeUserFileAtomically(const std::filesystem::path& path, std::string_view bytes);
// The same for the entry `name` of a folder held open as `folderFd` (see FolderHandle.h), so the
// file lands in the folder that was checked; `shownAs` names the file in errors.
void writeUserFileAtomicallyAt(int folderFd, const std::string& name, std::string_view bytes,
                               const std::filesystem::path& shownAs);

// Reads a whole file; absent when it does not exist or cannot be read.
std::optional<std::string> readWholeFile(const std::filesystem::path& path);

// The one process-wide lock around read-modify-write of the settings file. The file has several
// writers (application state, language-server section) and a save writes the whole file, so each
// writer holds this lock from reading the file to writing it back.
std::mutex& settingsWriteMutex();
using SettingsWriteLock = std::lock_guard<std::mutex>;  // SettingsWriteLock lock(settingsWriteMutex());

}  // namespace vq
