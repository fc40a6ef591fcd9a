// The nesting bound on JSON bodies: brackets are counted where they nest values, never inside
// strings, whatever escapes the strings hold, and at every offset of the fast scan.

#include <gtest/gtest.h>

#include <string>

#include "base/JsonDepth.h"

namespace {

std::string nested(int depth, const std::string& inner = "1") {
    return std::string(std::size_t(depth), '[') + inner + std::string(std::size_t(depth), ']');
}

TEST(JsonDepth, CountsNestingOutsideStringsOnly) {
    struct Case {
        const char* what;
        std::string text;
        int bound;
        bool within;
    };
    const std::string padding(37, ' ');  // moves the brackets across the sixteen-byte blocks
    const Case cases[] = {
        {"flat object", R"({"a":1,"b":[1,2,3]})", 2, true},
        {"one level past", R"({"a":{"b":[1]}})", 2, false},
        {"at the bound", nested(64), 64, true},
        {"one past the bound", nested(65), 64, false},
        {"siblings do not add up", "[" + nested(3) + "," + nested(3) + "]", 4, true},
        {"brackets in a string", R"({"a":"[[[[{{{{"})", 1, true},
        {"an escaped quote keeps the string open", R"({"a":"\"[[[[[","b":1})", 1, true},
        {"an escaped backslash closes it", R"({"a":"\\",  "b":[[[1]]]})", 3, false},
        {"an escaped backslash closes it, within", R"({"a":"\\",  "b":[[[1]]]})", 4, true},
        {"a long string then depth", "{\"a\":\"" + std::string(100, 'x') + "\",\"b\":" + nested(5) + "}", 5, false},
        {"across block edges", padding + nested(70) + padding, 64, false},
        {"across block edges, within", padding + nested(64) + padding, 64, true},
        {"unclosed string hides the rest", R"({"a":"[[[[)", 1, true},
        {"stray closers count nothing", "]]]]" + nested(3), 3, true},
        {"deep without end", std::string(1000000, '['), 64, false},
        {"empty", "", 1, true},
    };
    for (const auto& c : cases) EXPECT_EQ(vq::jsonDepthWithin(c.text, c.bound), c.within) << c.what;
    EXPECT_NE(vq::jsonTooDeepMessage().find(std::to_string(vq::kMaxJsonDepth)), std::string::npos);
}

}  // namespace
