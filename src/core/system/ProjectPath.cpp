/*
 * Turns text relative to a project folder into paths checked to lie inside it, and turns such
 * paths back into project text. resolve and resolveEntry refuse a NUL byte, join under the length
 * limits and leave the containment decision to resolveWithin, while join, nameOf and relativeOf
 * work on text alone. All of them build on folder_, which the constructor strips of trailing
 * slashes.
 */
#include "core/system/ProjectPath.h"

#include "core/system/PathContainment.h"

namespace vq {
namespace fs = std::filesystem;

std::string ProjectPath::withoutTrailingSlashes(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    return std::string(path);
}

std::string ProjectPath::folderName(std::string_view path) {
    const std::string trimmed = withoutTrailingSlashes(path);
    std::string name = fs::path(trimmed).filename().string();
    // The root has no last component, so "/" falls back to itself. Trimming first is what lets
    // "/w/app/" give "app" and not an empty name.
    return name.empty() ? trimmed : name;
}

std::string ProjectPath::canonicalFolder(std::string_view path) {
    if (path.empty()) return std::string();
    std::error_code ec;
    fs::path resolved = fs::weakly_canonical(fs::path(path), ec);
    if (ec) {
        resolved = fs::absolute(fs::path(path), ec);
        if (ec) resolved = fs::path(path);
        resolved = resolved.lexically_normal();
    }
    // Folding "/w/app/." leaves "/w/app/", so the slash has to be stripped after resolving as
    // well.
    return withoutTrailingSlashes(resolved.string());
}

ProjectPath::ProjectPath(std::string_view folder) : folder_(withoutTrailingSlashes(folder)) {}

std::string ProjectPath::join(std::string_view relative) const {
    if (relative.empty()) return folder_;
    return folder_ == "/" ? "/" + std::string(relative) : folder_ + "/" + std::string(relative);
}

std::string ProjectPath::joinWithinLimits(std::string_view relative) const {
    // Checked on the caller's text first: a path of megabytes is refused without being copied.
    if (const auto problem = pathLimitProblem(relative)) throw PathLimitError(*problem);
    std::string joined = join(relative);
    if (const auto problem = pathLimitProblem(joined)) throw PathLimitError(*problem);
    return joined;
}

std::optional<fs::path> ProjectPath::resolve(std::string_view relative) const {
    if (relative.find('\0') != std::string_view::npos) return std::nullopt;
    return resolveWithin(folder_, fs::path(joinWithinLimits(relative)));
}

std::optional<fs::path> ProjectPath::resolveEntry(std::string_view relative) const {
    if (relative.find('\0') != std::string_view::npos) return std::nullopt;
    fs::path joined = fs::path(joinWithinLimits(relative)).lexically_normal();
    // Normal form keeps a trailing slash, as in "/w/app/x/", whose filename is empty; its parent
    // path "/w/app/x" names the entry.
    if (joined.has_filename() == false && joined.has_parent_path()) joined = joined.parent_path();
    const auto full = resolveWithin(folder_, joined);
    if (!full) return std::nullopt;
    const auto root = resolvePath(folder_);
    // The folder's own parent lies outside it, so the parent check below would refuse the folder
    // itself.
    if (root && *full == *root) return full;
    const auto parent = resolveWithin(folder_, joined.parent_path());
    if (!parent) return std::nullopt;
    // With "/w/app/link" pointing to "a.txt" this gives "/w/app/link": the target was checked
    // above, but the link is what gets returned.
    return *parent / joined.filename();
}

std::string ProjectPath::nameOf(std::string_view relative) const {
    const fs::path full = fs::path(join(relative)).lexically_normal();
    std::string name = full.lexically_relative(fs::path(folder_).lexically_normal()).string();
    if (name == ".") return std::string();
    while (!name.empty() && name.back() == '/') name.pop_back();
    return name;
}

bool ProjectPath::contains(const fs::path& absolute) const {
    if (absolute.native().find('\0') != std::string::npos) return false;
    return resolveWithin(folder_, absolute).has_value();
}

std::optional<std::string> ProjectPath::relativeOf(std::string_view absolute) const {
    const std::string prefix = folder_ == "/" ? "/" : folder_ + "/";
    // The slash ending the prefix keeps "/w/app-evil/a" from matching "/w/app"; the bare folder is
    // shorter than the prefix, so it is absent too.
    if (absolute.size() < prefix.size() || absolute.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
    return std::string(absolute.substr(prefix.size()));
}

}  // namespace vq
