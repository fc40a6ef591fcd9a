#include "base/Log.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "base/Utf8.h"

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

// Characters a terminal or a reader of the log would take as layout or commands rather than text.
bool isControl(char32_t c) {
    if (c < 0x20 || c == 0x7F) return true;                      // C0 (newline, ESC ...) and DEL
    if (c >= 0x80 && c <= 0x9F) return true;                     // C1 (CSI ...)
    if (c == 0x061C || c == 0x200E || c == 0x200F) return true;  // bidirectional marks
    if (c >= 0x202A && c <= 0x202E) return true;                 // bidirectional embeddings and overrides
    return c >= 0x2066 && c <= 0x2069;                           // bidirectional isolates
}

void appendHex(std::string& out, unsigned value, int digits) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kHex[(value >> shift) & 0xF];
}

// Appends `text` with every control character written as an escape ("\x1B", "\u{202E}") and
// every byte that is not UTF-8 as "\xNN": whatever a message quotes from outside (a URL, a path,
// a server's answer), it cannot end the line, forge another or send a terminal its commands.
void appendLogText(std::string& out, std::string_view text) {
    std::size_t at = 0;
    while (at < text.size()) {
        // Plain printable ASCII, the bulk of every line, goes through as it is.
        const unsigned char byte = static_cast<unsigned char>(text[at]);
        if (byte >= 0x20 && byte < 0x7F) {
            out += text[at++];
            continue;
        }
        const Utf8Step step = decodeUtf8(text.substr(at));
        if (!step.valid) {
            for (std::size_t i = 0; i < step.length; ++i) {
                out += "\\x";
                appendHex(out, static_cast<unsigned char>(text[at + i]), 2);
            }
        } else if (step.codePoint < 0x80) {
            out += "\\x";
            appendHex(out, static_cast<unsigned>(step.codePoint), 2);
        } else if (isControl(step.codePoint)) {
            out += "\\u{";
            appendHex(out, static_cast<unsigned>(step.codePoint), step.codePoint > 0xFF ? 4 : 2);
            out += '}';
        } else {
            out.append(text, at, step.length);
        }
        at += step.length;
    }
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
    appendLogText(line, component);
    line += "] ";
    appendLogText(line, message);
    line += '\n';
    writeLine(line);
}

std::string escapedForLog(std::string_view text) {
    std::string out;
    appendLogText(out, text);
    return out;
}

void logText(std::string_view text) { logText(LogLevel::info, text); }

void logText(LogLevel level, std::string_view text) {
    if (!logEnabled(level)) return;
    std::string line;
    appendLogText(line, text);
    line += '\n';
    writeLine(line);
}

}  // namespace vq
