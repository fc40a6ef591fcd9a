// The on-disk symbol cache: validity by hash and age, plain and sealed files, the migration
// between them, shared file keys, and atomic replacement of its files.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "SymbolFactory.h"
#include "analysis/SymbolCache.h"
#include "core/system/AtomicFile.h"
#include "core/system/HomeDirectory.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
using vq::SymbolCache;
using namespace std::chrono_literals;

namespace {

// Runs SymbolCache against real files in a temporary folder and checks both what it answers and
// what it leaves on disk. A typical test stores one-symbol results, calls saveCache, then opens a
// second instance on the same folder and calls loadCacheIndex before asking, so the answer must
// come from the files and not from memory. Passing a key or a null pointer selects sealed or plain
// files, and the sorted folder listing shows which of the two were written, migrated or dropped.
// Time comes from a clock that can be moved by hand, so expiry is tested without waiting.
std::shared_ptr<const vq::EncryptionService> key(std::uint8_t fill) {
    std::array<std::uint8_t, 32> k{};
    k.fill(fill);
    return std::make_shared<const vq::EncryptionService>(k);
}

// A clock the test moves by hand.
struct ManualClock {
    // Held by shared pointer so that functions handed out by fn() see later calls to advance().
    // The start value is fixed, which keeps ages independent of the machine's time.
    std::shared_ptr<vq::Date> now = std::make_shared<vq::Date>(vq::dateFromReferenceSeconds(800000000.0));
    // The returned function captures a copy of the pointer and not this, so it stays valid even if
    // it outlives the ManualClock.
    SymbolCache::Clock fn() const {
        auto n = now;
        return [n] { return *n; };
    }
    // The cast turns fractional seconds into the ticks of vq::Date. A negative duration moves the
    // clock back, which the "parsed in the future" row relies on.
    void advance(std::chrono::duration<double> d) { *now += std::chrono::duration_cast<vq::Date::duration>(d); }
};

// The path is written into the symbol itself as well as being used as the cache key. The
// shared-key test depends on this to tell whose symbols a file holds.
std::vector<vq::SemanticSymbol> symbolsFor(const std::string& path, const std::string& name = "f") {
    return {vqtest::makeSymbol({.name = name, .file = path})};
}

// Lists folders as well as files, which is why "files" shows up as an entry of its own. Directory
// iteration has no fixed order, hence the sort; a missing folder gives an empty list because the
// iterator would throw on it.
std::vector<std::string> listing(const fs::path& dir) {
    std::vector<std::string> out;
    if (!fs::exists(dir)) return out;
    for (const auto& e : fs::recursive_directory_iterator(dir)) out.push_back(fs::relative(e.path(), dir).string());
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

TEST(SymbolCache, ValidityByHashAndAge) {
    vqtest::TempDir dir;
    struct Row {
        std::string label;
        std::string hash;
        double ageSeconds;
        bool hit;
    };
    // Every row is looked up against an entry stored with hash "abc". The limit is 7 * 24 * 3600 =
    // 604800 seconds and is exclusive: 604799.9 still hits, 604800 misses. A negative age lies
    // below the limit too, so it hits.
    const std::vector<Row> rows{
        {"same hash, one second old", "abc", 1, true}, {"just under seven days", "abc", 604799.9, true},
        {"exactly seven days", "abc", 604800, false},  {"different hash, one second old", "abd", 1, false},
        {"hash compared with case", "ABC", 1, false},  {"parsed in the future", "abc", -3600, true},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.label);
        // Each row runs twice: once on the instance that stored the result, once on a new instance
        // that has only the files. Both must apply the same rules.
        for (bool fromDisk : {false, true}) {
            ManualClock clock;
            // The label and mode in the name give each run its own folder, so no run finds entries
            // left by another.
            const fs::path folder = dir / (r.label + (fromDisk ? "-disk" : "-memory"));
            {
                SymbolCache cache("p", "/proj", folder, nullptr, clock.fn());
                cache.storeSymbols("src/a.ts", "abc", symbolsFor("src/a.ts"), vq::ProgrammingLanguage::typescript);
                cache.saveCache();
                if (!fromDisk) {
                    clock.advance(std::chrono::duration<double>(r.ageSeconds));
                    EXPECT_EQ(cache.cachedSymbols("src/a.ts", r.hash).has_value(), r.hit);
                    continue;
                }
            }
            // The clock moves only after the store, so the row's age is exactly the time between
            // storing and asking.
            clock.advance(std::chrono::duration<double>(r.ageSeconds));
            SymbolCache reopened("p", "/proj", folder, nullptr, clock.fn());
            reopened.loadCacheIndex();
            EXPECT_EQ(reopened.cachedSymbols("src/a.ts", r.hash).has_value(), r.hit);
            // This call takes no hash, so only age counts. The "abd" row misses above yet still
            // expects one symbol here, which also shows that a lookup with the wrong hash does not
            // discard the entry.
            EXPECT_EQ(reopened.allCachedSymbols().size(), r.ageSeconds < 604800 ? 1u : 0u);
        }
    }
}

TEST(SymbolCache, FolderLayoutAndJsonForm) {
    vqtest::TempDir dir;
    // Without an explicit folder the cache places itself under the home-based directory, in a
    // subfolder named after the project id. Only the path is compared here.
    SymbolCache cache("proj-id_main", "/work/proj", std::nullopt, nullptr);
    EXPECT_EQ(cache.cacheDirectory(), vq::velquarionDirectory() / "cache" / "proj-id_main");
    SymbolCache cache2("p", "/work/proj", dir / "c");
    cache2.storeSymbols("src/app/main.ts", "h1", symbolsFor("src/app/main.ts"), vq::ProgrammingLanguage::typescript);
    // The backslash is part of the key, and it becomes an underscore in the file name just as a
    // slash does: win\path.py is stored as win_path.py.json, while the index keeps the original
    // path.
    cache2.storeSymbols("win\\path.py", "h2", symbolsFor("win\\path.py"), vq::ProgrammingLanguage::python);
    cache2.saveCache();
    EXPECT_EQ(listing(dir / "c"), (std::vector<std::string>{"files", "files/src_app_main.ts.json",
                                                            "files/win_path.py.json", "index.json"}));
    const auto index = nlohmann::json::parse(*vq::readWholeFile(dir / "c/index.json"));
    EXPECT_EQ(index["version"], 1);
    EXPECT_EQ(index["projectId"], "p");
    EXPECT_EQ(index["projectPath"], "/work/proj");
    EXPECT_TRUE(index["lastUpdated"].is_number());
    const auto& entry = index["files"]["src/app/main.ts"];
    EXPECT_EQ(entry["contentHash"], "h1");
    EXPECT_EQ(entry["symbolCount"], 1);
    EXPECT_EQ(entry["language"], "typescript");
    // Seconds since 2001-01-01: a date in this century is far below the Unix-epoch count.
    EXPECT_LT(entry["cachedAt"].get<double>(), 1.5e9);
    // The lower bound rules out a zero or tiny value. 7e8 seconds after 2001-01-01 falls in March
    // 2023, so the clock in use must be later than that.
    EXPECT_GT(entry["cachedAt"].get<double>(), 7e8);
    const auto file = nlohmann::json::parse(*vq::readWholeFile(dir / "c/files/src_app_main.ts.json"));
    EXPECT_EQ(file["symbols"][0]["fileRelativePath"], "src/app/main.ts");
    EXPECT_EQ(file["language"], "typescript");
    struct stat st {};
    ASSERT_EQ(::stat((dir / "c/index.json").c_str(), &st), 0);
    // The mask drops the file type bits. What remains must be read and write for the owner and
    // nothing for group or others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(SymbolCache, SavesOnlyWhenDirty) {
    vqtest::TempDir dir;
    SymbolCache clean("p", "/proj", dir / "clean");
    // With nothing stored, saving must not even create the folder.
    clean.saveCache();
    EXPECT_FALSE(fs::exists(dir / "clean"));

    SymbolCache cache("p", "/proj", dir / "c");
    cache.storeSymbols("a.ts", "h", symbolsFor("a.ts"), vq::ProgrammingLanguage::typescript);
    cache.saveCache();
    EXPECT_FALSE(cache.isDirty());
    // The result file disappears at once, before any save. The index needs the following saveCache
    // to lose the entry on disk, which is why the removal has to mark the cache dirty.
    cache.removeEntry("a.ts");
    EXPECT_TRUE(cache.isDirty());
    EXPECT_FALSE(fs::exists(dir / "c/files/a.ts.json"));
    cache.saveCache();
    EXPECT_TRUE(nlohmann::json::parse(*vq::readWholeFile(dir / "c/index.json"))["files"].empty());

    // Removing a path that was never cached still marks the cache dirty.
    cache.removeEntry("never.ts");
    EXPECT_TRUE(cache.isDirty());
}

TEST(SymbolCache, FilesAreReplacedNotRewrittenInPlace) {
    vqtest::TempDir dir;
    SymbolCache cache("p", "/proj", dir / "c");
    cache.storeSymbols("a.ts", "h1", symbolsFor("a.ts"), vq::ProgrammingLanguage::typescript);
    cache.storeSymbols("b.ts", "h1", symbolsFor("b.ts"), vq::ProgrammingLanguage::typescript);
    cache.saveCache();
    // Inode numbers reveal how a file was written. Rewriting in place keeps the number; renaming a
    // new file over the old one changes it, as both exist at the same moment and cannot share a
    // number.
    struct stat before {
    }, after{}, otherBefore{}, otherAfter{};
    ASSERT_EQ(::stat((dir / "c/files/a.ts.json").c_str(), &before), 0);
    ASSERT_EQ(::stat((dir / "c/files/b.ts.json").c_str(), &otherBefore), 0);
    // Only a.ts gets a new result, so the next save has one result file to write and must leave
    // b.ts alone.
    cache.storeSymbols("a.ts", "h2", symbolsFor("a.ts"), vq::ProgrammingLanguage::typescript);
    cache.saveCache();
    ASSERT_EQ(::stat((dir / "c/files/a.ts.json").c_str(), &after), 0);
    ASSERT_EQ(::stat((dir / "c/files/b.ts.json").c_str(), &otherAfter), 0);
    // A new file took the old one's name: a reader sees either whole version, never a torn one.
    EXPECT_NE(before.st_ino, after.st_ino);
    // The unchanged result was not written again.
    EXPECT_EQ(otherBefore.st_ino, otherAfter.st_ino);
    // The exact listing also proves that no temporary file is left behind by the replacement.
    EXPECT_EQ(listing(dir / "c"),
              (std::vector<std::string>{"files", "files/a.ts.json", "files/b.ts.json", "index.json"}));
    SymbolCache reopened("p", "/proj", dir / "c");
    reopened.loadCacheIndex();
    EXPECT_TRUE(reopened.cachedSymbols("a.ts", "h2"));
    EXPECT_TRUE(reopened.cachedSymbols("b.ts", "h1"));
}

TEST(SymbolCache, SharedFileKeyNeverAnswersForTheOtherPath) {
    vqtest::TempDir dir;
    // Identical contents give identical hashes, so only the symbols tell the two results apart.
    {
        SymbolCache cache("p", "/proj", dir / "c");
        // Both paths flatten to the same file name: a/b_c.ts and a_b/c.ts each become
        // a_b_c.ts.json. The second result therefore competes with the first for one file.
        cache.storeSymbols("a/b_c.ts", "same", symbolsFor("a/b_c.ts", "first"), vq::ProgrammingLanguage::typescript);
        cache.storeSymbols("a_b/c.ts", "same", symbolsFor("a_b/c.ts", "second"), vq::ProgrammingLanguage::typescript);
        cache.saveCache();
        // While the storing instance lives, both paths are answered correctly although only one
        // result file exists.
        EXPECT_EQ(cache.cachedSymbols("a/b_c.ts", "same")->at(0).symbolName, "first");
        EXPECT_EQ(cache.cachedSymbols("a_b/c.ts", "same")->at(0).symbolName, "second");
        EXPECT_EQ(listing(dir / "c"), (std::vector<std::string>{"files", "files/a_b_c.ts.json", "index.json"}));
    }
    SymbolCache reopened("p", "/proj", dir / "c");
    reopened.loadCacheIndex();
    const auto stored = reopened.loadCachedFile("a/b_c.ts");
    ASSERT_TRUE(stored);
    // The test does not assume which result ended up in the file. It reads the owner from the
    // stored symbols and derives the losing path from it.
    const std::string owner = stored->symbols.at(0).fileRelativePath;
    const std::string other = owner == "a/b_c.ts" ? "a_b/c.ts" : "a/b_c.ts";
    ASSERT_TRUE(reopened.cachedSymbols(owner, "same"));
    EXPECT_EQ(reopened.cachedSymbols(owner, "same")->at(0).fileRelativePath, owner);
    EXPECT_FALSE(reopened.cachedSymbols(other, "same")) << "the other path's symbols would carry the wrong file";
    const auto all = reopened.allCachedSymbols();
    // Two index entries lead to the same file, yet its symbols must be reported once, under their
    // owner only.
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].fileRelativePath, owner);
    // The index keeps both entries, so both files get parsed and stored again.
    EXPECT_EQ(reopened.index().files.size(), 2u);
}

