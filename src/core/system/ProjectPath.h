#pragma once
// The one way a path that a caller gives relative to a project folder becomes a file of the
// project, and a file of the project becomes its project-relative text. The relative text is
// joined to the folder as text (so "/etc/passwd" means "<folder>/etc/passwd"), a NUL byte is
// refused, existing components are resolved through symlinks and the result must lie inside the
// resolved folder by whole components ("/w/app-evil" is not inside "/w/app").
//
// An immutable value: use it from any thread.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vq {

class ProjectPath {
public:
    // The folder as given, without trailing "/" (the root stays "/").
    explicit ProjectPath(std::string_view folder);

    const std::string& folder() const { return folder_; }

    // "<folder>/<relative>" as text; the folder itself for an empty relative path.
    std::string join(std::string_view relative) const;

    // The resolved absolute path of the relative path (every symlink followed), when it stays
    // inside the folder; absent when it leaves it, holds a NUL byte or meets a symlink loop.
    // Throws PathLimitError (core/system/PathContainment.h) when "<folder>/<relative>" is longer
    // than the system can name, before touching the file system.
    std::optional<std::filesystem::path> resolve(std::string_view relative) const;

    // For writing and removing: the entry itself (its folder resolved, a symlink at the last
    // component not followed), when both the entry and what it points to stay inside the folder.
    // Renaming a new file onto it replaces a symlink instead of writing through it. Throws
    // PathLimitError as resolve() does.
    std::optional<std::filesystem::path> resolveEntry(std::string_view relative) const;

    // How the file a relative path names is called inside the project: joined to the folder as
    // text, "." and ".." folded, made relative to the folder again, no trailing "/"
    // ("/elsewhere/a.txt" and "x/../elsewhere/a.txt" are both "elsewhere/a.txt"); "" for the
    // folder itself. Text only, for replies about a path resolve() or resolveEntry() accepted.
    std::string nameOf(std::string_view relative) const;

    // Whether an absolute path resolves inside the folder.
    bool contains(const std::filesystem::path& absolute) const;

    // The project-relative text of a path below the folder: the leading "<folder>/" removed, once;
    // absent when the text does not start with it.
    std::optional<std::string> relativeOf(std::string_view absolute) const;

    static std::string withoutTrailingSlashes(std::string_view path);
    // The folder's own name, the last component of `path` with trailing "/" ignored: what a
    // project is called where only its folder is known (the request log, a language server's
    // workspace, a refusal's text). The root, or a path with no name, gives the path as it is.
    static std::string folderName(std::string_view path);
    // The one spelling of a project folder wherever it keys something (search feedback, file
    // heat): absolute, symlinks of its existing part resolved, "." and ".." folded, no trailing
    // "/". Two spellings of one folder give the same text. Touches the file system; never throws.
    static std::string canonicalFolder(std::string_view path);

private:
    // "<folder>/<relative>", refused with PathLimitError past the system's limits.
    std::string joinWithinLimits(std::string_view relative) const;

    std::string folder_;
};

}  // namespace vq
