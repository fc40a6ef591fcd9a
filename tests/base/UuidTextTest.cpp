// UUID text as both servers read point ids: one canonical form, and nothing that only looks close.

#include <gtest/gtest.h>

#include "base/UuidText.h"

namespace {

TEST(UuidText, CanonicalFormOrNothing) {
    const std::string canonical = "0f8fad5b-d9cb-469f-a165-70867728950e";
    struct Case {
        std::string text;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {canonical, canonical},
        {"0F8FAD5B-D9CB-469F-A165-70867728950E", canonical},
        {"0f8fad5bd9cb469fa16570867728950e", canonical},
        {"0f8fad5b-d9cb-469f-a165-70867728950", std::nullopt},     // one digit short
        {"0f8fad5b-d9cb-469f-a165-70867728950g", std::nullopt},    // not a hex digit
        {"0f8fad5bd-9cb-469f-a165-70867728950e", std::nullopt},    // a dash out of place
        {"{0f8fad5b-d9cb-469f-a165-70867728950e}", std::nullopt},  // braces are the caller's
        {"", std::nullopt},
        {"0f8fad5b d9cb 469f a165 70867728950e", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(vq::canonicalUuidText(c.text), c.expected) << c.text;
}

}  // namespace
