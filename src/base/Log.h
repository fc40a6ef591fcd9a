#pragma once
// Diagnostics: one plain line on standard error per message, "[Component] message". Standard
// output is left to the results a program prints, so `velquarion-dev search … | jq` reads only JSON.
// Never pass tokens, passwords, keys or request bodies that carry them.
//
// Levels: error, warning, info (the default threshold) and debug. `VQ_LOG_LEVEL` (error, warning,
// info or debug) sets the threshold once per process. Info lines keep the plain form; the others
// carry their level before the component ("warning: [Component] message"), so a search for the
// component's text finds the line at any level. The few lines without a component that are not
// info name their level in their own words ("Warning: Failed to parse …").
//
// Any thread; lines written at the same time never interleave.

#include <optional>
#include <string>
#include <string_view>

namespace vq {

enum class LogLevel { error, warning, info, debug };

// The level a `VQ_LOG_LEVEL` text names (case-insensitive); none for anything else.
std::optional<LogLevel> parseLogLevel(std::string_view text);

// True when lines of this level are written. The threshold starts as `VQ_LOG_LEVEL` says (read
// at the first line); a program's own option or a test may set it.
bool logEnabled(LogLevel level);
void setLogLevel(LogLevel level);

void log(LogLevel level, std::string_view component, std::string_view message);

inline void logError(std::string_view component, std::string_view message) { log(LogLevel::error, component, message); }
inline void logWarning(std::string_view component, std::string_view message) {
    log(LogLevel::warning, component, message);
}
inline void logInfo(std::string_view component, std::string_view message) { log(LogLevel::info, component, message); }
inline void logDebug(std::string_view component, std::string_view message) { log(LogLevel::debug, component, message); }

// The same stream for the few info lines that carry no component prefix.
void logText(std::string_view line);
// A line without a component prefix whose own words name its level ("ERROR: …", "Warning: …"):
// written as it is, when lines of that level are written.
void logText(LogLevel level, std::string_view line);

// `text` as a log line shows it: every control or text-direction character written as an escape
// ("\x0A", "\x1B", "\u{202E}") and every byte that is not UTF-8 as "\xNN", so text from outside
// cannot end a line, forge another or send a terminal its commands. For the few messages written
// to standard error other than through the log (a program's usage error).
std::string escapedForLog(std::string_view text);

}  // namespace vq
