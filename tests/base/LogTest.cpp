/*
 * Calls the logging functions while googletest captures the process's output streams, then
 * compares the captured text exactly. The tests cover whole lines under concurrent writers, the
 * choice of stream, filtering by level, the reading of level names, and the escaping of control
 * characters. The log level is shared by the whole process and the tests that log at info level
 * need it to let those lines through, so the test that changes it sets it back. Each capture has
 * to be collected before the same stream is captured again.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "base/Log.h"

TEST(Log, LinesFromManyThreadsStayWhole) {
    testing::internal::CaptureStderr();
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        // The thread number is captured by value, since the loop changes t while earlier threads
        // are still running.
        threads.emplace_back([t] {
            for (int i = 0; i < 50; ++i)
                vq::logInfo("Worker", "thread " + std::to_string(t) + " line " + std::to_string(i));
        });
    }
    // All writers must have finished before the capture is read, or late lines would be missing
    // from the count.
    for (auto& th : threads) th.join();
    const std::string out = testing::internal::GetCapturedStderr();
    size_t lines = 0, start = 0;
    // Walks the captured text one newline at a time. Two messages run together, or one cut in
    // half, would leave a line without the tag at its start or change the total, which should be 8
    // threads times 50 lines.
    for (size_t nl; (nl = out.find('\n', start)) != std::string::npos; start = nl + 1, ++lines) {
        EXPECT_EQ(out.compare(start, 9, "[Worker] "), 0) << out.substr(start, nl - start);
    }
    EXPECT_EQ(lines, 400u);
}

// Standard output carries a program's result (piped into jq and the like); log lines never mix in.
TEST(Log, LinesGoToStandardErrorAndNeverToStandardOutput) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    vq::logInfo("Component", "a message");
    // Text logged without a component gets no tag, but still ends in a newline.
    vq::logText("a line of its own");
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(err, "[Component] a message\na line of its own\n");
    EXPECT_EQ(out, "");
}

TEST(Log, LevelsFilterAndMarkTheirLines) {
    // Each threshold lets through its own level and the more severe ones, so the expected text
    // grows by one level per row. logText adds no level mark of its own: "ERROR: own e" appears
    // just as it was passed, while logError puts "error: " before the tag.
    const struct {
        vq::LogLevel threshold;
        const char* expected;
    } cases[] = {
        {vq::LogLevel::error, "error: [C] e\nERROR: own e\n"},
        {vq::LogLevel::warning, "error: [C] e\nERROR: own e\nwarning: [C] w\nWarning: own w\n"},
        {vq::LogLevel::info, "error: [C] e\nERROR: own e\nwarning: [C] w\nWarning: own w\n[C] i\nplain\n"},
        {vq::LogLevel::debug,
         "error: [C] e\nERROR: own e\nwarning: [C] w\nWarning: own w\n[C] i\nplain\ndebug: [C] d\n"},
    };
    for (const auto& c : cases) {
        vq::setLogLevel(c.threshold);
        testing::internal::CaptureStderr();
        vq::logError("C", "e");
        vq::logText(vq::LogLevel::error, "ERROR: own e");
        vq::logWarning("C", "w");
        vq::logText(vq::LogLevel::warning, "Warning: own w");
        vq::logInfo("C", "i");
        vq::logText("plain");
        vq::logDebug("C", "d");
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.expected) << static_cast<int>(c.threshold);
    }
    // Later tests in the same process would otherwise run with the debug threshold left by the
    // last row.
    vq::setLogLevel(vq::LogLevel::info);
}

// Letter case does not matter and "warn" is accepted for warning. An unknown name gives no value,
// so the caller decides which level to fall back on.
TEST(Log, LevelNamesAreReadAsTheEnvironmentWritesThem) {
    EXPECT_EQ(vq::parseLogLevel("debug"), vq::LogLevel::debug);
    EXPECT_EQ(vq::parseLogLevel("DEBUG"), vq::LogLevel::debug);
    EXPECT_EQ(vq::parseLogLevel("Warning"), vq::LogLevel::warning);
    EXPECT_EQ(vq::parseLogLevel("warn"), vq::LogLevel::warning);
    EXPECT_EQ(vq::parseLogLevel("error"), vq::LogLevel::error);
    EXPECT_EQ(vq::parseLogLevel("info"), vq::LogLevel::info);
    EXPECT_EQ(vq::parseLogLevel("verbose"), std::nullopt);
    EXPECT_EQ(vq::parseLogLevel(""), std::nullopt);
}

// A message quotes text from outside (a URL given at launch, a path in a request, a server's
// answer): whatever it holds, the log gets one line of plain text, with every control character,
// bidirectional override and stray byte written as an escape.
TEST(Log, ControlCharactersInAMessageAreEscapedSoEveryMessageIsOneLine) {
    const std::pair<std::string, std::string> table[] = {
        {"plain text, tabs\tand newlines\n", "plain text, tabs\\x09and newlines\\x0A"},
        {"velquarion://open\x1b]0;owned\x07\x1b[31m\nerror: [Auth] forged",
         "velquarion://open\\x1B]0;owned\\x07\\x1B[31m\\x0Aerror: [Auth] forged"},
        {"cr\rnul" + std::string(1, '\0') + "del\x7f", "cr\\x0Dnul\\x00del\\x7F"},
        {"C1 CSI \xc2\x9b"
         "2J and NEL \xc2\x85",
         "C1 CSI \\u{9B}2J and NEL \\u{85}"},
        {"bidi \xe2\x80\xae"
         "cod.exe \xe2\x81\xa6x\xe2\x81\xa9 \xe2\x80\x8f",
         "bidi \\u{202E}cod.exe \\u{2066}x\\u{2069} \\u{200F}"},
        {"raw byte \x9b[2J and cut \xe2\x80", "raw byte \\x9B[2J and cut \\xE2\\x80"},
        {"Grüße, 日本語, emoji \xf0\x9f\x98\x80, back\\slash", "Grüße, 日本語, emoji \xf0\x9f\x98\x80, back\\slash"},
    };
    for (const auto& [message, escaped] : table) {
        testing::internal::CaptureStderr();
        // The component name is escaped like the message, so its newline cannot break the line
        // either. The only real newlines expected are the two that end the records.
        vq::logWarning("C\n", message);
        vq::logText(message);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "warning: [C\\x0A] " + escaped + "\n" + escaped + "\n")
            << message;
    }
}
