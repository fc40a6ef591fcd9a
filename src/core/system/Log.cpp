#include "core/system/Log.h"

#include <cstdio>
#include <mutex>
#include <string>

namespace vq {

void logLine(std::string_view component, std::string_view message) {
    // One write per line under a lock, so lines from several threads never interleave.
    static std::mutex mutex;
    std::string line;
    line.reserve(component.size() + message.size() + 4);
    line += '[';
    line += component;
    line += "] ";
    line += message;
    line += '\n';
    std::lock_guard lock(mutex);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

}  // namespace vq
