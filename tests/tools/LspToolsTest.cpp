// The language-server-backed tools: their index fallbacks where no server is installed (Swift,
// plain text), the referencing-symbols search over the index, and real answers from gopls and
// pylsp.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <thread>

#include "IndexedProject.h"
#include "lsp/LspDiscovery.h"
#include "lsp/LspServerManager.h"
#include "tools/LspTools.h"

using namespace vq;
namespace fs = std::filesystem;

namespace {

const char* kSwift =
    "class Shape {\n"
    "    func area() -> Int {\n"
    "        return 1\n"
    "    }\n"
    "}\n";

const char* kBoxes =
    "class Box:\n"
    "    def size(self):\n"
    "        return helper()\n"
    "\n"
    "    def other(self):\n"
    "        def nested():\n"
    "            return helper()\n"
    "        return nested()\n"
    "\n"
    "\n"
    "def helper():\n"
    "    return 1\n"
    "\n"
    "\n"
    "def top():\n"
    "    return helper()\n";

std::string dups() {
    std::string text;
    for (int i = 0; i < 7; ++i)
        text += "class C" + std::to_string(i) + ":\n    def dup(self):\n        return " + std::to_string(i) + "\n\n";
    return text;
}

// Asks again while a server still loads the project, within a generous fixed limit.
template <class F, class Good>
auto askUntil(F ask, Good good) {
    // The limit is checked between asks and does not interrupt one, so a slow request can run past
    // it. When time is up the last answer comes back even if `good` rejected it, so callers still
    // have to check what they get.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    auto answer = ask();
    while (!good(answer) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        answer = ask();
    }
    return answer;
}

// A test calls `open` to build the project, the server manager and the tools over one folder.
// Nothing is set before that call.
struct LspToolsTest : testing::Test {
    std::unique_ptr<toolstest::IndexedProject> project;
    std::shared_ptr<LSPServerManager> manager;
    std::unique_ptr<MCPLSPTools> tools;

