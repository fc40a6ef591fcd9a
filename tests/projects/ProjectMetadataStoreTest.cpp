// The project metadata store on the real file system under the test's temporary HOME.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/crypto/EncryptionService.h"
#include "core/system/HomeDirectory.h"
#include "core/text/Date.h"
#include "projects/CloudIds.h"
#include "projects/ProjectMetadataStore.h"
#include "support/TestSupport.h"

namespace {
namespace fs = std::filesystem;
using vq::MetadataLoadOutcome;
using vq::MetadataSaveResult;
using vq::MetadataStore;
using vq::ProjectMetadata;

// The key is 32 copies of one byte, so equal fills give equal keys and different fills give
// different ones. A test for a wrong key only needs two fill values, as with keyOf(1) and keyOf(2)
// below.
std::shared_ptr<const vq::EncryptionService> keyOf(std::uint8_t fill) {
    std::array<std::uint8_t, 32> key{};
    key.fill(fill);
    return std::make_shared<const vq::EncryptionService>(key);
}

// Everything but the dates follows from the two arguments: entry("/work/beta", 5) has 15 chunks
// and hashes for /work/beta/a.swift and /work/beta/b.py. There are two hashes whatever the file
// count, so entry(path, 0) is a usable entry as well.
ProjectMetadata entry(const std::string& path, std::int64_t files) {
    ProjectMetadata m;
    m.projectPath = path;
    // Both dates have whole seconds and a zone. A date with a fraction or without a time makes a
    // file unreadable, as the damaged files below show, so a value like that here could not
    // survive a round trip.
    m.createdAt = *vq::decodeISO8601Date("2025-01-31T09:30:00Z");
    m.lastUpdated = *vq::decodeISO8601Date("2025-02-01T10:00:00Z");
    m.totalFiles = files;
    m.totalChunks = files * 3;
    m.fileHashes = {{path + "/a.swift", "abc123"}, {path + "/b.py", "def456"}};
    return m;
}

// Must describe the same values as twoEntries(), field by field, since tests load this text and
// compare the result with that map. A change in entry() needs the same change here.
const std::string kTwoEntriesJson = R"({
  "/work/alpha": {"projectPath": "/work/alpha", "createdAt": "2025-01-31T09:30:00Z",
                  "lastUpdated": "2025-02-01T10:00:00Z", "totalFiles": 2, "totalChunks": 6,
                  "fileHashes": {"/work/alpha/a.swift": "abc123", "/work/alpha/b.py": "def456"}},
  "/work/beta":  {"projectPath": "/work/beta", "createdAt": "2025-01-31T09:30:00Z",
                  "lastUpdated": "2025-02-01T10:00:00Z", "totalFiles": 5, "totalChunks": 15,
                  "fileHashes": {"/work/beta/a.swift": "abc123", "/work/beta/b.py": "def456"}}
})";

std::map<std::string, ProjectMetadata> twoEntries() {
    return {{"/work/alpha", entry("/work/alpha", 2)}, {"/work/beta", entry("/work/beta", 5)}};
}

