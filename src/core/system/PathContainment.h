#pragma once
// The one check that a path handed to us (tool call, URL, cloud reply) stays inside a folder.
// Symlinks are followed before comparing, so a link inside the folder that points outside does
// not count as inside; comparison is by whole path components, so "/a/bc" is not inside "/a/b".

#include <filesystem>
#include <optional>

namespace vq {

// Resolves `path` (relative paths are taken relative to `root`) by following every symlink of its
// existing components, including a dangling last link, and applying ".." to the resolved parent.
// Components that do not exist yet are kept as written, so a file about to be created can be
// checked. Returns the resolved absolute path when it is `root` itself or below it (root is
// resolved the same way), otherwise absent. Also absent on a symlink loop, an unreadable link or
// a path containing a NUL byte.
std::optional<std::filesystem::path> resolveWithin(const std::filesystem::path& root,
                                                   const std::filesystem::path& path);

inline bool isWithin(const std::filesystem::path& root, const std::filesystem::path& path) {
    return resolveWithin(root, path).has_value();
}

// Resolves symlinks as above without any containment check; absent on loops or unreadable links.
std::optional<std::filesystem::path> resolvePath(const std::filesystem::path& path);

}  // namespace vq
