/*
 * Checks how a language gets its server: the catalogue rows merged with user choices, the language
 * of a file name, and the search for an executable in the install folder, the nvm folders and
 * other places. The fixture tests write fake tools below HOME and compare the path that the lookup
 * returns with the path just written. HOME is shared by the tests of one process, so the fixture
 * empties its folders before and after each of them. Where the machine may have a real server of
 * its own, the expected value comes from another lookup function or the test is skipped.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "LspTestSupport.h"
#include "core/settings/AppSettings.h"
#include "lsp/LspCatalogue.h"
#include "lsp/LspDiscovery.h"
#include "lsp/LspInstaller.h"
#include "lsp/LspServerManager.h"

using namespace vq;
namespace fs = std::filesystem;

namespace {

// Every test here works in the temporary HOME of the test binary and leaves it empty again.
class LSPTempHome : public testing::Test {
protected:
    // Whole folders such as .local are deleted below this path, so HOME must point to a scratch
    // directory and never to a user's real home.
    fs::path home = fs::path(::getenv("HOME"));
    void SetUp() override { clean(); }
    void TearDown() override { clean(); }
    void clean() {
        for (const char* d : {".velquarion", ".nvm", ".local", "node_modules"}) fs::remove_all(home / d);
    }
    // Returns the path it wrote, so a test can use the result as the expected answer. The mode is
    // replaced outright and does not depend on the umask: 0755 makes the script count as a tool,
    // 0644 gives the same file without the execute bits.
    fs::path tool(const fs::path& path, bool executable = true) {
        fs::create_directories(path.parent_path());
        std::ofstream(path) << "#!/bin/sh\nexit 0\n";
        fs::permissions(path, executable ? fs::perms(0755) : fs::perms(0644), fs::perm_options::replace);
        return path;
    }
};

}  // namespace

TEST(LSPCatalogue, Rows) {
    auto rows = lspServerDefinitions({});
    std::vector<std::string> order;
    for (auto& r : rows) {
        order.push_back(std::string(rawValue(r.language)));
        EXPECT_FALSE(r.userConfig);
        // A set drops repeats, so a size below that of the vector means two options share an id.
        std::set<std::string> ids;
        for (auto& s : r.availableStrategies) ids.insert(s.id);
        EXPECT_EQ(ids.size(), r.availableStrategies.size()) << "duplicate option ids";
        if (r.language == ProgrammingLanguage::swift) {
            ASSERT_EQ(r.availableStrategies.size(), 1u);
            EXPECT_EQ(r.availableStrategies[0].method, LSPInstallMethod::systemProvided);
        } else {
            // Option ids join the method and the label with a dash, as in npm-npm install below.
            EXPECT_EQ(r.availableStrategies.back().id, "customPath-Specify path...");
        }
    }
    // The order matters because rows are picked by index: 1 is typescript, 4 is go and 5 is rust.
    EXPECT_EQ(order, (std::vector<std::string>{"swift", "typescript", "javascript", "python", "go", "rust", "kotlin"}));
    EXPECT_EQ(rows[1].availableStrategies[0].id, "npm-npm install");
    const auto& goInstall = rows[4].availableStrategies[0];
    // 42 is the length of "go install golang.org/x/tools/gopls@latest", so an added flag or a
    // stray space shows up here.
    EXPECT_EQ(goInstall.command->size(), 42u);
    EXPECT_EQ(LSPInstaller::binaryName(*goInstall.command), "gopls");
    EXPECT_EQ(rows, lspServerDefinitions({}));

    // The unknown key must not add a row, so the count stays at seven. The other two choices come
    // through unchanged, even the python one that has no path.
    std::map<std::string, LSPServerConfig> user{{"python", {LSPInstallMethod::customPath, std::nullopt}},
                                                {"typescript", {LSPInstallMethod::npm, "/nowhere/tsls"}},
                                                {"unknown", {LSPInstallMethod::npm, "/x"}}};
    rows = lspServerDefinitions(user);
    ASSERT_EQ(rows.size(), 7u);
    for (auto& r : rows) {
        auto it = user.find(std::string(rawValue(r.language)));
        EXPECT_EQ(r.userConfig.has_value(), it != user.end()) << rawValue(r.language);
        if (it != user.end()) {
            EXPECT_EQ(*r.userConfig, it->second);
        }
    }
    EXPECT_EQ(installHint(ProgrammingLanguage::python), "pip install python-lsp-server\n# or: npm install -g pyright");
}

TEST(LSPDiscovery, LanguageOfAFile) {
    // Case is ignored and only the part after the last dot counts, so index.d.ts is read as ts. In
    // a.b/c the dot belongs to the folder, which leaves the file without an extension.
    const std::vector<std::pair<std::string, ProgrammingLanguage>> cases = {
        {"src/Main.KT", ProgrammingLanguage::kotlin}, {"types/index.d.ts", ProgrammingLanguage::typescript},
        {"setup.pyw", ProgrammingLanguage::python},   {"Makefile", ProgrammingLanguage::unknown},
        {"notes.txt", ProgrammingLanguage::unknown},  {"a.b/c", ProgrammingLanguage::unknown},
        {"x.MJS", ProgrammingLanguage::javascript},   {"lib.rs", ProgrammingLanguage::rust},
        {"App.swift", ProgrammingLanguage::swift},    {"main.go", ProgrammingLanguage::go},
    };
    for (const auto& [path, lang] : cases) EXPECT_EQ(languageForFile(path), lang) << path;
    auto py = languageFileExtensions(ProgrammingLanguage::python);
    // The two lookups are not mirror images: a .pyw file is recognised as Python above, yet pyw is
    // missing from the extension list.
    EXPECT_EQ(std::count(py.begin(), py.end(), "pyw"), 0);
    EXPECT_TRUE(languageFileExtensions(ProgrammingLanguage::unknown).empty());
}

TEST(LSPDiscovery, WhichExecutable) {
    auto sh = whichExecutable("sh");
    ASSERT_TRUE(sh);
    EXPECT_EQ(sh->find('\n'), std::string::npos);
    EXPECT_FALSE(whichExecutable("no-such-program-vq-xyz"));
}

TEST_F(LSPTempHome, InstallFolderWinsAndMustBeExecutable) {
    const fs::path deep = home / ".velquarion/lsp-servers/go/gopls_v1/bin/gopls";
    tool(deep);
    EXPECT_EQ(resolveServerExecutable(ProgrammingLanguage::go, "gopls"), deep.string());
    // The file stays where it is and loses only its execute bits, so a different answer can come
    // only from the mode check.
    fs::permissions(deep, fs::perms(0644), fs::perm_options::replace);
    auto fallback = resolveServerExecutable(ProgrammingLanguage::go, "gopls");
    EXPECT_NE(fallback, deep.string());
    // Where gopls is not installed both sides are empty; otherwise both hold the same path.
    EXPECT_EQ(fallback, whichExecutable("gopls"));
}

TEST_F(LSPTempHome, PyrightCommandLineIsNeverTakenForTheServer) {
    const fs::path folder = home / ".velquarion/lsp-servers/python/node_modules/.bin";
    tool(folder / "pyright");
    // The checker alone is passed over: the answer is the one found outside the install folder.
    EXPECT_EQ(resolveServerExecutable(ProgrammingLanguage::python, "pylsp"), findPythonServer());
    tool(folder / "pyright-langserver");
    // The name asked for is pylsp, yet pyright-langserver in the install folder is accepted as the
    // Python server.
    EXPECT_EQ(resolveServerExecutable(ProgrammingLanguage::python, "pylsp"), (folder / "pyright-langserver").string());
    vqtest::TempDir project;
    LSPServerManager manager(project.path().string());
    auto cfg = manager.serverConfiguration(ProgrammingLanguage::python);
    ASSERT_TRUE(cfg);
    EXPECT_EQ(cfg->executable, (folder / "pyright-langserver").string());
    EXPECT_EQ(cfg->arguments, (std::vector<std::string>{"--stdio"}));
}

TEST_F(LSPTempHome, NvmFolders) {
    const fs::path nvm = home / ".nvm/versions/node";
    // As text 9.11.2 sorts after 20.11.1, though it is the oldest version. The installer checks
    // below fail if versions are compared as strings.
    for (const char* v : {"9.11.2", "18.19.0", "20.11.1"}) fs::create_directories(nvm / v / "bin");
    fs::create_directories(home / ".nvm/current/bin");
    auto dirs = nvmBinDirectories();
    ASSERT_EQ(dirs.size(), 4u);
    EXPECT_EQ(dirs.front(), (home / ".nvm/current/bin").string());
    // Only the current folder has a fixed place, at the front; the versions may follow in any
    // order, hence the set.
    EXPECT_EQ(std::set<std::string>(dirs.begin() + 1, dirs.end()),
              (std::set<std::string>{(nvm / "9.11.2/bin").string(), (nvm / "18.19.0/bin").string(),
                                     (nvm / "20.11.1/bin").string()}));

    // The installer looks only at the newest nvm version.
    tool(nvm / "18.19.0/bin/vq-fake-tool");
    EXPECT_FALSE(LSPInstaller::findInCommonLocations("vq-fake-tool"));
    tool(nvm / "20.11.1/bin/vq-fake-tool");
    EXPECT_EQ(LSPInstaller::findInCommonLocations("vq-fake-tool"), (nvm / "20.11.1/bin/vq-fake-tool").string());
    // A non-executable file in ~/.local/bin is no tool.
    tool(home / ".local/bin/vq-other-tool", false);
    EXPECT_FALSE(LSPInstaller::findInCommonLocations("vq-other-tool"));

    // The TypeScript server is looked for in every nvm version.
    for (const char* fixed : {"/usr/local/bin/typescript-language-server",
                              "/opt/homebrew/bin/typescript-language-server", "/usr/bin/typescript-language-server"}) {
        // These places lie outside HOME and cannot be cleared, and a server found there could be
        // returned instead of the nvm one.
        if (fs::exists(fixed)) GTEST_SKIP() << fixed << " is installed here";
    }
    tool(nvm / "9.11.2/bin/typescript-language-server");
    EXPECT_EQ(findTypeScriptServer(), (nvm / "9.11.2/bin/typescript-language-server").string());
}