    // The servers' install folder lies below this directory, and one left there by an earlier
    // test, such as the dying pylsp, would be picked up by the next. HOME must be set and must
    // point somewhere this directory may be deleted.
    void SetUp() override { fs::remove_all(fs::path(std::getenv("HOME")) / ".velquarion"); }
    void TearDown() override {
        // Null if the test ended before `open` got as far as creating it.
        if (manager) manager->stopAll();
    }
    void open(const std::vector<std::pair<std::string, std::string>>& files) {
        // Comes first because the manager and the tools take their path from it, and the tools
        // share its indexer.
        project = std::make_unique<toolstest::IndexedProject>(files);
        manager = std::make_shared<LSPServerManager>(project->path());
        manager->setRequestTimeout(std::chrono::seconds(60));
        tools = std::make_unique<MCPLSPTools>(project->path(), manager, project->indexer);
    }
};

TEST_F(LspToolsTest, DefinitionAndTypeFallBackToTheIndex) {
    open({{"Sources/shape.swift", kSwift}, {"dups.py", dups()}, {"notes.txt", "text\n"}});
    // A .txt file maps to no known language, hence "Unknown" in the message. Without a symbol name
    // the fallback has nothing to look up, yet it still counts as used.
    auto d = tools->findDefinition({"notes.txt", 1, 1, std::nullopt});
    EXPECT_FALSE(d.success);
    EXPECT_TRUE(d.fallback_used);
    EXPECT_TRUE(d.definitions.empty());
    EXPECT_EQ(d.message, "LSP unavailable for Unknown and no symbol_name provided for fallback search");

    d = tools->findDefinition({"Sources/shape.swift", 2, 10, "dup"});
    EXPECT_TRUE(d.success);
    ASSERT_EQ(d.definitions.size(), 5u);
    EXPECT_EQ(d.message, "Found 5 definition(s) via tree-sitter (LSP unavailable for Swift)");
    EXPECT_EQ(d.definitions[0].file, "dups.py");
    EXPECT_EQ(d.definitions[0].line, 2);
    EXPECT_EQ(d.definitions[4].line, 18);
    // Finding the text at offset 0 makes this a prefix check. The preview starts at `def`, without
    // the four spaces of indentation in the file.
    EXPECT_EQ(d.definitions[0].preview->rfind("def dup(self):", 0), 0u);

    d = tools->findDefinition({"Sources/shape.swift", 2, 10, "nothing"});
    EXPECT_EQ(d.message, "No definition found for 'nothing'");

    auto t = tools->getTypeInfo({"Sources/shape.swift", 3, 9});
    EXPECT_TRUE(t.success);
    EXPECT_EQ(t.symbol_kind, "Class");  // the class comes first in index order and holds the line
    EXPECT_EQ(t.language, "Swift");
    EXPECT_EQ(t.message, "Type info retrieved from index (LSP unavailable)");
    t = tools->getTypeInfo({"Sources/shape.swift", 50, 3});
    EXPECT_FALSE(t.success);
    EXPECT_EQ(t.message, "No type information available at Sources/shape.swift:50:3");
    EXPECT_FALSE(t.type_signature || t.documentation || t.symbol_kind);
}

TEST_F(LspToolsTest, ReferencesWithoutAPositionUseTheIndexOnly) {
    open({{"boxes.py", kBoxes}});
    // Line and column stay unset, which keeps the search off the server.
    EnhancedReferencesRequest r;
    r.symbol_name = "helper";
    r.file = "boxes.py";
    const auto refs = tools->enhancedFindReferences(r);
    EXPECT_FALSE(refs.lsp_used);
    EXPECT_TRUE(refs.success);
    EXPECT_EQ(refs.message, "Found " + std::to_string(refs.total_count) + " reference(s) via syntactic search");
    r.symbol_name = "absent_name";
    const auto none = tools->enhancedFindReferences(r);
    // Zero hits count as failure, though the message keeps the same form.
    EXPECT_FALSE(none.success);
    EXPECT_EQ(none.message, "Found 0 reference(s) via syntactic search");
}

TEST_F(LspToolsTest, ReferencingSymbolsWithTheirContainers) {
    open({{"boxes.py", kBoxes}});
    const auto r = tools->findReferencingSymbols({"module/helper", "boxes.py", false, 50});
    ASSERT_TRUE(r.success) << r.message;
    // Keyed by line to look up single calls. The check below must come before the lookups, because
    // `operator[]` would insert an empty entry for a missing line and the comparisons would then
    // fail for the wrong reason.
    std::map<std::int64_t, MCPReferencingSymbolInfo> byLine;
    for (const auto& s : r.referencing_symbols) byLine[s.line] = s;
    ASSERT_TRUE(byLine.count(3) && byLine.count(7) && byLine.count(16));
    EXPECT_EQ(byLine[3].containing_symbol_name_path, "Box/size");
    EXPECT_EQ(byLine[3].containing_symbol_name, "size");
    EXPECT_EQ(byLine[7].containing_symbol_name_path, "Box/nested");  // a method is no container
    EXPECT_EQ(byLine[16].containing_symbol_name_path, "top");
    for (const auto& s : r.referencing_symbols) EXPECT_FALSE(s.hover_info.has_value());
    EXPECT_EQ(r.message, "Found " + std::to_string(r.total_count) + " referencing symbol(s)");

    // `total_count` is the number left after the cut, while the message also names the full
    // number. That number equals the one for "module/helper", so the path and the plain name find
    // the same references.
    const auto cut = tools->findReferencingSymbols({"helper", "boxes.py", false, 2});
    EXPECT_EQ(cut.total_count, 2);
    EXPECT_EQ(cut.message, "Found 2 referencing symbol(s) (truncated from " + std::to_string(r.total_count) + ")");
    // A negative limit acts as zero. The result is empty but still a success, because references
    // were found before the cut, unlike the unknown name below.
    const auto zero = tools->findReferencingSymbols({"helper", "boxes.py", false, -3});
    EXPECT_TRUE(zero.success);
    EXPECT_EQ(zero.total_count, 0);
    const auto none = tools->findReferencingSymbols({"myFunction", "boxes.py", false, 50});
    EXPECT_FALSE(none.success);
    EXPECT_EQ(none.message, "No references found for 'myFunction'");
}

TEST_F(LspToolsTest, LineTextAndSignatures) {
    std::string ten;
    // The last line gets no newline, so the file has exactly ten lines and no empty eleventh.
    for (int i = 1; i <= 10; ++i) ten += "line" + std::to_string(i) + (i < 10 ? "\n" : "");
    open({{"ten.txt", ten}});
    EXPECT_EQ(tools->lineText("ten.txt", 12, 2), "line10");
    EXPECT_FALSE(tools->lineText("ten.txt", 13, 2).has_value());
    // Lines count from 1, so 0 is refused.
    EXPECT_FALSE(tools->lineText("ten.txt", 0, 0).has_value());
    EXPECT_EQ(tools->lineText("ten.txt", 1, 1), "line1\nline2");
    EXPECT_FALSE(tools->lineText("../ten.txt", 1, 0).has_value());

    // With a fence whose language tag is recognised, the signature is the trimmed text inside it;
    // otherwise it is the first line of the hover text. The tag is case-sensitive, so "```Swift"
    // is treated as plain text and returned itself.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"```swift\nfunc f() -> Int\n```\nReturns one.", "func f() -> Int"},
        {"let x: Int\nmore", "let x: Int"},
        {"```Swift\nfunc f()\n```", "```Swift"},
        {"", ""},
        {"  ```go\n  func G()  \n```", "func G()"},
    };
    for (const auto& [hover, signature] : cases)
        EXPECT_EQ(MCPLSPTools::extractTypeSignature(hover), signature) << hover;
}

