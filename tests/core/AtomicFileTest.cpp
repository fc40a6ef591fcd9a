/*
 * Checks that files are replaced as a whole or not at all, using real files in a temporary folder
 * for each test. One test races a reader against repeated writes, and others make the write fail
 * or look at the mode, owner and bytes that result. Counting the folder's entries afterwards
 * reveals temporaries left behind. The last test checks that the settings lock is a single one
 * shared between threads.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>

#include "core/system/AtomicFile.h"
#include "support/TestSupport.h"

namespace {
namespace fs = std::filesystem;

// Counts direct entries only, without going into subfolders.
std::size_t entryCount(const fs::path& dir) {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir)) ++n;
    return n;
}

TEST(AtomicFile, ReadersNeverSeeAPartialFile) {
    vqtest::TempDir dir;
    const fs::path file = dir / "config.json";
    // The contents differ in letter and length, 1 MiB against 1.5 MiB, so a cut or mixed read
    // equals neither.
    const std::string a(1 << 20, 'a');
    const std::string b(3 << 19, 'b');
    vq::writeFileAtomically(file, a);

    std::atomic<bool> stop{false};
    std::atomic<int> bad{0}, reads{0};
    std::thread reader([&] {
        while (!stop) {
            auto content = vq::readWholeFile(file);
            if (!content || (*content != a && *content != b)) ++bad;
            ++reads;
        }
    });
    // Even rounds write b, so the first write already changes the content. The wait that follows
    // makes sure the reader has had at least 20 looks before it is stopped.
    for (int i = 0; i < 40; ++i) vq::writeFileAtomically(file, i % 2 ? a : b);
    while (reads < 20) std::this_thread::yield();
    stop = true;
    reader.join();
    EXPECT_EQ(bad, 0);
    EXPECT_EQ(entryCount(dir.path()), 1u) << "temporary files left behind";
}

TEST(AtomicFile, FailureLeavesTheOldFileAndNoTemporary) {
    vqtest::TempDir dir;
    // The target is a folder: the rename must fail and the folder must stay as it was.
    fs::create_directory(dir / "target");
    EXPECT_THROW(vq::writeFileAtomically(dir / "target", "new"), fs::filesystem_error);
    EXPECT_TRUE(fs::is_directory(dir / "target"));
    // The target folder is the one entry left, so the failed write has removed its temporary.
    EXPECT_EQ(entryCount(dir.path()), 1u);
    // A missing parent folder is an error, not a silent creation elsewhere.
    EXPECT_THROW(vq::writeFileAtomically(dir / "missing" / "f.json", "x"), fs::filesystem_error);
    EXPECT_FALSE(fs::exists(dir / "missing"));
}

TEST(AtomicFile, ReplacesContentAndSetsMode) {
    vqtest::TempDir dir;
    const fs::path file = dir / "secret.bin";
    vq::writeFileAtomically(file, std::string("old content that is longer"));
    // The length is given because a string built from the bare literal would stop at the zero
    // byte. The shorter content would also expose a leftover tail of the old one.
    vq::writeFileAtomically(file, std::string("new\0bytes", 9), 0600);
    EXPECT_EQ(vq::readWholeFile(file), std::string("new\0bytes", 9));
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // A missing file and a folder both give an empty result instead of an exception.
    EXPECT_FALSE(vq::readWholeFile(dir / "absent"));
    EXPECT_FALSE(vq::readWholeFile(dir.path()));
}

TEST(AtomicFile, UserFilesKeepTheirModeAndOwnerAndNewOnesFollowTheUmask) {
    vqtest::TempDir dir;
    // The umask belongs to the whole process, so it is put back at the end. With 027 a new file
    // asked for as 0666 becomes 0640.
    const mode_t umaskBefore = ::umask(027);  // not the usual 022, so a fixed 0644 would show
    const bool root = ::geteuid() == 0;
    struct Case {
        std::string name;
        mode_t before;  // 0: no file yet
        mode_t after;
    };
    const std::vector<Case> table{
        {"run.sh", 0750, 0750},
        {"private.env", 0600, 0600},
        {"group.txt", 02775, 02775},
        {"new.txt", 0, 0640},
    };
    for (const auto& c : table) {
        if (c.before) {
            dir.write(c.name, "old");
            // chmod is not subject to the umask, so the file starts with exactly the mode in the
            // table.
            ASSERT_EQ(::chmod((dir / c.name).c_str(), c.before), 0);
        }
        vq::writeUserFileAtomically(dir / c.name, "new");
        struct stat st {};
        ASSERT_EQ(::stat((dir / c.name).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.after) << c.name;
        EXPECT_EQ(vq::readWholeFile(dir / c.name), "new");
    }
    // A link is replaced by a new file; what it pointed to is left alone.
    fs::create_symlink(dir / "private.env", dir / "alias.env");
    vq::writeUserFileAtomically(dir / "alias.env", "own");
    struct stat st {};
    // lstat looks at the entry itself; stat would follow a link and report on its target.
    ASSERT_EQ(::lstat((dir / "alias.env").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(vq::readWholeFile(dir / "private.env"), "new");
    // Giving a file to another user takes root, so this part is skipped otherwise.
    if (root) {
        // Another user's set-user-ID program keeps its owner, and with it the bit.
        dir.write("tool", "old");
        ASSERT_EQ(::chown((dir / "tool").c_str(), 65534, 65534), 0);
        // Set after the owner, because chown can clear the set-user-ID bit.
        ASSERT_EQ(::chmod((dir / "tool").c_str(), 04755), 0);
        vq::writeUserFileAtomically(dir / "tool", "new");
        ASSERT_EQ(::stat((dir / "tool").c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, 65534u);
        EXPECT_EQ(st.st_gid, 65534u);
        EXPECT_EQ(st.st_mode & 07777, 04755u);
    }
    // Files we own keep the mode they are given.
    vq::writeFileAtomically(dir / "run.sh", "ours", 0600);
    ASSERT_EQ(::stat((dir / "run.sh").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    ::umask(umaskBefore);
    EXPECT_EQ(entryCount(dir.path()), 6u) << "temporary files left behind";
}

TEST(AtomicFile, SettingsWriteMutexIsProcessWide) {
    EXPECT_EQ(&vq::settingsWriteMutex(), &vq::settingsWriteMutex());
    vq::SettingsWriteLock lock(vq::settingsWriteMutex());
    // Tried from a second thread, since trying a lock the same thread already holds would not show
    // that others are kept out.
    std::thread t([] { EXPECT_FALSE(vq::settingsWriteMutex().try_lock()); });
    t.join();
}

}  // namespace
