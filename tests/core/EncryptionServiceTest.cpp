/*
 * Checks the strict Base64 coder and the encryption service that takes its key as Base64 text. A
 * sealed box is a 12-byte nonce, then the ciphertext, as long as the plaintext, then a 16-byte
 * tag, so it is 28 bytes longer than what went in. The tests rely on that layout to build a box by
 * hand and to choose which damaged inputs must be refused.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/crypto/EncryptionService.h"
#include "core/text/Base64.h"

namespace {

// 32 characters of one byte each, the key length of AES-256.
const std::string kKey32 = std::string("0123456789abcdef0123456789ABCDEF");
const std::string kKeyText = vq::encodeBase64(kKey32);

TEST(Base64, RoundTripAndStrictness) {
    // The last raw value is built with its length, because a plain C string would end at the zero
    // byte and lose it.
    const std::vector<std::pair<std::string, std::string>> table = {
        {"", ""},        {"f", "Zg=="},        {"fo", "Zm8="},
        {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {std::string("\xff\xfe\x00", 3), "//4A"}};
    for (const auto& [raw, text] : table) {
        EXPECT_EQ(vq::encodeBase64(raw), text);
        EXPECT_EQ(vq::decodeBase64(text), raw);
    }
    for (const char* bad :
         {"Zg", "Zg=", "Zm9v\n", " Zm9v", "Zm 9v", "Zm=v", "=Zm9", "Zg==Zg==", "Zm9-", "Zm9_", "Z===", "===="})
        EXPECT_FALSE(vq::decodeBase64(bad)) << bad;
}

TEST(EncryptionService, KeyTextMustBeStrictBase64Of32Bytes) {
    // 32 bytes fill ten groups of three and leave two bytes over, so the text has 11 groups of
    // four characters and ends in one "=".
    EXPECT_EQ(kKeyText.size(), 44u);
    EXPECT_NO_THROW(vq::EncryptionService::fromServerKey(kKeyText));
    // The 31 and 33 byte keys are valid Base64 of the wrong length; the line breaks, the spaces
    // and the missing "=" spoil the text of a key that is otherwise right.
    const std::vector<std::pair<const char*, std::string>> bad = {
        {"31 bytes", vq::encodeBase64(kKey32.substr(0, 31))},
        {"33 bytes", vq::encodeBase64(kKey32 + "x")},
        {"empty", ""},
        {"trailing line break", kKeyText + "\n"},
        {"leading space", " " + kKeyText},
        {"line break inside", kKeyText.substr(0, 20) + "\n" + kKeyText.substr(20)},
        {"missing padding", kKeyText.substr(0, 43)},
        {"url-safe alphabet", "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA-_="},
        {"not base64", "this is not a key at all!!!!!!!!!!!!!!!!!!!!"},
    };
    for (const auto& [name, text] : bad) {
        try {
            vq::EncryptionService::fromServerKey(text);
            // Reached when nothing was thrown; it records the failure and the loop goes on to the
            // next case.
            ADD_FAILURE() << name << " was accepted";
        } catch (const vq::EncryptionException& e) {
            EXPECT_EQ(e.error(), vq::EncryptionError::invalidKeyFromServer) << name;
            EXPECT_STREQ(e.what(), "invalidKeyFromServer");
        }
    }
}

TEST(EncryptionService, RoundTripsAndFreshNonces) {
    const auto svc = vq::EncryptionService::fromServerKey(kKeyText);
    // The empty text gives a box of just nonce and tag, 28 bytes, and the 100000 zero bytes show
    // that length, not a terminator, decides where the text ends.
    for (const std::string& plain : {std::string(), std::string("{\"projects\":[]}"), std::string(100000, '\0')}) {
        const auto a = svc->encrypt(plain);
        const auto b = svc->encrypt(plain);
        EXPECT_EQ(a.size(), plain.size() + 28);
        EXPECT_NE(a, b) << "every seal needs a fresh nonce";
        EXPECT_NE(a.substr(0, 12), b.substr(0, 12));
        EXPECT_EQ(svc->decrypt(a), plain);
        EXPECT_EQ(svc->decrypt(b), plain);
    }
}

TEST(EncryptionService, KnownAnswerFromTheCipherStandard) {
    // AES-256-GCM with an all-zero key, nonce and 16-byte plaintext (McGrew/Viega test case 14).
    vq::EncryptionService zero(std::array<std::uint8_t, 32>{});
    // The box is put together as encrypt lays it out: 12 bytes of nonce, 16 of ciphertext, 16 of
    // tag. Decrypting is what can be compared with a published answer, since encrypt picks a fresh
    // nonce for each call.
    std::string box(12, '\0');
    const unsigned char ct[] = {0xce, 0xa7, 0x40, 0x3d, 0x4d, 0x60, 0x6b, 0x6e,
                                0x07, 0x4e, 0xc5, 0xd3, 0xba, 0xf3, 0x9d, 0x18};
    const unsigned char tag[] = {0xd0, 0xd1, 0xc8, 0xa7, 0x99, 0x99, 0x6b, 0xf0,
                                 0x26, 0x5b, 0x98, 0xb5, 0xd4, 0x8a, 0xb9, 0x19};
    box.append(reinterpret_cast<const char*>(ct), 16);
    box.append(reinterpret_cast<const char*>(tag), 16);
    EXPECT_EQ(zero.decrypt(box), std::string(16, '\0'));
}

TEST(EncryptionService, RejectsWhatItDidNotSeal) {
    const auto svc = vq::EncryptionService::fromServerKey(kKeyText);
    const auto other = vq::EncryptionService::fromServerKey(vq::encodeBase64(std::string(32, 'k')));
    const std::string plain = "{\"name\":\"secret project\"}";
    const std::string box = svc->encrypt(plain);
    auto expectFail = [&](const std::string& data, const std::string& what, const vq::EncryptionService& s) {
        try {
            s.decrypt(data);
            ADD_FAILURE() << what << " opened";
        } catch (const vq::EncryptionException& e) {
            EXPECT_EQ(e.error(), vq::EncryptionError::decryptionFailed) << what;
        }
    };
    // Flipping one bit in each byte in turn reaches the nonce, the ciphertext and the tag; none of
    // them may change unnoticed.
    for (std::size_t i = 0; i < box.size(); ++i) {
        std::string altered = box;
        altered[i] = static_cast<char>(altered[i] ^ 0x01);
        expectFail(altered, "byte " + std::to_string(i) + " changed", *svc);
    }
    // Up to 27 bytes there is no room for a nonce and a tag, so these must fail as too short
    // instead of being read past their end.
    for (std::size_t n = 0; n <= 27; ++n) expectFail(box.substr(0, n), std::to_string(n) + " bytes", *svc);
    expectFail(box, "other key", *other);
    // The JSON has 25 bytes, and 12 spaces make 37. That is long enough to be a box, so the tag
    // check has to refuse it, not the length.
    expectFail(plain + std::string(12, ' '), "plain JSON", *svc);
    expectFail(box + "x", "extra byte", *svc);
}

}  // namespace
