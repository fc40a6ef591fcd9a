#include "base/Log.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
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

LogLevel levelFromEnvironment() {
    static const LogLevel level = [] {
        const char* text = std::getenv("VQ_LOG_LEVEL");
        if (!text || !*text) return LogLevel::info;
        if (auto parsed = parseLogLevel(text)) return *parsed;
        writeLine(std::string("warning: [Log] Unknown VQ_LOG_LEVEL \"") + text + "\", using info\n");
        return LogLevel::info;
    }();
    return level;
}

// -1 until a program sets the level; the environment's level applies until then.
std::atomic<int> setLevel{-1};

LogLevel threshold() {
    const int set = setLevel.load(std::memory_order_relaxed);
    return set < 0 ? levelFromEnvironment() : static_cast<LogLevel>(set);
}

std::string_view prefix(LogLevel level) {
    switch (level) {
        case LogLevel::error:
            return "error: ";
        case LogLevel::warning:
            return "warning: ";
        case LogLevel::info:
            return "";
        case LogLevel::debug:
            return "debug: ";
    }
    return "";
}

}  // namespace

std::optional<LogLevel> parseLogLevel(std::string_view text) {
    std::string lower;
    for (char c : text) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (lower == "error") return LogLevel::error;
    if (lower == "warning" || lower == "warn") return LogLevel::warning;
    if (lower == "info") return LogLevel::info;
    if (lower == "debug") return LogLevel::debug;
    return std::nullopt;
}

bool logEnabled(LogLevel level) { return static_cast<int>(level) <= static_cast<int>(threshold()); }

void setLogLevel(LogLevel level) { setLevel.store(static_cast<int>(level), std::memory_order_relaxed); }

void log(LogLevel level, std::string_view component, std::string_view message) {
    if (!logEnabled(level)) return;
    const std::string_view levelText = prefix(level);
    std::string line;
    line.reserve(levelText.size() + component.size() + message.size() + 4);
    line += levelText;
    line += '[';
    line += component;
    line += "] ";
    line += message;
    line += '\n';
    writeLine(line);
}

void logText(std::string_view text) {
    if (!logEnabled(LogLevel::info)) return;
    std::string line(text);
    line += '\n';
    writeLine(line);
}

}  // namespace vq