TEST_F(LspToolsTest, GoplsAnswersDefinitionsTypesAndReferences) {
    open({{"go.mod", "module example.com/demo\n\ngo 1.19\n"},
          {"main.go",
           "package main\n\nimport \"fmt\"\n\n// Greet says hello.\nfunc Greet(name string) string {\n\treturn \"hello "
           "\" + name\n}\n\n"
           "func main() {\n\tfmt.Println(Greet(\"x\"))\n}\n"}});
    const auto status = tools->lspStatus();
    EXPECT_NE(std::find(status.available_languages.begin(), status.available_languages.end(), "Go"),
              status.available_languages.end());

    // Success alone would not do: the index also knows `Greet`, so the fallback can succeed while
    // gopls is still loading. Waiting for an answer without the fallback makes sure the server
    // gave it.
    const auto d = askUntil(
        [&] {
            return tools->findDefinition({"main.go", 11, 14, "Greet"});
        },
        [](const MCPDefinitionResult& r) { return r.success && !r.fallback_used; });
    ASSERT_FALSE(d.fallback_used) << d.message;
    EXPECT_EQ(d.message, "Found 1 definition(s) via LSP (Go)");
    EXPECT_EQ(d.definitions[0].file, "main.go");
    EXPECT_EQ(d.definitions[0].line, 6);
    EXPECT_EQ(d.definitions[0].column, 6);
    EXPECT_EQ(d.definitions[0].preview,
              "\n// Greet says hello.\nfunc Greet(name string) string {\n\treturn \"hello \" + name\n}");

    // Asked once, since the answer above shows that gopls has loaded the project.
    const auto t = tools->getTypeInfo({"main.go", 11, 14});
    EXPECT_EQ(t.message, "Type info retrieved via LSP");
    EXPECT_NE(t.type_signature.value_or("").find("func Greet(name string) string"), std::string::npos);
    EXPECT_EQ(t.language, "Go");

    EnhancedReferencesRequest r;
    r.symbol_name = "Greet";
    r.file = "main.go";
    r.line = 6;
    r.column = 6;
    const auto refs = askUntil([&] { return tools->enhancedFindReferences(r); },
                               [](const MCPEnhancedReferencesResult& x) { return x.lsp_used && x.total_count >= 2; });
    EXPECT_TRUE(refs.lsp_used) << refs.message;
    bool callSite = false;
    // References of another kind may name the same line, so the kind is checked too. The context
    // keeps the line's leading tab.
    for (const auto& ref : refs.references)
        if (ref.kind == "lsp" && ref.line == 11) callSite = ref.context == "\tfmt.Println(Greet(\"x\"))";
    EXPECT_TRUE(callSite);
    EXPECT_NE(refs.message.find("via LSP"), std::string::npos);

    // Go was available from the start; it is listed as connected now that gopls has answered
    // requests.
    const auto after = tools->lspStatus();
    EXPECT_NE(std::find(after.connected_languages.begin(), after.connected_languages.end(), "Go"),
              after.connected_languages.end());
}

