/*
 * Checks that the identifier made from a machine-id file is repeatable, differs between machine
 * ids and does not depend on letter case or a final newline, and that malformed or missing files
 * give none.
 */
#include <gtest/gtest.h>

#include "platform/PlatformUuid.h"
#include "support/TestSupport.h"

namespace {

TEST(PlatformUuid, StableKeyedAndNotTheRawMachineId) {
    vqtest::TempDir dir;
    const auto a = dir.write("a", "0123456789abcdef0123456789abcdef\n");
    const auto upper = dir.write("upper", "0123456789ABCDEF0123456789ABCDEF");
    const auto b = dir.write("b", "fedcba9876543210fedcba9876543210\n");
    const auto id = vq::platformUuidFrom(a);
    ASSERT_TRUE(id);
    EXPECT_EQ(vq::platformUuidFrom(a), id);
    EXPECT_EQ(vq::platformUuidFrom(upper), id);
    EXPECT_NE(vq::platformUuidFrom(b), id);
    const std::string text = id->string();
    // 32 digits and four hyphens make 36.
    EXPECT_EQ(text.size(), 36u);
    EXPECT_EQ(text.find_first_of("abcdef"), std::string::npos);
    EXPECT_NE(text.substr(0, 8), "01234567") << "the machine id must not show through";

    // Among these, one has 16 digits instead of 32, and one has the right length but ends in g,
    // which is no hex digit.
    for (const char* bad : {"", "uninitialized\n", "0123456789abcdef\n", "0123456789abcdef0123456789abcdeg\n"})
        EXPECT_FALSE(vq::platformUuidFrom(dir.write("bad", bad))) << bad;
    EXPECT_FALSE(vq::platformUuidFrom(dir / "missing"));
}

}  // namespace
