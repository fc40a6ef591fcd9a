// `velquarion-dev scan` prints one line per file: names holding line feeds, control characters or
// bytes that are not UTF-8 are printed escaped, so no name can pass for two files.

#include <gtest/gtest.h>

#include <algorithm>

#include "core/system/Process.h"
#include "support/TestSupport.h"

TEST(ScanVerb, NamesAreEscapedSoEachFileIsOneLine) {
    vqtest::TempDir dir;
    struct Case {
        std::string name;     // as on disk
        std::string printed;  // as scan prints it
    };
    const std::vector<Case> cases = {
        {"plain.go", "plain.go"},
        {"two\nlines.go", "two\\nlines.go"},
        {"carriage\rreturn.go", "carriage\\rreturn.go"},
        {"tab\there.go", "tab\\there.go"},
        {"escape\x1b[31m.go", "escape\\x1b[31m.go"},
        {"back\\slash.go", "back\\\\slash.go"},
        {"bad\xff.go", "bad\\xff.go"},
        {"caf\xc3\xa9.go", "caf\xc3\xa9.go"},
    };
    for (const auto& c : cases) dir.write(c.name, "package main\n");
    vq::RunOptions o;
    o.process.argv = {vqtest::builtProgram("velquarion-dev").string(), "scan", dir.path().string()};
    o.process.environment = {{"HOME", dir.path().string()}};
    o.timeout = std::chrono::seconds(30);
    const auto r = vq::runProcess(o);
    ASSERT_TRUE(r.success()) << r.err;
    std::vector<std::string> expected;
    for (const auto& c : cases) expected.push_back(c.printed);
    std::sort(expected.begin(), expected.end());
    std::vector<std::string> lines;
    for (size_t at = 0; at < r.out.size();) {
        const size_t nl = r.out.find('\n', at);
        lines.push_back(r.out.substr(at, nl - at));
        at = nl == std::string::npos ? r.out.size() : nl + 1;
    }
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, expected) << r.out;
}