// An installed server that fails gets the answers a missing one gets, word for word; what it said,
// and what to change where that is known, goes to the log. gopls runs on a folder without go.mod
// but refuses it with an error of its own; a pylsp that dies at start answers nothing at all.
TEST_F(LspToolsTest, AFailingServerGetsTheFixedAnswersAndTheLogItsWords) {
    struct Case {
        std::string server;
        std::vector<std::pair<std::string, std::string>> files;
        std::string file;  // a call of `helper` on line 7, column 7; `helper` is indexed elsewhere
        std::string display;
        std::vector<std::string> logged;  // each in the definition's log line
    };
    const std::string mainGo =
        "package main\n\nimport \"example.com/demo/util\"\n\nfunc main() {\n\t_ = util.Greet()\n\t_ = helper()\n}\n";
    const std::string callerPy = "import helpers\n\n\ndef main():\n    x = 1\n    y = 2\n    return helpers.helper()\n";
    const std::vector<Case> cases{
        {"gopls",
         {{"cmd/app/main.go", mainGo},
          {"cmd/app/helper.go", "package main\n\nfunc helper() int { return 1 }\n"},
          {"util/util.go", "package util\n\nfunc Greet() string { return \"x\" }\n"}},
         "cmd/app/main.go",
         "Go",
         {"gopls answered: ",
          "cmd/app/main.go is in no Go module: add a go.mod at the project root (go mod init <module path>)"}},
        {"pylsp that dies at start",
         {{"app/caller.py", callerPy}, {"app/helpers.py", "def helper():\n    return 1\n"}},
         "app/caller.py",
         "Python",
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.server);
        // The previous case's servers must be gone before their install folder is deleted and
        // `open` replaces the project they run on. `SetUp` runs once per test, so the loop has to
        // clean up for itself.
        if (manager) manager->stopAll();
        fs::remove_all(fs::path(std::getenv("HOME")) / ".velquarion");
        if (c.display == "Python") {
            // Our own install folder is looked in first: a server there that exits at once.
            const fs::path dying = fs::path(std::getenv("HOME")) / ".velquarion/lsp-servers/python/pylsp";
            fs::create_directories(dying.parent_path());
            // The unnamed stream is closed at the end of this statement, so the script is complete
            // on disk before it is made executable and started.
            std::ofstream(dying) << "#!/bin/sh\nexit 3\n";
            fs::permissions(dying, fs::perms::owner_all);
        }
        open(c.files);
        // Shows that the failures below come from a server that is present, and not from a missing
        // one.
        ASSERT_TRUE(manager->isServerInstalled(languageForFile(c.file)));

        // The log goes to stderr. Capturing spans this one call, so the words checked below belong
        // to this definition request. There is no retrying, because the fallback is the expected
        // answer.
        testing::internal::CaptureStderr();
        const auto bare = tools->findDefinition({c.file, 7, 7, std::nullopt});
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_FALSE(bare.success);
        EXPECT_TRUE(bare.fallback_used);
        EXPECT_TRUE(bare.definitions.empty());
        EXPECT_EQ(bare.message,
                  "LSP unavailable for " + c.display + " and no symbol_name provided for fallback search");
        EXPECT_NE(log.find("[MCPLSPTools] LSP definition failed, falling back: "), std::string::npos) << log;
        // The Python case lists no words, so for it the log is checked for the fallback line
        // alone.
        for (const auto& words : c.logged) EXPECT_NE(log.find(words), std::string::npos) << log;

        // With a name the index can answer: the single definition is in helper.go or helpers.py,
        // not in the file that was asked about.
        const auto named = tools->findDefinition({c.file, 7, 7, "helper"});
        ASSERT_EQ(named.definitions.size(), 1u) << named.message;
        EXPECT_NE(named.definitions[0].file.find("helper"), std::string::npos);
        EXPECT_EQ(named.message, "Found 1 definition(s) via tree-sitter (LSP unavailable for " + c.display + ")");
        EXPECT_EQ(tools->findDefinition({c.file, 7, 7, "absent_name"}).message,
                  "No definition found for 'absent_name'");

        const auto held = tools->getTypeInfo({c.file, 7, 7});
        EXPECT_TRUE(held.success);
        EXPECT_EQ(held.message, "Type info retrieved from index (LSP unavailable)");
        EXPECT_EQ(held.language, c.display);
        const auto none = tools->getTypeInfo({c.file, 40, 3});
        EXPECT_FALSE(none.success);
        EXPECT_EQ(none.message, "No type information available at " + c.file + ":40:3");
    }
}

