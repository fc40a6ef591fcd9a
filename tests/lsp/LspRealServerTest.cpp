// End-to-end: the manager against the real language servers installed by the set-up script
// (typescript-language-server and pyright from the npm tree, pylsp and gopls from Debian).
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <set>

#include "LspTestSupport.h"
#include "core/system/Process.h"
#include "lsp/LspDiscovery.h"
#include "lsp/LspServerManager.h"

using namespace vq;
namespace fs = std::filesystem;

namespace {

// Builds the path without checking that it exists; the tests do that and skip when the program is
// missing.
fs::path npmBin(const std::string& name) { return vqtest::sourceDir() / "node_modules/.bin" / name; }

// The set drops order and repeats, so several hits in one file count once. A test that cares about
// the number of hits must check the list itself.
std::set<std::string> files(const std::vector<LSPLocation>& locs, const std::string& project) {
    std::set<std::string> out;
    for (const auto& l : locs) out.insert(l.relativePath(project));
    return out;
}

// Servers answer from a partial view while they load the project; ask again until the answer
// settles, within a generous but fixed limit.
template <class F>
auto askUntil(F ask, const std::function<bool(const decltype(ask())&)>& good,
              std::chrono::seconds limit = std::chrono::seconds(60)) {
    // The steady clock keeps the limit fixed even if the system time is changed while waiting.
    auto deadline = std::chrono::steady_clock::now() + limit;
    auto answer = ask();
    // The deadline is looked at only between requests: there is always at least one, and one
    // already under way may run past the limit.
    while (!good(answer) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        answer = ask();
    }
    // This is the last answer, good or not, so callers must still assert on it.
    return answer;
}

class LSPRealServer : public testing::Test {
protected:
    vqtest::TempDir parent;
    std::string project;
    // Stays null until makeProject runs, which is why TearDown checks it: a skipped test never
    // creates one.
    std::unique_ptr<LSPServerManager> manager;

    // Deletes the whole .velquarion folder under HOME, so settings left by an earlier run cannot
    // influence which server is chosen. HOME must be set.
    void SetUp() override { fs::remove_all(fs::path(::getenv("HOME")) / ".velquarion"); }
    void TearDown() override {
        // Servers are stopped before the folders go. The project itself lives in parent, which is
        // destroyed with the fixture, after TearDown.
        if (manager) manager->stopAll();
        manager.reset();
        fs::remove_all(fs::path(::getenv("HOME")) / ".velquarion");
    }
    // Call this first in a test, after the skip checks. The files are written before the manager
    // is created, so it starts on a complete project.
    void makeProject(const std::string& folder, const std::vector<std::pair<std::string, std::string>>& fileList) {
        project = (parent / folder).string();
        for (const auto& [rel, text] : fileList) parent.write(folder + "/" + rel, text);
        manager = std::make_unique<LSPServerManager>(project);
        manager->setRequestTimeout(std::chrono::seconds(60));
    }
};

}  // namespace

TEST_F(LSPRealServer, TypeScript) {
    if (!fs::exists(npmBin("typescript-language-server"))) GTEST_SKIP() << "typescript-language-server not installed";
    // A folder name with a blank and "#" travels percent-encoded in every URI.
    makeProject(
        "ts proj #1",
        {
            {"tsconfig.json",
             R"({"compilerOptions":{"strict":true,"target":"es2020","module":"commonjs"},"include":["src"]})"},
            {"src/math.ts", "export function addNumbers(a: number, b: number): number {\n  return a + b;\n}\n"},
            {"src/main.ts",
             "import { addNumbers } from \"./math\";\n\nconst total = addNumbers(1, 2);\nconsole.log(total);\n"},
            {"node_modules/dep/index.ts", "export const dep = 1;\n"},
        });
    // Set before the first request, so that the server started is the copy from the npm tree; the
    // status check at the end expects this very path.
    manager->setUserConfig(ProgrammingLanguage::typescript, LSPInstallMethod::customPath,
                           npmBin("typescript-language-server").string());

    auto defs = askUntil([&] { return manager->definition("src/main.ts", 3, 15); },
                         [&](const std::vector<LSPLocation>& l) { return files(l, project).count("src/math.ts") > 0; });
    ASSERT_EQ(files(defs, project), std::set<std::string>{"src/math.ts"});
    EXPECT_EQ(defs[0].range.start.line, 0);
    // The raw URI must keep the blank of the folder name escaped, although relativePath has
    // already decoded it for the check above.
    EXPECT_EQ(defs[0].uri.find(' '), std::string::npos);

    auto hover = askUntil([&] { return manager->hover("src/main.ts", 3, 15); },
                          [](const std::optional<LSPHoverResult>& h) {
                              // An empty hover or one without the parameter types counts as not
                              // settled, so the request is repeated.
                              return h && h->contents.value.find("a: number, b: number") != std::string::npos;
                          });
    ASSERT_TRUE(hover);
    EXPECT_NE(hover->contents.value.find("addNumbers(a: number, b: number): number"), std::string::npos)
        << hover->contents.value;

    // The count of opened files is visible only in the log on stderr. The capture must be closed
    // by GetCapturedStderr before another one starts.
    testing::internal::CaptureStderr();
    manager->indexWorkspace(ProgrammingLanguage::typescript);
    const std::string out = testing::internal::GetCapturedStderr();
    // The two files are math.ts and main.ts; the one under node_modules is left out, and
    // tsconfig.json does not count.
    EXPECT_NE(out.find("LSP workspace indexed for TypeScript: 2 files open"), std::string::npos) << out;

    auto refs = manager->references("src/math.ts", 1, 17, true);
    ASSERT_TRUE(refs);
    EXPECT_EQ(files(*refs, project), (std::set<std::string>{"src/math.ts", "src/main.ts"}));
    // The three hits are the declaration, which the last argument asks for, the import and the
    // call. The set of files above would hide a missing one of the latter two.
    EXPECT_EQ(refs->size(), 3u);
    EXPECT_EQ(manager->statusDetails()["TypeScript"], npmBin("typescript-language-server").string() + " - connected");
}

