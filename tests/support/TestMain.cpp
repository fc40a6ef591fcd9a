// Every test binary runs with HOME pointing at a fresh temporary folder, so nothing a test does
// can touch the real user's ~/.velquarion.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    std::string tmpl = (fs::temp_directory_path() / "vqhome-XXXXXX").string();
    const bool madeHome = mkdtemp(tmpl.data()) != nullptr;
    if (madeHome) setenv("HOME", tmpl.c_str(), 1);
    ::testing::InitGoogleTest(&argc, argv);
    int rc = RUN_ALL_TESTS();
    if (madeHome) {
        std::error_code ec;
        fs::remove_all(tmpl, ec);
    }
    return rc;
}