TEST_F(LspToolsTest, PylspAnswersDefinitionsTypesAndReferences) {
    open({{"calc.py", "def add(a, b):\n    \"\"\"Add two numbers.\"\"\"\n    return a + b\n\n\ntotal = add(1, 2)\n"}});
    const auto d = askUntil(
        [&] {
            // Without a symbol name the index fallback cannot succeed, so a success has to come
            // from pylsp.
            return tools->findDefinition({"calc.py", 6, 9, std::nullopt});
        },
        [](const MCPDefinitionResult& r) { return r.success && !r.fallback_used; });
    ASSERT_TRUE(d.success) << d.message;
    EXPECT_EQ(d.message, "Found 1 definition(s) via LSP (Python)");
    EXPECT_EQ(d.definitions[0].line, 1);

    const auto t = tools->getTypeInfo({"calc.py", 6, 9});
    EXPECT_EQ(t.message, "Type info retrieved via LSP");
    // The documentation is taken from the docstring of `add`, although the position is that of the
    // call.
    EXPECT_NE(t.documentation.value_or("").find("Add two numbers."), std::string::npos);

    EnhancedReferencesRequest r;
    r.symbol_name = "add";
    r.file = "calc.py";
    r.line = 1;
    r.column = 5;
    const auto refs = tools->enhancedFindReferences(r);
    EXPECT_TRUE(refs.lsp_used) << refs.message;
    // Collects the lines pylsp itself reported, leaving out other kinds, so that the definition
    // and the call must both come from the server.
    std::set<std::int64_t> lspLines;
    for (const auto& ref : refs.references)
        if (ref.kind == "lsp") lspLines.insert(ref.line);
    EXPECT_TRUE(lspLines.count(1) && lspLines.count(6));

    // With hover info asked for, each referencing symbol carries pylsp's text.
    const auto withInfo = tools->findReferencingSymbols({"add", "calc.py", true, 50});
    ASSERT_TRUE(withInfo.success);
    bool hovered = false;
    // One symbol with hover text is enough; the others may come without it.
    for (const auto& s : withInfo.referencing_symbols) hovered = hovered || s.hover_info.has_value();
    EXPECT_TRUE(hovered);
}

}  // namespace
