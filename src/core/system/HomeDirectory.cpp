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

std::string abbreviateHome(std::string_view path, const std::filesystem::path& home) {
    const std::string h = home.string();
    // A home of "/" (or none) would turn every separator into "~".
    if (h.empty() || h == "/") return std::string(path);
    std::string out;
    std::size_t from = 0;
    for (std::size_t at = path.find(h); at != std::string_view::npos; at = path.find(h, from)) {
        out.append(path.substr(from, at - from)).append("~");
        from = at + h.size();
    }
    out.append(path.substr(from));
    return out;
}

}  // namespace vq
