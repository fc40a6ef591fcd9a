/*
 * Compares the calling thread with a main loop's thread and aborts with one logged line when the
 * rule is broken. Each check passes its entry location to stop(); as a default argument it is
 * evaluated at the call, so the log names the function that made the check.
 */
#include "core/system/ThreadChecks.h"

#include <cstdlib>
#include <string>
#include <string_view>

#include "base/Log.h"
#include "core/system/MainLoop.h"

namespace vq {

namespace {
[[noreturn]] void stop(std::string_view rule, const std::source_location& entry) {
    logError("Threads", std::string(entry.function_name()) + " (" + entry.file_name() + ":" +
                            std::to_string(entry.line()) + ") " + std::string(rule));
    std::abort();
}
}  // namespace

void assertMainThread(const MainLoop& loop, std::source_location entry) {
    if (!loop.isMainThread()) stop("must be called on the main thread and was called on another one", entry);
}

void assertNotMainThread(const MainLoop& loop, std::source_location entry) {
    if (loop.isMainThread()) stop("must never be called on the main thread and was called there", entry);
}

void assertNotMainThread(const MainLoopLink& link, std::source_location entry) {
    if (link.isMainThread()) stop("must never be called on the main thread and was called there", entry);
}

void assertNotOnMainLoop(std::source_location entry) {
    // Takes no loop, because it asks whether the calling thread is doing main loop work at all.
    if (MainLoopWork::here()) stop("blocks, so must never be called on the main thread, and was called there", entry);
}

}  // namespace vq
