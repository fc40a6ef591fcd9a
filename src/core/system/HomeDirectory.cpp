/*
 * Finds the user's home folder and converts paths between their full form and the "~" form.
 */
#include "core/system/HomeDirectory.h"

#include <pwd.h>
#include <unistd.h>
#include <cstdlib>

namespace vq {

std::filesystem::path homeDirectory() {
    // An empty HOME counts as unset.
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
    return "/";
}

std::filesystem::path velquarionDirectory() { return homeDirectory() / ".velquarion"; }

std::string abbreviateHome(std::string_view path, const std::filesystem::path& home) {
    std::string_view prefix = home.native();
    while (prefix.size() > 1 && prefix.back() == '/') prefix.remove_suffix(1);
    if (prefix.empty() || prefix == "/") return std::string(path);
    if (path.substr(0, prefix.size()) != prefix) return std::string(path);
    const std::string_view rest = path.substr(prefix.size());
    // With home "/home/ann", "/home/anna" leaves "a" and is kept whole, while the home itself
    // leaves nothing and becomes "~".
    if (!rest.empty() && rest.front() != '/') return std::string(path);
    return "~" + std::string(rest);
}

std::filesystem::path expandHome(std::string_view path) {
    if (path == "~") return homeDirectory();
    // The slash goes too, since appending an absolute path would replace the home folder.
    // "~name/x" passes through unchanged.
    if (path.substr(0, 2) == "~/") return homeDirectory() / path.substr(2);
    return std::filesystem::path(path);
}

}  // namespace vq
