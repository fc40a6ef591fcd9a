#include "embedding/ModelFiles.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace vq {

std::filesystem::path modelsFolder() {
    const char* home = std::getenv("HOME");
    std::filesystem::path base;
    if (home && *home) {
        base = home;
    } else if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) {
        base = pw->pw_dir;
    }
    return base / ".velquarion" / "models";
}

std::filesystem::path modelFilePath(const std::string& filename) { return modelsFolder() / filename; }

std::string joinUrl(const std::string& base, const std::string& path) {
    std::string b = base;
    while (!b.empty() && b.back() == '/') b.pop_back();
    std::size_t skip = 0;
    while (skip < path.size() && path[skip] == '/') ++skip;
    return b + "/" + path.substr(skip);
}

}  // namespace vq
