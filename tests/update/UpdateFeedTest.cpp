#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SigningKey.h"
#include "core/system/AtomicFile.h"
#include "core/system/Process.h"
#include "support/TestSupport.h"
#include "update/UpdateFeed.h"
#include "update/UpdatePackage.h"

namespace {
using namespace vq::update;

TEST(UpdateFeedTest, ReadsItemsAndLeavesOutIncompleteOnes) {
    const auto items = parseUpdateFeed(R"(<?xml version="1.0"?>
<updates>
  <item version="1.2.0" displayVersion="1.2" url="https://example.org/a.tar.gz" length="100" signature="c2ln"/>
  <item version="1.3.0" url="http://127.0.0.1:9/b.tar.gz" length="7" signature="c2ln"><notes>x</notes></item>
  <item version="1.4.0" url="file:///etc/passwd" length="7" signature="c2ln"/>
  <item version="1.5.0" url="https://example.org/c" length="-7" signature="c2ln"/>
  <item version="1.6.0" url="https://example.org/c" length="0" signature="c2ln"/>
  <item version="1.7.0" url="https://example.org/c" length="99999999999999999999999" signature="c2ln"/>
  <item url="https://example.org/c" length="7" signature="c2ln"/>
  <item version="1.8.0" url="https://example.org/c" length="7"/>
  <other><item version="9.0.0" url="https://example.org/n" length="7" signature="c2ln"/></other>
</updates>)");
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0], (UpdateItem{"1.2.0", "1.2", "https://example.org/a.tar.gz", 100, "c2ln"}));
    EXPECT_EQ(items[1].displayVersion, "1.3.0");
    EXPECT_EQ(items[1].length, 7u);
}

TEST(UpdateFeedTest, RefusesTextThatIsNotAFeed) {
    for (const char* text : {"", "<updates>", "<rss><item/></rss>", "not xml at all", "<updates></other>"})
        EXPECT_THROW(parseUpdateFeed(text), UpdateError) << text;
    EXPECT_TRUE(parseUpdateFeed("<updates/>").empty());
}

TEST(UpdateFeedTest, ComparesVersionsByTheirNumbers) {
    struct Case {
        const char* a;
        const char* b;
        int sign;
    };
    const std::vector<Case> cases = {
        {"1.10.0", "1.9.0", 1}, {"1.2", "1.2.0", 0},  {"2.0", "10.0", -1}, {"0.1.0", "0.1.0", 0},
        {"1.0.1", "1.0", 1},    {"01.2", "1.2", 0},   {"1.0-beta", "1.0-alpha", 1},
    };
    for (const auto& c : cases) {
        const int r = compareVersions(c.a, c.b);
        EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " vs " << c.b;
    }
}

TEST(UpdateFeedTest, OffersTheNewestVersionAboveTheRunningOneThatIsNotSkipped) {
    const std::vector<UpdateItem> items = {
        {"1.2.0", "1.2.0", "https://x/a", 1, "s"},
        {"1.10.0", "1.10.0", "https://x/b", 1, "s"},
        {"1.9.0", "1.9.0", "https://x/c", 1, "s"},
    };
    EXPECT_EQ(newestUpdate(items, "1.0.0")->version, "1.10.0");
    EXPECT_EQ(newestUpdate(items, "1.0.0", {"1.10.0"})->version, "1.9.0");
    EXPECT_FALSE(newestUpdate(items, "1.10.0"));
    EXPECT_FALSE(newestUpdate(items, "2.0"));
}

TEST(UpdateSignatureTest, AcceptsOnlyTheSignatureOfTheseBytesUnderThisKey) {
    vqtest::SigningKey key;
    vqtest::SigningKey other;
    const std::string message = "archive bytes";
    const std::string signature = key.signBase64(message);
    EXPECT_TRUE(verifyEd25519(message, signature, key.publicKeyBase64()));
    EXPECT_FALSE(verifyEd25519("archive bytez", signature, key.publicKeyBase64()));
    EXPECT_FALSE(verifyEd25519(message, other.signBase64(message), key.publicKeyBase64()));
    EXPECT_FALSE(verifyEd25519(message, "not base64!", key.publicKeyBase64()));
    EXPECT_FALSE(verifyEd25519(message, vq::encodeBase64("short"), key.publicKeyBase64()));
    // No key or a malformed one refuses everything.
    EXPECT_THROW(verifyEd25519(message, signature, ""), UpdateError);
    EXPECT_THROW(verifyEd25519(message, signature, vq::encodeBase64("sixteen bytes!!!")), UpdateError);
}

// The release recipe of the README, with the openssl command: its key and signature are accepted.
TEST(UpdateSignatureTest, KeysAndSignaturesMadeWithTheOpensslCommandAreAccepted) {
    vqtest::TempDir tmp;
    const auto archive = tmp.write("velquarion-2.0.0.tar.gz", "release bytes");
    const auto openssl = [](std::vector<std::string> argv) {
        argv.insert(argv.begin(), "openssl");
        vq::RunOptions options;
        options.process.argv = std::move(argv);
        const auto result = vq::runProcess(options);
        ASSERT_TRUE(result.success()) << result.err;
    };
    openssl({"genpkey", "-algorithm", "ed25519", "-out", (tmp / "key.pem").string()});
    openssl({"pkey", "-in", (tmp / "key.pem").string(), "-pubout", "-outform", "DER", "-out", (tmp / "pub.der").string()});
    openssl({"pkeyutl", "-sign", "-inkey", (tmp / "key.pem").string(), "-rawin", "-in", archive.string(), "-out",
             (tmp / "sig").string()});
    const std::string der = *vq::readWholeFile(tmp / "pub.der");
    const std::string publicKey = vq::encodeBase64(der.substr(der.size() - 32));  // the raw key ends the DER form
    const std::string signature = vq::encodeBase64(*vq::readWholeFile(tmp / "sig"));
    EXPECT_TRUE(verifyEd25519("release bytes", signature, publicKey));
    EXPECT_FALSE(verifyEd25519("release bytez", signature, publicKey));
}

}  // namespace
