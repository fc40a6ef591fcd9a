/*
 * Checks the SHA-256 and HMAC functions against fixed answers. The table runs through both the
 * text and the byte overload, so a fault common to the two still shows.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/crypto/Sha256.h"

namespace {

struct Vector {
    std::string input;
    std::string hex;
};

TEST(Sha256, KnownDigests) {
    const std::vector<Vector> table = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto& v : table) {
        // Only the first 20 bytes label a failure, since one input is a million bytes long.
        EXPECT_EQ(vq::sha256Hex(v.input), v.hex) << v.input.substr(0, 20);
        EXPECT_EQ(vq::sha256Hex(vq::asBytes(v.input)), v.hex);
    }
}

TEST(Sha256, TextAndItsUtf8BytesAgree) {
    const std::string text = "Grüße, 世界 🌍";
    // Iterating a std::string yields its stored bytes, so no conversion takes place here.
    const std::vector<std::uint8_t> bytes(text.begin(), text.end());
    const std::string hex = vq::sha256Hex(text);
    EXPECT_EQ(hex, vq::sha256Hex(bytes));
    EXPECT_EQ(hex.size(), 64u);
    EXPECT_EQ(hex.find_first_not_of("0123456789abcdef"), std::string::npos);
}

TEST(Sha256, LineBreakDifferencesChangeTheDigest) {
    // Newlines are hashed as they stand: a trailing one, or \r\n in place of \n, is different
    // input.
    EXPECT_NE(vq::sha256Hex("a\nb"), vq::sha256Hex("a\nb\n"));
    EXPECT_NE(vq::sha256Hex("a\nb"), vq::sha256Hex("a\r\nb"));
}

TEST(Sha256, HmacKnownAnswer) {
    // RFC 4231 test case 2.
    const auto mac = vq::hmacSha256(vq::asBytes("Jefe"), vq::asBytes("what do ya want for nothing?"));
    EXPECT_EQ(vq::toHex(mac), "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
}

}  // namespace
