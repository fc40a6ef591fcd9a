// Which language server is reported installed and started: the npx fallback only when npx can
// really run the server, pyright's language server rather than its checker, and install steps for
// Kotlin that work on Debian.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "core/settings/AppSettings.h"
#include "core/system/Process.h"
#include "lsp/LspCatalogue.h"
#include "lsp/LspDiscovery.h"
#include "lsp/LspInstaller.h"
#include "lsp/LspServerManager.h"
#include "support/TestSupport.h"

using namespace vq;
namespace fs = std::filesystem;

namespace {

fs::path npmBin(const std::string& name) { return vqtest::sourceDir() / "node_modules/.bin" / name; }

class LSPServerChoice : public testing::Test {
protected:
    fs::path home = fs::path(::getenv("HOME"));
    void SetUp() override { fs::remove_all(home / ".velquarion"); }
    void TearDown() override { fs::remove_all(home / ".velquarion"); }
};

bool typeScriptServerInstalledOutsideProjects() {
    for (const char* fixed : {"/usr/local/bin/typescript-language-server",
                              "/opt/homebrew/bin/typescript-language-server", "/usr/bin/typescript-language-server"})
        if (fs::exists(fixed)) return true;
    return whichExecutable("typescript-language-server").has_value();
}

}  // namespace

