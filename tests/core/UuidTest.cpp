/*
 * Pins the UUID type's text form: parsing takes either letter case but only the hyphenated layout,
 * and printing gives upper case. The random and JSON tests build on that form.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <unordered_set>

#include "core/text/Uuid.h"

namespace {

TEST(Uuid, ParsesEitherCaseAndPrintsUpperCase) {
    const char* lower = "e621e1f8-c36c-495a-93fc-0c247a3e6e5f";
    const char* upper = "E621E1F8-C36C-495A-93FC-0C247A3E6E5F";
    auto a = vq::Uuid::parse(lower);
    auto b = vq::Uuid::parse(upper);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(*a, *b);
    EXPECT_EQ(a->string(), upper);
}

TEST(Uuid, RejectsOtherForms) {
    // Several entries keep the full 36 characters, so length alone cannot reject them: a G digit,
    // an underscore, a shifted hyphen, a leading space.
    for (const char* bad : {"", "E621E1F8C36C495A93FC0C247A3E6E5F", "{E621E1F8-C36C-495A-93FC-0C247A3E6E5F}",
                            "E621E1F8-C36C-495A-93FC-0C247A3E6E5", "E621E1F8-C36C-495A-93FC-0C247A3E6E5F0",
                            "E621E1F8-C36C-495A-93FC-0C247A3E6E5G", "E621E1F8_C36C-495A-93FC-0C247A3E6E5F",
                            "E621E1F8-C36C-495A-93FC0-C247A3E6E5F", " E621E1F8-C36C-495A-93FC-0C247A3E6E5"}) {
        EXPECT_FALSE(vq::Uuid::parse(bad)) << bad;
    }
}

TEST(Uuid, RandomIsVersion4AndDistinct) {
    std::unordered_set<vq::Uuid> seen;
    for (int i = 0; i < 1000; ++i) {
        const auto id = vq::Uuid::random();
        const std::string text = id.string();
        // Index 14 (8 + 1 + 4 + 1) opens the third group and holds the version. Index 19 opens the
        // fourth, where the variant bits 10 leave only 8, 9, A or B.
        EXPECT_EQ(text[14], '4');
        EXPECT_NE(std::string("89AB").find(text[19]), std::string::npos);
        EXPECT_EQ(vq::Uuid::parse(text), id);
        EXPECT_TRUE(seen.insert(id).second);
    }
}

TEST(Uuid, JsonIsTheUpperCaseString) {
    const auto id = *vq::Uuid::parse("e621e1f8-c36c-495a-93fc-0c247a3e6e5f");
    nlohmann::json j = id;
    EXPECT_EQ(j, "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    EXPECT_EQ(j.get<vq::Uuid>(), id);
    EXPECT_THROW(nlohmann::json(42).get<vq::Uuid>(), nlohmann::json::type_error);
    EXPECT_THROW(nlohmann::json("not-a-uuid").get<vq::Uuid>(), nlohmann::json::exception);
}

}  // namespace