TEST(SymbolCache, BrokenAndMissingFiles) {
    vqtest::TempDir dir;
    {
        SymbolCache cache("p", "/proj", dir / "c");
        for (const char* f : {"a.ts", "b.ts", "c.ts"})
            cache.storeSymbols(f, "h", symbolsFor(f), vq::ProgrammingLanguage::typescript);
        cache.saveCache();
    }
    // Three states are set up: a.ts has an index entry but no file, b.ts has a file that does not
    // parse, and c.ts is intact.
    fs::remove(dir / "c/files/a.ts.json");
    vq::writeFileAtomically(dir / "c/files/b.ts.json", "{not json");
    SymbolCache cache("p", "/proj", dir / "c");
    cache.loadCacheIndex();
    EXPECT_FALSE(cache.cachedSymbols("b.ts", "h"));
    EXPECT_FALSE(fs::exists(dir / "c/files/b.ts.json")) << "an unreadable file is removed on its first read";
    // The missing and the broken result are skipped without an error, so one bad file does not
    // cost the others.
    const auto all = cache.allCachedSymbols();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].fileRelativePath, "c.ts");
    EXPECT_EQ(cache.index().files.size(), 3u) << "entries stay in the index";

    // Result files are not flushed to disk, so a power loss may leave one empty or cut short, plain
    // or sealed: each such file is a miss, never symbols read from part of a file.
    for (const bool sealedMode : {false, true}) {
        const fs::path folder = dir / (sealedMode ? "sealed" : "plain");
        const auto k = sealedMode ? key(3) : nullptr;
        const fs::path file = folder / (sealedMode ? "files/d.ts.enc" : "files/d.ts.json");
        {
            SymbolCache writer("p", "/proj", folder, k);
            writer.storeSymbols("d.ts", "h", symbolsFor("d.ts"), vq::ProgrammingLanguage::typescript);
            writer.saveCache();
        }
        const std::string whole = *vq::readWholeFile(file);
        // Three cuts are tried: nothing left, the first half, and all but the last byte. The last
        // is the hardest to notice, since nearly everything is there.
        for (const std::string& left :
             {std::string(), whole.substr(0, whole.size() / 2), whole.substr(0, whole.size() - 1)}) {
            // The file is written anew for each cut because a failed read may have removed it. The
            // new reader in each round makes sure nothing is answered from memory.
            vq::writeFileAtomically(file, left);
            SymbolCache reader("p", "/proj", folder, k);
            reader.loadCacheIndex();
            EXPECT_FALSE(reader.cachedSymbols("d.ts", "h"))
                << (sealedMode ? "sealed, " : "plain, ") << left.size() << " bytes left";
        }
        // Counter-check: with the original bytes restored the same lookup hits, so the misses
        // above come from the cuts and not from the setup.
        vq::writeFileAtomically(file, whole);
        SymbolCache reader("p", "/proj", folder, k);
        reader.loadCacheIndex();
        EXPECT_TRUE(reader.cachedSymbols("d.ts", "h")) << "the whole file reads back";
    }

    // A truncated or foreign index makes loading fail and leaves the fresh index.
    vq::writeFileAtomically(dir / "c/index.json", "{\"version\": 1");
    SymbolCache broken("p", "/proj", dir / "c");
    EXPECT_ANY_THROW(broken.loadCacheIndex());
    EXPECT_TRUE(broken.index().files.empty());
    vq::writeFileAtomically(dir / "c/index.json", R"({"version":1,"projectId":"p","projectPath":"/proj","files":{}})");
    // This text is valid JSON, unlike the truncated one, and the same instance tries again after
    // its first failure.
    EXPECT_ANY_THROW(broken.loadCacheIndex()) << "lastUpdated is required";
}