// Creates the folder first because SetUp has removed it. An existing file is replaced, and the
// temporary stream closes at the end of the statement, so the bytes are on disk before a store is
// opened on the next line.
void writeBytes(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

class MetadataStoreTest : public ::testing::Test {
protected:
    void SetUp() override { fs::remove_all(vq::velquarionDirectory()); }
    // Owner permissions come back before the delete, because a folder left read-only would keep
    // its contents from being removed. Both calls take an error code and so do not throw when a
    // test never created the folder.
    void TearDown() override {
        fs::permissions(vq::velquarionDirectory(), fs::perms::owner_all, fs::perm_options::add, ignored_);
        fs::remove_all(vq::velquarionDirectory(), ignored_);
    }

    // Has to stay above legacy_, which is computed from it during member initialisation.
    const fs::path file_ = MetadataStore::defaultStorageFile();
    const fs::path legacy_ = MetadataStore::legacyFileFor(file_);
    std::error_code ignored_;
};

TEST_F(MetadataStoreTest, FilesLiveInTheApplicationFolderOfHome) {
    EXPECT_EQ(file_, vq::homeDirectory() / ".velquarion" / "metadata.enc");
    EXPECT_EQ(legacy_, vq::homeDirectory() / ".velquarion" / "metadata.json");
}

TEST_F(MetadataStoreTest, NoFileAtAllGivesAnEmptyStoreAndWritesNothing) {
    MetadataStore store;
    EXPECT_TRUE(store.projects().empty());
    EXPECT_EQ(store.lastLoadOutcome(), MetadataLoadOutcome::noFile);
    EXPECT_FALSE(fs::exists(vq::velquarionDirectory()));
}

TEST_F(MetadataStoreTest, RoundTripsPlainWithoutKeyAndSealedWithKey) {
    for (const bool sealed : {false, true}) {
        SCOPED_TRACE(sealed ? "sealed" : "plain");
        // SetUp runs once per test, not once per pass, so the sealed pass has to clear away the
        // plain file itself.
        fs::remove_all(vq::velquarionDirectory());
        const auto key = sealed ? keyOf(7) : nullptr;
        {
            MetadataStore store(file_, key);
            // Only the entry is passed in, yet projects() later returns it under its path, so the
            // map key comes from projectPath.
            for (const auto& [path, m] : twoEntries()) store.setProject(m);
            EXPECT_EQ(store.save(), MetadataSaveResult::written);  // creates ~/.velquarion too
        }
        ASSERT_TRUE(fs::exists(file_));
        // Exact equality after masking: owner read and write, and no bit at all for group or
        // others.
        EXPECT_EQ(fs::status(file_).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
        const std::string bytes = vqtest::readFile(file_);
        const std::string plain = sealed ? key->decrypt(bytes) : bytes;
        if (sealed) {
            EXPECT_FALSE(nlohmann::json::accept(bytes));
            // The sealed file is the JSON text plus a fixed overhead and nothing else, so any
            // extra header or padding would fail here.
            EXPECT_EQ(bytes.size(), plain.size() + vq::EncryptionService::kBoxOverhead);
        }
        // Pretty-printed, whole-second UTC dates, the six keys of each entry.
        EXPECT_NE(plain.find("\n  \"/work/alpha\": {\n"), std::string::npos) << plain;
        EXPECT_NE(plain.find("\"createdAt\": \"2025-01-31T09:30:00Z\""), std::string::npos) << plain;
        const auto json = nlohmann::json::parse(plain);
        EXPECT_EQ(json.size(), 2u);
        // The six are projectPath, createdAt, lastUpdated, totalFiles, totalChunks and fileHashes.
        // A new field written to the file has to be counted here.
        EXPECT_EQ(json["/work/beta"].size(), 6u);

        MetadataStore again(file_, key);
        EXPECT_EQ(again.projects(), twoEntries());
        EXPECT_EQ(again.lastLoadOutcome(), MetadataLoadOutcome::loaded);
        EXPECT_EQ(again.project("/work/beta"), entry("/work/beta", 5));
        EXPECT_FALSE(again.project("/work/gamma"));
    }
}

TEST_F(MetadataStoreTest, EverySealGetsAFreshNonce) {
    const auto key = keyOf(7);
    MetadataStore store(file_, key);
    store.setProject(entry("/work/alpha", 2));
    store.save();
    // Read before the second save, which replaces the same file.
    const std::string first = vqtest::readFile(file_);
    store.save();
    const std::string second = vqtest::readFile(file_);
    EXPECT_NE(first.substr(0, 12), second.substr(0, 12));
    // Equal plain text shows that the differing first 12 bytes come from the sealing and not from
    // changed content.
    EXPECT_EQ(key->decrypt(first), key->decrypt(second));
}

TEST_F(MetadataStoreTest, RemovingAnEntryAndSavingWritesTheOthersOnly) {
    writeBytes(file_, kTwoEntriesJson);
    MetadataStore store;
    ASSERT_EQ(store.projects().size(), 2u);
    // Waiting on the future matters: the file is read directly below, and the removal and save run
    // asynchronously.
    EXPECT_EQ(store.removeProjectAndSave("/work/alpha").get(), MetadataSaveResult::written);
    EXPECT_FALSE(store.removeProject("/work/alpha"));
    const auto json = nlohmann::json::parse(vqtest::readFile(file_));  // still plain: no key
    EXPECT_EQ(json.size(), 1u);
    EXPECT_TRUE(json.contains("/work/beta"));
    EXPECT_EQ(MetadataStore(file_, nullptr).projects().size(), 1u);
}

// The legacy plain file is migrated into the store's form and deleted after the write.
TEST_F(MetadataStoreTest, LegacyFileIsMigratedThenDeleted) {
    for (const bool sealed : {false, true}) {
        SCOPED_TRACE(sealed ? "with key" : "without key");
        fs::remove_all(vq::velquarionDirectory());
        writeBytes(legacy_, kTwoEntriesJson);
        const auto key = sealed ? keyOf(9) : nullptr;
        MetadataStore store(file_, key);
        // No save is called in this test. Loading alone reads the legacy file, writes the store's
        // file and deletes the old one.
        EXPECT_EQ(store.projects(), twoEntries());
        EXPECT_EQ(store.lastLoadOutcome(), MetadataLoadOutcome::migrated);
        EXPECT_FALSE(fs::exists(legacy_));
        const std::string bytes = vqtest::readFile(file_);
        EXPECT_EQ(nlohmann::json::accept(bytes), !sealed);
        // The legacy file is gone by now, so this second store can only get the entries from the
        // new file.
        EXPECT_EQ(MetadataStore(file_, key).projects(), twoEntries());
    }
}

// Makes writes in the store's folder fail: a read-only folder, and for root (who ignores folder
// permissions) a file-size limit below anything the store writes.
class WritesFail {
public:
    // The signal is ignored before the limit drops, because the default action of SIGXFSZ ends the
    // process; once ignored, an oversized write returns an error instead. The limit holds for the
    // whole process, so keep the object's scope short.
    explicit WritesFail(const fs::path& folder) : folder_(folder) {
        fs::permissions(folder_, fs::perms::owner_read | fs::perms::owner_exec, fs::perm_options::replace);
        if (::geteuid() == 0) {
            ::getrlimit(RLIMIT_FSIZE, &saved_);
            oldHandler_ = std::signal(SIGXFSZ, SIG_IGN);
            rlimit tiny = saved_;
            // Only the soft limit is lowered. The hard limit stays as it was, so the destructor
            // can raise the soft one again.
            tiny.rlim_cur = 8;
            ::setrlimit(RLIMIT_FSIZE, &tiny);
        }
    }
    // Undoes the steps in reverse: the limit is lifted before the signal handler returns, so no
    // write can meet the small limit with the default action in place. The folder gets full owner
    // rights, not its earlier mode.
    ~WritesFail() {
        if (::geteuid() == 0) {
            ::setrlimit(RLIMIT_FSIZE, &saved_);
            std::signal(SIGXFSZ, oldHandler_);
        }
        fs::permissions(folder_, fs::perms::owner_all, fs::perm_options::replace);
    }

private:
    fs::path folder_;
    // Filled in only for root. The destructor repeats the same user check, so the zeroed value is
    // not applied as a limit for anyone else.
    rlimit saved_{};
    void (*oldHandler_)(int) = SIG_DFL;
};

TEST_F(MetadataStoreTest, LegacyFileSurvivesWhenTheNewFileCannotBeWritten) {
    writeBytes(legacy_, kTwoEntriesJson);
    {
        const WritesFail blocked(vq::velquarionDirectory());
        // Declared after the blocker and therefore destroyed before it, so the store's whole life
        // passes while writes fail.
        MetadataStore store;
        EXPECT_EQ(store.projects(), twoEntries());  // the entries are still served from memory
        EXPECT_EQ(store.lastLoadOutcome(), MetadataLoadOutcome::legacyKept);
        // A failed write throws, unlike a refused one, which returns keptInMemory. With no file of
        // its own in the way, the store does attempt this write.
        EXPECT_THROW(store.save(), fs::filesystem_error);
    }
    EXPECT_TRUE(fs::exists(legacy_));
    EXPECT_EQ(vqtest::readFile(legacy_), kTwoEntriesJson);
    // The failed attempts leave no partial file under the store's name. One would hide the legacy
    // file from the next load.
    EXPECT_FALSE(fs::exists(file_));

    // Once writing works again, the first successful save finishes the migration.
    MetadataStore store;
    // The constructor's load is enough to migrate here.
    EXPECT_EQ(store.lastLoadOutcome(), MetadataLoadOutcome::migrated);
    EXPECT_FALSE(fs::exists(legacy_));
    EXPECT_EQ(MetadataStore().projects(), twoEntries());
}

TEST_F(MetadataStoreTest, MigrationFinishesOnALaterSaveOfTheSameStore) {
    writeBytes(legacy_, kTwoEntriesJson);
    // Held in an optional so that the store can be built while writes fail and still be used after
    // the blocker is gone.
    std::optional<MetadataStore> store;
    {
        const WritesFail blocked(vq::velquarionDirectory());
        store.emplace();
        // Asking for the outcome also waits for the constructor's load. Without that wait the load
        // could run after the block was lifted and migrate straight away.
        ASSERT_EQ(store->lastLoadOutcome(), MetadataLoadOutcome::legacyKept);
    }
    EXPECT_EQ(store->removeProjectAndSave("/work/beta").get(), MetadataSaveResult::written);
    EXPECT_EQ(store->lastLoadOutcome(), MetadataLoadOutcome::migrated);
    EXPECT_FALSE(fs::exists(legacy_));
    // One entry, not two: the file holds the state after the removal, and the deleted legacy file
    // cannot bring /work/beta back.
    EXPECT_EQ(MetadataStore().projects().size(), 1u);
}

TEST_F(MetadataStoreTest, AnUnreadableLegacyFileStaysAndTheStoreStartsEmpty) {
    // Valid JSON, but the entry has only one of its six fields, so it is the decoding that fails.
    writeBytes(legacy_, "{\"/work/alpha\": {\"projectPath\": \"/work/alpha\"}}");
    MetadataStore store;
    EXPECT_TRUE(store.projects().empty());
    EXPECT_EQ(store.lastLoadOutcome(), MetadataLoadOutcome::legacyUnreadable);
    EXPECT_TRUE(fs::exists(legacy_));
}

// A file that cannot be read back leaves the store empty and is never written over.
TEST_F(MetadataStoreTest, AFileThatFailsToLoadIsNeverOverwritten) {
    const auto key = keyOf(1);
    const std::string sealedTwo = key->encrypt(kTwoEntriesJson);
    auto withoutFileHashes = nlohmann::json::parse(kTwoEntriesJson);
    // Only /work/beta is damaged here and in the next three variants. The intact /work/alpha lets
    // the loop check that one bad entry empties the whole store.
    withoutFileHashes["/work/beta"].erase("fileHashes");
    auto fractionalDate = nlohmann::json::parse(kTwoEntriesJson);
    fractionalDate["/work/beta"]["createdAt"] = "2025-01-31T09:30:00.250Z";
    auto bareDate = nlohmann::json::parse(kTwoEntriesJson);
    bareDate["/work/beta"]["lastUpdated"] = "2025-01-31";
    auto textCount = nlohmann::json::parse(kTwoEntriesJson);
    textCount["/work/beta"]["totalFiles"] = "5";

    // One damaged or mismatched file: bytes go to disk as they are, and key is what the store is
    // opened with, null meaning none.
    struct Case {
        const char* name;
        std::string bytes;
        std::shared_ptr<const vq::EncryptionService> key;
    };
    // Each row fails at a different stage. The 27-byte cut is one below the 28 in its name, the
    // flipped byte changes a single bit and keeps the length, "[]" parses but has the wrong shape,
    // and the last row decrypts correctly to text that is not JSON.
    const std::vector<Case> cases = {
        {"sealed file, no key", sealedTwo, nullptr},
        {"plain file, key present", kTwoEntriesJson, key},
        {"sealed under another key", sealedTwo, keyOf(2)},
        {"sealed file cut below 28 bytes", sealedTwo.substr(0, 27), key},
        {"sealed file with a flipped byte", sealedTwo.substr(0, 40) + char(sealedTwo[40] ^ 1) + sealedTwo.substr(41),
         key},
        {"an entry lacks fileHashes", withoutFileHashes.dump(2), nullptr},
        {"a date with fractional seconds", fractionalDate.dump(2), nullptr},
        {"a bare date", bareDate.dump(2), nullptr},
        {"a count as text", textCount.dump(2), nullptr},
        {"not JSON", "{\"/work/alpha\": ", nullptr},
        {"a JSON array", "[]", nullptr},
        {"sealed garbage", key->encrypt("not json"), key},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeBytes(file_, c.bytes);
        // Holds good entries on purpose: a store that fell back to it would show two projects and
        // delete the file, and both are checked below.
        writeBytes(legacy_, kTwoEntriesJson);  // never consulted while the store's file exists
        {
            MetadataStore store(file_, c.key);
            EXPECT_TRUE(store.projects().empty());  // also the entries that did decode
            EXPECT_EQ(store.lastLoadOutcome(), MetadataLoadOutcome::unreadable);
            store.setProject(entry("/work/gamma", 1));
            EXPECT_EQ(store.project("/work/gamma"), entry("/work/gamma", 1));  // works in memory
            EXPECT_EQ(store.save(), MetadataSaveResult::keptInMemory);
            EXPECT_EQ(store.removeProjectAndSave("/work/alpha").get(), MetadataSaveResult::keptInMemory);
        }
        // Compared after the store is destroyed, so a write during destruction would be caught
        // too.
        EXPECT_EQ(vqtest::readFile(file_), c.bytes);
        EXPECT_TRUE(fs::exists(legacy_));
    }
}

TEST_F(MetadataStoreTest, TheRightKeyReadsWhatAStoreWithoutItKeptUntouched) {
    const auto key = keyOf(3);
    writeBytes(file_, key->encrypt(kTwoEntriesJson));
    {
        MetadataStore signedOut(file_, nullptr);
        signedOut.setProject(entry("/work/gamma", 1));
        EXPECT_EQ(signedOut.save(), MetadataSaveResult::keptInMemory);
    }
    MetadataStore signedIn(file_, key);
    // /work/gamma is absent because the store without the key kept it in memory only, and it went
    // away with that store.
    EXPECT_EQ(signedIn.projects(), twoEntries());
    EXPECT_EQ(signedIn.save(), MetadataSaveResult::written);
}

TEST_F(MetadataStoreTest, AFolderInPlaceOfTheFileIsLeftAlone) {
    // The subfolder makes the folder at the file's path non-empty, so the last check shows that
    // its contents survive as well.
    fs::create_directories(file_ / "inside");
    MetadataStore store;
    EXPECT_EQ(store.lastLoadOutcome(), MetadataLoadOutcome::unreadable);
    EXPECT_EQ(store.save(), MetadataSaveResult::keptInMemory);
    EXPECT_TRUE(fs::is_directory(file_ / "inside"));
}

TEST_F(MetadataStoreTest, ReloadingAfterTheFileWasRepairedMakesTheStoreWritableAgain) {
    writeBytes(file_, "garbage");
    MetadataStore store;
    EXPECT_EQ(store.save(), MetadataSaveResult::keptInMemory);
    writeBytes(file_, kTwoEntriesJson);
    // The refusal to save comes from the last load, not from the file's present state, so the
    // repaired file has to be loaded again before save() writes.
    EXPECT_EQ(store.load(), MetadataLoadOutcome::loaded);
    EXPECT_EQ(store.projects(), twoEntries());
    EXPECT_EQ(store.save(), MetadataSaveResult::written);
}

// The store is an actor: calls from many threads interleave whole, and the load started by the
// constructor comes before any call.
TEST_F(MetadataStoreTest, CallsFromManyThreadsAreSerialised) {
    const auto key = keyOf(5);
    {
        MetadataStore seed(file_, key);
        for (const auto& [path, m] : twoEntries()) seed.setProject(m);
        seed.save();
    }
    MetadataStore store(file_, key);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&store, t] {
            for (int i = 0; i < 25; ++i) {
                // The path contains both thread and step, so no two threads touch the same entry
                // and the final count does not depend on how they interleave.
                const std::string path = "/work/t" + std::to_string(t) + "/" + std::to_string(i);
                store.setProject(entry(path, i));
                if (i % 5 == 0) {
                    EXPECT_EQ(store.save(), MetadataSaveResult::written);
                }
                // Odd steps are taken out again. Of 0 to 24 that removes 12 and leaves the 13 even
                // ones.
                if (i % 2 == 1) store.removeProjectAndSave(path);  // not awaited
            }
        });
    }
    for (auto& thread : threads) thread.join();
    // Runs after the removals still queued when the threads ended, so memory and file agree in the
    // checks below.
    store.save();
    const auto inMemory = store.projects();
    // 2 + 8 * 13 = 106 entries.
    EXPECT_EQ(inMemory.size(), 2u + 8u * 13u);  // the two loaded ones, and the even i of each thread
    EXPECT_EQ(inMemory.at("/work/alpha"), entry("/work/alpha", 2));
    EXPECT_EQ(MetadataStore(file_, key).projects(), inMemory);
}

