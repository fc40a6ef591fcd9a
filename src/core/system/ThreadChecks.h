#pragma once
// The thread rules the headers state, checked where they are entered. A main-thread object called
// from a worker races with the loop, and a blocking wait for the main loop made on the main loop
// waits for itself: both show up much later as a rare corruption or a hang. The checks turn them
// into a stop at the call: one error line on standard error names the entry and the rule broken,
// then the program aborts, in every build (a check is one comparison of thread ids), so the tests
// catch a violation wherever it happens.
//
// Any thread.

#include <source_location>

namespace vq {

class MainLoop;
class MainLoopLink;

// Stops the program unless the caller is on `loop`'s main thread.
void assertMainThread(const MainLoop& loop, std::source_location entry = std::source_location::current());
// Stops the program when the caller is on `loop`'s main thread (an entry that blocks or waits for it).
void assertNotMainThread(const MainLoop& loop, std::source_location entry = std::source_location::current());
// The same through a link; a closed link's loop may be gone, and nothing waits for it any more.
void assertNotMainThread(const MainLoopLink& link, std::source_location entry = std::source_location::current());
// Stops the program when the caller is doing a main loop's work (MainLoopWork, MainLoop.h), for the
// blocking entries that have no loop of their own to ask: HTTP, embeddings, the update feed.
void assertNotOnMainLoop(std::source_location entry = std::source_location::current());

}  // namespace vq
