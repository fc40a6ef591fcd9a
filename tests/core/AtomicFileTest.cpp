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

std::size_t entryCount(const fs::path& dir) {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir)) ++n;
    return n;
}

TEST(AtomicFile, ReadersNeverSeeAPartialFile) {
    vqtest::TempDir dir;
    const fs::path file = dir / "config.json";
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
    EXPECT_EQ(entryCount(dir.path()), 1u);
    // A missing parent folder is an error, not a silent creation elsewhere.
    EXPECT_THROW(vq::writeFileAtomically(dir / "missing" / "f.json", "x"), fs::filesystem_error);
    EXPECT_FALSE(fs::exists(dir / "missing"));
}

TEST(AtomicFile, ReplacesContentAndSetsMode) {
    vqtest::TempDir dir;
    const fs::path file = dir / "secret.bin";
    vq::writeFileAtomically(file, std::string("old content that is longer"));
    vq::writeFileAtomically(file, std::string("new\0bytes", 9), 0600);
    EXPECT_EQ(vq::readWholeFile(file), std::string("new\0bytes", 9));
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_FALSE(vq::readWholeFile(dir / "absent"));
    EXPECT_FALSE(vq::readWholeFile(dir.path()));
}

TEST(AtomicFile, SettingsWriteMutexIsProcessWide) {
    EXPECT_EQ(&vq::settingsWriteMutex(), &vq::settingsWriteMutex());
    vq::SettingsWriteLock lock(vq::settingsWriteMutex());
    std::thread t([] { EXPECT_FALSE(vq::settingsWriteMutex().try_lock()); });
    t.join();
}

}  // namespace