TEST_F(MetadataStoreTest, CallsSubmittedBeforeDestructionStillRun) {
    writeBytes(file_, kTwoEntriesJson);
    {
        MetadataStore store;
        (void)store.removeProjectAndSave("/work/alpha");  // dropped future: the save still happens
    }
    // A new store reads the file right after the first one is gone, so the destructor must have
    // waited for the queued removal and its save.
    EXPECT_EQ(MetadataStore().projects().count("/work/alpha"), 0u);
}

TEST(CloudIds, OnlyUuidsAndPlainWordsAreAccepted) {
    for (const char* ok : {"E621E1F8-C36C-495A-93FC-0C247A3E6E5F", "e621e1f8-c36c-495a-93fc-0c247a3e6e5f", "team_42",
                           "abc-DEF_09", "a"}) {
        EXPECT_TRUE(vq::isValidCloudId(ok)) << ok;
    }
    // Strings rather than C strings, because of the entry with an embedded NUL: as a C string it
    // would end after "a", which is a valid id.
    const std::vector<std::string> bad = {"",
                                          ".",
                                          "..",
                                          "../etc",
                                          "a/b",
                                          "a\\b",
                                          "a b",
                                          "a.b",
                                          "name\n",
                                          std::string("a\0b", 3),
                                          "caf\xc3\xa9",
                                          "team*",
                                          "x%2f",
                                          std::string(vq::kMaxCloudIdLength + 1, 'a')};
    for (const std::string& id : bad) {
        EXPECT_FALSE(vq::isValidCloudId(id)) << id;
    }
    // The limit is inclusive: exactly kMaxCloudIdLength characters pass, and one more is refused
    // in the list above.
    EXPECT_TRUE(vq::isValidCloudId(std::string(vq::kMaxCloudIdLength, 'a')));
}

}  // namespace
