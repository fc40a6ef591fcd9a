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

}  // namespace vq
