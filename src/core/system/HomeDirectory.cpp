#include "core/system/HomeDirectory.h"

#include <pwd.h>
#include <unistd.h>
#include <cstdlib>

namespace vq {

std::filesystem::path homeDirectory() {
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
    return "/";
}

std::filesystem::path velquarionDirectory() { return homeDirectory() / ".velquarion"; }

std::string abbreviateHome(const std::filesystem::path& path) {
    const std::string home = homeDirectory().lexically_normal().string();
    const std::string p = path.lexically_normal().string();
    if (home == "/" || home.empty()) return p;
    const std::string base = home.back() == '/' ? home.substr(0, home.size() - 1) : home;
    if (p == base) return "~";
    if (p.size() > base.size() && p.compare(0, base.size(), base) == 0 && p[base.size()] == '/')
        return "~" + p.substr(base.size());
    return p;
}

std::filesystem::path expandHome(std::string_view path) {
    if (path == "~") return homeDirectory();
    if (path.substr(0, 2) == "~/") return homeDirectory() / path.substr(2);
    return std::filesystem::path(path);
}

}  // namespace vq
