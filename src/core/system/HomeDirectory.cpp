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

}  // namespace vq