TEST(SymbolCache, IndexIsUsedAsStored) {
    vqtest::TempDir dir;
    fs::create_directories(dir / "c");
    vq::writeFileAtomically(
        dir / "c/index.json",
        R"({"version":7,"projectId":"other","projectPath":"/else","files":{},"lastUpdated":1.5,"extra":true})");
    SymbolCache cache("p", "/proj", dir / "c");
    cache.loadCacheIndex();
    // Storing something makes the cache dirty; otherwise saveCache would write nothing and the
    // check below would only read back the test's own file. The foreign version, id and path must
    // survive that save.
    cache.storeSymbols("a.ts", "h", symbolsFor("a.ts"), vq::ProgrammingLanguage::typescript);
    cache.saveCache();
    const auto index = nlohmann::json::parse(*vq::readWholeFile(dir / "c/index.json"));
    EXPECT_EQ(index["version"], 7);
    EXPECT_EQ(index["projectId"], "other");
    EXPECT_EQ(index["projectPath"], "/else");
}

TEST(SymbolCache, SealedModeAndMigrations) {
    vqtest::TempDir dir;
    const fs::path c = dir / "c";
    const auto k1 = key(1);
    const auto k2 = key(2);
    auto store = [&](SymbolCache& cache, const std::string& path, const std::string& hash) {
        cache.storeSymbols(path, hash, symbolsFor(path), vq::ProgrammingLanguage::typescript);
    };

    // 1. Plain files from a run without a key.
    {
        SymbolCache plain("p", "/proj", c);
        store(plain, "a.ts", "ha");
        store(plain, "b.ts", "hb");
        plain.saveCache();
    }
    EXPECT_EQ(listing(c), (std::vector<std::string>{"files", "files/a.ts.json", "files/b.ts.json", "index.json"}));

    // 2. A key becomes available: the index is sealed at load, each file on its first read.
    {
        SymbolCache sealed("p", "/proj", c, k1);
        sealed.loadCacheIndex();
        // Loading converts the index alone. Result files stay plain until they are read, so
        // opening a large cache does not rewrite all of it.
        EXPECT_EQ(listing(c), (std::vector<std::string>{"files", "files/a.ts.json", "files/b.ts.json", "index.enc"}));
        EXPECT_EQ(sealed.cachedSymbols("a.ts", "ha")->size(), 1u);
        EXPECT_EQ(listing(c), (std::vector<std::string>{"files", "files/a.ts.enc", "files/b.ts.json", "index.enc"}));
        // Sealed bytes are no JSON and open only with the key.
        const auto box = *vq::readWholeFile(c / "files/a.ts.enc");
        EXPECT_FALSE(nlohmann::json::accept(box));
        EXPECT_NE(k1->decrypt(box).find("\"a.ts\""), std::string::npos);
        // Reading everything includes b.ts, which is still plain at this point. The listing after
        // the save shows it sealed.
        EXPECT_EQ(sealed.allCachedSymbols().size(), 2u);
        store(sealed, "c.ts", "hc");
        sealed.saveCache();
        EXPECT_EQ(listing(c), (std::vector<std::string>{"files", "files/a.ts.enc", "files/b.ts.enc", "files/c.ts.enc",
                                                        "index.enc"}));
    }

    // 3. No key again: sealed files are ignored and left alone; plain ones are written beside them.
    {
        SymbolCache plain("p", "/proj", c);
        // A sealed index without a key is no error: loading succeeds and the cache starts out
        // empty.
        plain.loadCacheIndex();
        EXPECT_TRUE(plain.allCachedSymbols().empty());
        EXPECT_FALSE(plain.cachedSymbols("a.ts", "ha"));
        // The hash differs from the sealed entry's "ha", so step 4 can tell which of the two
        // results for a.ts is answering.
        store(plain, "a.ts", "ha2");
        plain.saveCache();
        EXPECT_EQ(listing(c), (std::vector<std::string>{"files", "files/a.ts.enc", "files/a.ts.json", "files/b.ts.enc",
                                                        "files/c.ts.enc", "index.enc", "index.json"}));
    }

    // 4. The key is back: the sealed index wins, the plain one stays; sealed results are reused.
    {
        SymbolCache sealed("p", "/proj", c, k1);
        sealed.loadCacheIndex();
        // The three entries are a.ts, b.ts and c.ts from the sealed index. A hit for "ha" below
        // confirms that the plain result "ha2" did not take over.
        EXPECT_EQ(sealed.index().files.size(), 3u);
        EXPECT_TRUE(fs::exists(c / "index.json"));
        EXPECT_TRUE(sealed.cachedSymbols("c.ts", "hc"));
        EXPECT_TRUE(sealed.cachedSymbols("a.ts", "ha"));
    }

    // 5. A different key: the index does not open, and each sealed file is dropped on its first read.
    {
        SymbolCache other("p", "/proj", c, k2);
        EXPECT_ANY_THROW(other.loadCacheIndex());
        EXPECT_TRUE(other.index().files.empty());
        // The failed load left no index entries, yet this lookup still removes the sealed file
        // that the key cannot open.
        EXPECT_FALSE(other.cachedSymbols("b.ts", "hb"));
        EXPECT_FALSE(fs::exists(c / "files/b.ts.enc"));
    }
}

