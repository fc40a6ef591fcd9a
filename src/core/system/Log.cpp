#include "core/system/Log.h"

#include <cstdio>
#include <mutex>
#include <string>

namespace vq {
namespace {

void writeLine(const std::string& line) {
    // One write per line under a lock, so lines from several threads never interleave.
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

}  // namespace

void logLine(std::string_view component, std::string_view message) {
    std::string line;
    line.reserve(component.size() + message.size() + 4);
    line += '[';
    line += component;
    line += "] ";
    line += message;
    line += '\n';
    writeLine(line);
}

void logText(std::string_view text) {
    std::string line(text);
    line += '\n';
    writeLine(line);
}

}  // namespace vq