TEST_F(LSPRealServer, PythonWithPylsp) {
    if (!whichExecutable("pylsp")) GTEST_SKIP() << "pylsp not installed";
    makeProject("py", lsptest::kPythonFiles);
    // No user configuration is set here, so this checks what discovery picks by itself. Only the
    // file name is compared, because the folder depends on the machine.
    EXPECT_EQ(fs::path(manager->serverConfiguration(ProgrammingLanguage::python)->executable).filename(), "pylsp");
    // Asked just once, unlike in the TypeScript test: the first answer must already be right.
    auto defs = manager->definition("main.py", 3, 7);
    ASSERT_EQ(files(defs, project), std::set<std::string>{"pkg/util.py"});
    EXPECT_EQ(defs[0].range.start.line, 0);
    auto hover = manager->hover("main.py", 3, 7);
    ASSERT_TRUE(hover);
    EXPECT_NE(hover->contents.value.find("greet(name)"), std::string::npos) << hover->contents.value;
    testing::internal::CaptureStderr();
    manager->indexWorkspace(ProgrammingLanguage::python);
    const std::string out = testing::internal::GetCapturedStderr();
    EXPECT_NE(out.find("LSP workspace indexed for Python: 3 files open"), std::string::npos) << out;
    auto refs = manager->references("pkg/util.py", 1, 5, true);
    ASSERT_TRUE(refs);
    EXPECT_EQ(files(*refs, project), (std::set<std::string>{"pkg/util.py", "main.py"}));
}

TEST_F(LSPRealServer, PythonWithPyright) {
    if (!fs::exists(npmBin("pyright-langserver"))) GTEST_SKIP() << "pyright not installed";
    makeProject("pyr", lsptest::kPythonFiles);
    manager->setUserConfig(ProgrammingLanguage::python, LSPInstallMethod::customPath,
                           npmBin("pyright-langserver").string());
    // Only a path was configured, so the manager has to supply the --stdio argument itself.
    EXPECT_EQ(manager->serverConfiguration(ProgrammingLanguage::python)->arguments,
              std::vector<std::string>{"--stdio"});
    auto defs = askUntil([&] { return manager->definition("main.py", 3, 7); },
                         [&](const std::vector<LSPLocation>& l) { return files(l, project).count("pkg/util.py") > 0; });
    ASSERT_EQ(files(defs, project), std::set<std::string>{"pkg/util.py"});
    auto hover = manager->hover("main.py", 3, 7);
    ASSERT_TRUE(hover);
    EXPECT_NE(hover->contents.value.find("greet"), std::string::npos) << hover->contents.value;
}

TEST_F(LSPRealServer, Go) {
    // gopls runs the go command to load packages, so both programs are needed.
    if (!whichExecutable("gopls") || !whichExecutable("go")) GTEST_SKIP() << "gopls not installed";
    ::setenv("GOPROXY", "off", 1);
    ::setenv("GOFLAGS", "-mod=mod", 1);
    // The variables are set before the manager exists, so they are in place by the time a server
    // starts. GOPROXY=off stops the go command from downloading modules. They stay set for the
    // rest of the test process.
    makeProject("gomod", {
                             {"go.mod", "module example.com/fixture\n\ngo 1.19\n"},
                             {"util/util.go",
                              "package util\n\n// Double returns twice n.\nfunc Double(n int) int { return n * 2 }\n"},
                             {"main.go",
                              "package main\n\nimport (\n\t\"fmt\"\n\n\t\"example.com/fixture/util\"\n)\n\nfunc main() "
                              "{\n\tfmt.Println(util.Double(21))\n}\n"},
                             {"vendor/x/x.go", "package x\n"},
                         });
    auto defs = manager->definition("main.go", 10, 19);
    ASSERT_EQ(files(defs, project), std::set<std::string>{"util/util.go"});
    EXPECT_EQ(defs[0].range.start.line, 3);
    auto hover = manager->hover("main.go", 10, 19);
    ASSERT_TRUE(hover);
    EXPECT_NE(hover->contents.value.find("func util.Double(n int) int"), std::string::npos) << hover->contents.value;
    // A definition outside the project keeps its absolute path.
    auto std = manager->definition("main.go", 10, 6);
    ASSERT_EQ(std.size(), 1u);
    // The local variable called std does not get in the way of std::string, because lookup before
    // "::" ignores variables.
    const std::string where = std[0].relativePath(project);
    EXPECT_EQ(where.front(), '/') << where;
    EXPECT_NE(where.find("fmt/print.go"), std::string::npos) << where;
    testing::internal::CaptureStderr();
    manager->indexWorkspace(ProgrammingLanguage::go);
    const std::string out = testing::internal::GetCapturedStderr();
    // main.go and util.go are counted; the file under vendor is not.
    EXPECT_NE(out.find("LSP workspace indexed for Go: 2 files open"), std::string::npos) << out;
    auto refs = manager->references("util/util.go", 4, 6, false);
    ASSERT_TRUE(refs);
    // With the declaration left out by the false above, util.go drops out and only the call in
    // main.go remains.
    EXPECT_EQ(files(*refs, project), std::set<std::string>{"main.go"});
}