TEST(SymbolCache, UnmigratablePlainFileIsDropped) {
    vqtest::TempDir dir;
    fs::create_directories(dir / "c/files");
    // An empty array is valid JSON but not a stored result, so it can be neither returned nor
    // sealed. The plain file must go and no sealed one may appear in its place.
    vq::writeFileAtomically(dir / "c/files/a.ts.json", "[]");
    SymbolCache sealed("p", "/proj", dir / "c", key(3));
    EXPECT_FALSE(sealed.loadCachedFile("a.ts"));
    EXPECT_EQ(listing(dir / "c"), (std::vector<std::string>{"files"}));
}

TEST(SymbolCache, ParallelUse) {
    vqtest::TempDir dir;
    SymbolCache cache("p", "/proj", dir / "c", key(4));
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // The thread number is captured by value because the loop changes t while earlier threads
        // are still running.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 20; ++i) {
                const std::string path = "t" + std::to_string(t) + "/f" + std::to_string(i) + ".ts";
                cache.storeSymbols(path, "h", symbolsFor(path), vq::ProgrammingLanguage::typescript);
                EXPECT_TRUE(cache.cachedSymbols(path, "h"));
                // Saves at i = 0 and i = 10 overlap with stores from the other threads, so writing
                // and changing the cache happen at the same time.
                if (i % 10 == 0) cache.saveCache();
            }
        });
    }
    for (auto& th : threads) th.join();
    // Results stored after a thread's last save at i = 10 may not be on disk yet, so one more save
    // follows once all threads have joined.
    cache.saveCache();
    // A separate service built from the same 32 bytes must open the files. The paths are distinct,
    // so 4 threads * 20 paths give 80 symbols.
    SymbolCache reopened("p", "/proj", dir / "c", key(4));
    reopened.loadCacheIndex();
    EXPECT_EQ(reopened.allCachedSymbols().size(), 80u);
}
