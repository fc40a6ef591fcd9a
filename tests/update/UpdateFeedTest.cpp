/*
 * Follows an update from feed text to unpacked folder: parsing drops unusable items, version
 * comparison picks the newest one above the running version, an Ed25519 signature ties an archive
 * to its version, and the marker in the unpacked folder must name that same version. Refusal takes
 * two forms. A bad feed item is left out and a signature that does not match answers false, while
 * an unreadable feed, an unusable key, or a rejected archive or folder throws UpdateError. The
 * release recipe test runs real shell commands, so openssl, tar and sha256sum must be installed.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <tuple>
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
    // Each item after the first breaks one rule and is dropped without spoiling the rest: plain
    // http, a file URL, a negative length, a zero length, a length too large for 64 bits, no
    // version, no signature, and an item nested below another element.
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
    ASSERT_EQ(items.size(), 1u) << "a plain-http item is left out";
    EXPECT_EQ(items[0], (UpdateItem{"1.2.0", "1.2", "https://example.org/a.tar.gz", 100, "c2ln"}));
}

TEST(UpdateFeedTest, PlainHttpIsReadOnlyWhereTestsAllowIt) {
    const std::string feed = R"(<updates>
  <item version="1.3.0" url="http://127.0.0.1:9/b.tar.gz" length="7" signature="c2ln"/>
  <item version="1.4.0" url="HTTPS://example.org/c.tar.gz" length="7" signature="c2ln"/>
  <item version="1.5.0" url="https://example.org/d.tar.gz" length="7" signature="c2ln"/>
</updates>)";
    // Without the flag the upper-case HTTPS item is dropped along with the http one, so the scheme
    // is matched in its lower-case spelling.
    const auto normal = parseUpdateFeed(feed);
    ASSERT_EQ(normal.size(), 1u);
    EXPECT_EQ(normal[0].version, "1.5.0");
    const auto allowed = parseUpdateFeed(feed, true);
    ASSERT_EQ(allowed.size(), 2u);
    // The item has no displayVersion attribute, so its version is shown instead.
    EXPECT_EQ(allowed[0].displayVersion, "1.3.0");
    EXPECT_EQ(allowed[0].length, 7u);
    // The flag admits http and nothing more: ftp and file URLs stay refused with it on.
    for (const auto& [url, allow, ok] :
         std::vector<std::tuple<std::string, bool, bool>>{{"https://example.org/f.xml", false, true},
                                                          {"http://example.org/f.xml", false, false},
                                                          {"http://example.org/f.xml", true, true},
                                                          {"ftp://example.org/f.xml", true, false},
                                                          {"file:///etc/passwd", true, false},
                                                          {"", true, false}})
        EXPECT_EQ(isAllowedUpdateUrl(url, allow), ok) << url << " " << allow;
}

TEST(UpdateFeedTest, RefusesTextThatIsNotAFeed) {
    for (const char* text : {"", "<updates>", "<rss><item/></rss>", "not xml at all", "<updates></other>"})
        EXPECT_THROW(parseUpdateFeed(text), UpdateError) << text;
    // A well-formed feed without items is a valid answer meaning no updates, not an error.
    EXPECT_TRUE(parseUpdateFeed("<updates/>").empty());
}

TEST(UpdateFeedTest, ComparesVersionsByTheirNumbers) {
    struct Case {
        const char* a;
        const char* b;
        int sign;
    };
    // Parts compare as numbers, so 1.10.0 beats 1.9.0 although it sorts lower as text. Missing
    // parts count as zero (1.2 equals 1.2.0), leading zeros do not matter, and beta ranks above
    // alpha.
    const std::vector<Case> cases = {
        {"1.10.0", "1.9.0", 1}, {"1.2", "1.2.0", 0}, {"2.0", "10.0", -1},          {"0.1.0", "0.1.0", 0},
        {"1.0.1", "1.0", 1},    {"01.2", "1.2", 0},  {"1.0-beta", "1.0-alpha", 1},
    };
    for (const auto& c : cases) {
        const int r = compareVersions(c.a, c.b);
        // Reduces the result to -1, 0 or 1, since only its sign is relied on.
        EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " vs " << c.b;
    }
}

TEST(UpdateFeedTest, OffersTheNewestVersionAboveTheRunningOneThatIsNotSkipped) {
    // The newest item stands in the middle, so taking the first, the last or the highest by text
    // order (1.9.0) would fail.
    const std::vector<UpdateItem> items = {
        {"1.2.0", "1.2.0", "https://x/a", 1, "s"},
        {"1.10.0", "1.10.0", "https://x/b", 1, "s"},
        {"1.9.0", "1.9.0", "https://x/c", 1, "s"},
    };
    EXPECT_EQ(newestUpdate(items, "1.0.0")->version, "1.10.0");
    // Skipping a version moves the offer on to the next best one instead of withholding it.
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
    // A genuine signature of the same bytes, but made with a different key.
    EXPECT_FALSE(verifyEd25519(message, other.signBase64(message), key.publicKeyBase64()));
    EXPECT_FALSE(verifyEd25519(message, "not base64!", key.publicKeyBase64()));
    // This is valid base64, but it decodes to 5 bytes where an Ed25519 signature has 64.
    EXPECT_FALSE(verifyEd25519(message, vq::encodeBase64("short"), key.publicKeyBase64()));
    // No key or a malformed one refuses everything.
    EXPECT_THROW(verifyEd25519(message, signature, ""), UpdateError);
    // Sixteen bytes where an Ed25519 public key has 32. A bad key throws, so it cannot be mistaken
    // for a bad signature, which answers false.
    EXPECT_THROW(verifyEd25519(message, signature, vq::encodeBase64("sixteen bytes!!!")), UpdateError);
}

// The release recipe of the README, run as written with the openssl command: its key and
// signature are accepted for that archive under that version, and for nothing else.
TEST(UpdateSignatureTest, ReleasesSignedWithTheReadmeRecipeAreAccepted) {
    vqtest::TempDir tmp;
    tmp.write("install/bin/velquarion", "version 1.4.0\n");
    vq::RunOptions options;
    // The signed text is the version, a newline and the archive's SHA-256 in hex, with no newline
    // at the end: the shell's $(...) strips it and printf adds none. The last 32 bytes of the DER
    // public key are the raw Ed25519 key, which is why tail cuts there.
    options.process.argv = {"sh", "-e", "-c", R"sh(
        openssl genpkey -algorithm ed25519 -out update-key.pem
        openssl pkey -in update-key.pem -pubout -outform DER | tail -c 32 | base64 > public-key
        printf '1.4.0\n' > install/.velquarion-install
        tar -czf velquarion-1.4.0.tar.gz -C install .
        printf '%s\n%s' 1.4.0 "$(sha256sum velquarion-1.4.0.tar.gz | cut -d' ' -f1)" > signed.txt
        openssl pkeyutl -sign -inkey update-key.pem -rawin -in signed.txt | base64 -w0 > signature
    )sh"};
    options.process.workingDirectory = tmp.path();
    const auto result = vq::runProcess(options);
    ASSERT_TRUE(result.success()) << result.err;

    const auto archive = tmp / "velquarion-1.4.0.tar.gz";
    // base64 ends its output with a newline, which is trimmed from the key here. The signature was
    // written with -w0 and has none.
    std::string publicKey = *vq::readWholeFile(tmp / "public-key");
    while (!publicKey.empty() && publicKey.back() == '\n') publicKey.pop_back();
    UpdateItem item{"1.4.0", "1.4", "https://example.org/velquarion-1.4.0.tar.gz",
                    static_cast<std::uint64_t>(std::filesystem::file_size(archive)),
                    *vq::readWholeFile(tmp / "signature")};
    EXPECT_NO_THROW(verifyArchive(archive, item, publicKey));
    // Archive and signature stay the same; changing the version alone changes the signed text and
    // must break the match.
    item.version = "1.5.0";
    EXPECT_THROW(verifyArchive(archive, item, publicKey), UpdateError) << "the signature names its version";

    unpackArchive(archive, tmp / "unpacked");
    EXPECT_EQ(installFolderVersion(tmp / "unpacked"), "1.4.0");
}

// After unpacking: the folder must name the signed version, above the running one.
TEST(UpdatePackageTest, TheUnpackedFolderMustBeTheSignedVersionAboveTheRunningOne) {
    struct Case {
        const char* marker;
        const char* signedVersion;
        const char* running;
        const char* refusal;  // empty: accepted
    };
    // Only the marker's first line counts, with surrounding blanks and the carriage return
    // trimmed, so a version on the second line is not found. A version equal to the running one is
    // refused just like an older one.
    const std::vector<Case> cases = {
        {"2.0.0\n", "2.0.0", "1.0.0", ""},
        {"  2.0.0 \r\nsecond line\n", "2.0.0", "1.0.0", ""},
        {"2.0.0", "2.0.0", "1.9.9", ""},
        {"1.5.0\n", "2.0.0", "1.0.0", "its folder is version 1.5.0, not the 2.0.0 it was offered as"},
        {"2.0.0\n", "2.0.0", "2.0.0", "its version 2.0.0 is not newer than the running 2.0.0"},
        {"2.0.0\n", "2.0.0", "2.0.1", "its version 2.0.0 is not newer than the running 2.0.1"},
        {"", "2.0.0", "1.0.0", "names no version"},
        {" \n2.0.0\n", "2.0.0", "1.0.0", "names no version"},
    };
    vqtest::TempDir tmp;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.marker) + " / " + c.signedVersion + " / " + c.running);
        const auto folder = tmp / "unpacked";
        // The folder is built anew in each round, because a refusal deletes it.
        tmp.write("unpacked/bin/velquarion", "x");
        tmp.write(std::string("unpacked/") + kInstallMarker, c.marker);
        if (*c.refusal == '\0') {
            EXPECT_NO_THROW(checkUnpackedVersion(folder, c.signedVersion, c.running));
            EXPECT_TRUE(std::filesystem::exists(folder / "bin/velquarion"));
        } else {
            try {
                checkUnpackedVersion(folder, c.signedVersion, c.running);
                ADD_FAILURE() << "accepted";
            } catch (const UpdateError& e) {
                EXPECT_NE(std::string(e.what()).find(c.refusal), std::string::npos) << e.what();
            }
            EXPECT_FALSE(std::filesystem::exists(folder)) << "a refused folder is removed";
        }
        // An accepted folder is still there and must not leak into the next case; after a refusal
        // this removes nothing.
        std::filesystem::remove_all(folder);
    }
    // A marker that is a link is no marker.
    tmp.write("linked/bin/velquarion", "x");
    // The link's target holds a valid version, so the empty answer below can only come from the
    // marker being a link.
    tmp.write("elsewhere", "2.0.0\n");
    std::filesystem::create_symlink(tmp / "elsewhere", tmp / "linked" / kInstallMarker);
    EXPECT_EQ(installFolderVersion(tmp / "linked"), "");
}

}  // namespace
