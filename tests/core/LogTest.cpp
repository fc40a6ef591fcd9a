/*
 * Captures the process's standard streams around calls to the logger, then checks the captured
 * text for unbroken lines under concurrent writers and for the stream it went to.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "core/system/Log.h"

TEST(Log, LinesFromManyThreadsStayWhole) {
    testing::internal::CaptureStderr();
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        // `t` is copied because the loop goes on changing it while the thread runs.
        threads.emplace_back([t] {
            for (int i = 0; i < 50; ++i) vq::logLine("Worker", "thread " + std::to_string(t) + " line " + std::to_string(i));
        });
    }
    // Every writer must finish before the capture is read, or late lines would be missed.
    for (auto& th : threads) th.join();
    const std::string out = testing::internal::GetCapturedStderr();
    size_t lines = 0, start = 0;
    // Text after the last newline is not visited, so an unterminated line shows up only as a low
    // count.
    for (size_t nl; (nl = out.find('\n', start)) != std::string::npos; start = nl + 1, ++lines) {
        EXPECT_EQ(out.compare(start, 9, "[Worker] "), 0) << out.substr(start, nl - start);
    }
    // 8 threads times 50 lines; two messages run together on one line would give 399.
    EXPECT_EQ(lines, 400u);
}

// Standard output carries a program's result (piped into jq and the like); log lines never mix in.
TEST(Log, LinesGoToStandardErrorAndNeverToStandardOutput) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    vq::logLine("Component", "a message");
    vq::logText("a line of its own");
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string out = testing::internal::GetCapturedStdout();
    // `logText` gets a newline but no bracketed prefix.
    EXPECT_EQ(err, "[Component] a message\na line of its own\n");
    EXPECT_EQ(out, "");
}
