#pragma once
// The one check that a path handed to us (tool call, URL, cloud reply) stays inside a folder.
// Symlinks are followed before comparing, so a link inside the folder that points outside does
// not count as inside; comparison is by whole path components, so "/a/bc" is not inside "/a/b".

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace vq {

// A path longer than the system can name: over PATH_MAX bytes in all, or with one name over
// NAME_MAX bytes. Refused before anything is resolved, so an outsider's path costs at most that
// much work; the text names the limit, never the path (which may be megabytes).
class PathLimitError : public std::invalid_argument {
public:
    enum class Kind { tooLong, nameTooLong };
    explicit PathLimitError(Kind kind) : std::invalid_argument(text(kind)), kind_(kind) {}
    Kind kind() const { return kind_; }

private:
    static std::string text(Kind kind);
    Kind kind_;
};

// Which limit `path` (as text, relative or absolute) breaks, if any. Thread-free.
std::optional<PathLimitError::Kind> pathLimitProblem(std::string_view path);

// Resolves `path` (relative paths are taken relative to `root`) by following every symlink of its
// existing components, including a dangling last link, and applying ".." to the resolved parent.
// Components that do not exist yet are kept as written, so a file about to be created can be
// checked. Returns the resolved absolute path when it is `root` itself or below it (root is
// resolved the same way), otherwise absent. Also absent on a symlink loop, an unreadable link,
// a path containing a NUL byte or one the system could not name (see PathLimitError).
std::optional<std::filesystem::path> resolveWithin(const std::filesystem::path& root,
                                                   const std::filesystem::path& path);

inline bool isWithin(const std::filesystem::path& root, const std::filesystem::path& path) {
    return resolveWithin(root, path).has_value();
}

// Resolves symlinks as above without any containment check; absent on loops, unreadable links or
// past the system's limits. Linear in the length of the path.
std::optional<std::filesystem::path> resolvePath(const std::filesystem::path& path);

}  // namespace vq