// With Node.js but no server installed, `npx --no` refuses to start one: the language is not
// installed and its install hint shows. Once the project holds the server, npx runs it.
TEST_F(LSPServerChoice, TheNpxFallbackCountsOnlyWhenNpxCanRunTheServer) {
    if (!isNpxAvailable()) GTEST_SKIP() << "npx is not installed here";
    if (typeScriptServerInstalledOutsideProjects()) GTEST_SKIP() << "typescript-language-server is installed here";
    if (!fs::exists(npmBin("typescript-language-server")))
        GTEST_SKIP() << "no typescript-language-server in node_modules";
    vqtest::TempDir parent;
    const fs::path project = parent / "app";
    parent.write("app/tsconfig.json", R"({"compilerOptions":{"strict":true},"include":["src"]})");
    parent.write("app/src/math.ts", "export function addNumbers(a: number, b: number): number {\n  return a + b;\n}\n");
    parent.write("app/src/main.ts", "import { addNumbers } from \"./math\";\n\nconst total = addNumbers(1, 2);\n");

    // What the fallback would run fails here.
    RunOptions npx;
    npx.process.argv = {*whichExecutable("npx"), "--no", "--", "typescript-language-server", "--stdio"};
    npx.process.workingDirectory = project.string();
    npx.timeout = std::chrono::seconds(60);
    EXPECT_FALSE(runProcess(npx).success());

    {
        LSPServerManager manager(project.string());
        for (auto language : {ProgrammingLanguage::typescript, ProgrammingLanguage::javascript}) {
            SCOPED_TRACE(std::string(rawValue(language)));
            EXPECT_FALSE(manager.isServerInstalled(language));
            const auto status = manager.languageStatus(language);
            EXPECT_FALSE(status.isInstalled);
            EXPECT_EQ(status.installCommand, "npm install -g typescript-language-server typescript");
            const std::string detail = manager.statusDetails()[languageDisplayName(language)];
            EXPECT_TRUE(detail.ends_with(" - not installed")) << detail;
        }
    }

    // The project's own npm tree holds the server (in a folder above the project works too).
    fs::create_directories(parent / "node_modules/.bin");
    fs::create_symlink(npmBin("typescript-language-server"), parent / "node_modules/.bin/typescript-language-server");
    LSPServerManager manager(project.string());
    manager.setRequestTimeout(std::chrono::seconds(60));
    ASSERT_EQ(manager.serverConfiguration(ProgrammingLanguage::typescript)->executable, "npx");
    EXPECT_TRUE(manager.isServerInstalled(ProgrammingLanguage::typescript));
    EXPECT_FALSE(manager.languageStatus(ProgrammingLanguage::typescript).installCommand);
    // And npx really starts it with its own options ("--stdio" is the server's, not npm's).
    // The server answers from a partial view while it loads the project: ask until it settles.
    auto inMath = [&](const std::vector<LSPLocation>& l) {
        return l.size() == 1 && l[0].relativePath(project.string()) == "src/math.ts";
    };
    std::vector<LSPLocation> defs;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        defs = manager.definition("src/main.ts", 3, 15);
        if (inMath(defs)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    ASSERT_TRUE(inMath(defs)) << defs.size();
    manager.stopAll();
}

TEST(LSPServerChoiceRules, NpxRunsOnlyACommandInstalledAtOrAboveTheFolder) {
    vqtest::TempDir dir;
    fs::create_directories(dir / "a/b/c");
    EXPECT_FALSE(npxCanRun("vq-fake-server", (dir / "a/b/c").string()));
    dir.write("a/node_modules/.bin/vq-fake-server", "#!/bin/sh\n");
    EXPECT_FALSE(npxCanRun("vq-fake-server", (dir / "a/b/c").string())) << "not executable";
    fs::permissions(dir / "a/node_modules/.bin/vq-fake-server", fs::perms(0755), fs::perm_options::replace);
    EXPECT_TRUE(npxCanRun("vq-fake-server", (dir / "a/b/c").string()));
    EXPECT_TRUE(npxCanRun("vq-fake-server", (dir / "a").string()));
    EXPECT_FALSE(npxCanRun("vq-fake-server", dir.path().string()));
    EXPECT_FALSE(npxCanRun("../vq-fake-server", (dir / "a/b").string()));
    EXPECT_EQ(npxServerCommand({"typescript", "typescriptreact"}), "typescript-language-server");
    EXPECT_EQ(npxServerCommand({"python"}), "pyright-langserver");
}

// The "npm (pyright)" option installs a package whose "pyright" program is the checker: it runs and
// exits, so the server stored and started is pyright-langserver, with --stdio.
TEST_F(LSPServerChoice, PyrightInstallsAndStoredCheckerPathsGiveTheLanguageServer) {
    const auto rows = lspServerDefinitions({});
    const auto python =
        std::find_if(rows.begin(), rows.end(), [](auto& r) { return r.language == ProgrammingLanguage::python; });
    ASSERT_NE(python, rows.end());
    const auto npm = std::find_if(python->availableStrategies.begin(), python->availableStrategies.end(),
                                  [](auto& s) { return s.label == "npm (pyright)"; });
    ASSERT_NE(npm, python->availableStrategies.end());
    EXPECT_EQ(LSPInstaller::binaryName(*npm->command), "pyright-langserver");

    if (!fs::exists(npmBin("pyright")) || !fs::exists(npmBin("pyright-langserver")))
        GTEST_SKIP() << "pyright not installed";
    vqtest::TempDir project;
    project.write("main.py", "def greet():\n    return 1\n\ngreet()\n");
    // A path stored by an earlier install names the checker.
    AppSettings::modify([&](AppSettings& s) {
        s.lspServers["python"] = LSPServerConfig{LSPInstallMethod::npm, npmBin("pyright").string()};
    });
    LSPServerManager manager(project.path().string());
    manager.setRequestTimeout(std::chrono::seconds(60));
    const auto cfg = manager.serverConfiguration(ProgrammingLanguage::python);
    ASSERT_TRUE(cfg);
    EXPECT_EQ(cfg->executable, npmBin("pyright-langserver").string());
    EXPECT_EQ(cfg->arguments, std::vector<std::string>{"--stdio"});
    std::vector<LSPLocation> defs;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (defs.empty() && std::chrono::steady_clock::now() < deadline) {
        defs = manager.definition("main.py", 4, 1);
        if (defs.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    ASSERT_EQ(defs.size(), 1u);
    EXPECT_EQ(defs[0].range.start.line, 0);
    manager.stopAll();
}

// Homebrew is not how a Debian machine gets software: Kotlin offers the release archive and a
// manual step that works there.
TEST(LSPServerChoiceRules, KotlinOffersWhatWorksOnDebian) {
    const auto rows = lspServerDefinitions({});
    const auto kotlin =
        std::find_if(rows.begin(), rows.end(), [](auto& r) { return r.language == ProgrammingLanguage::kotlin; });
    ASSERT_NE(kotlin, rows.end());
    std::vector<std::string> ids;
    for (const auto& s : kotlin->availableStrategies) {
        ids.push_back(s.id);
        EXPECT_EQ(s.command.value_or("").find("brew"), std::string::npos) << s.id;
    }
    EXPECT_EQ(ids, (std::vector<std::string>{"githubRelease-Download binary", "customPath-Specify path..."}));
    EXPECT_EQ(kotlin->availableStrategies[0].githubRepo, "fwcd/kotlin-language-server");
    EXPECT_EQ(kotlin->availableStrategies[0].githubAssetPattern, "server.zip");
    const std::string hint = installHint(ProgrammingLanguage::kotlin);
    EXPECT_EQ(hint.find("brew"), std::string::npos) << hint;
    EXPECT_EQ(hint.substr(0, hint.find('\n')),
              "mkdir -p ~/.velquarion/lsp-servers/kotlin && cd ~/.velquarion/lsp-servers/kotlin && "
              "curl -fLO https://github.com/fwcd/kotlin-language-server/releases/latest/download/server.zip && unzip "
              "-o server.zip");
}
