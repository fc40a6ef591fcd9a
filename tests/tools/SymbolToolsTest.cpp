// Symbol editing against a project indexed by the real parser: name-path lookup, body
// replacement, insertion (above a symbol's doc comment and attributes, in every language), range
// checks, the textual rename, file modes kept by each edit and the re-index after each edit.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "IndexedProject.h"
#include "tools/SymbolEditing.h"
#include "tools/ToolErrors.h"

using namespace vq;

namespace {

const char* kShapes =
    "class Outer:\n"
    "    def inner(self):\n"
    "        return 1\n"
    "\n"
    "    def count(self):\n"
    "        return self.inner()\n"
    "\n"
    "\n"
    "def inner():\n"
    "    return 2\n"
    "\n"
    "\n"
    "def helper():\n"
    "    return inner()\n";

// Holds the word count twice, in the definition and in the call. countTotal and recount only
// contain it, so a rename that matched parts of words would change them too.
const char* kCounter =
    "def count():\n"
    "    return 0\n"
    "\n"
    "x = count()\n"
    "countTotal = 1\n"
    "recount = 2\n";

// Refers to count twice, in the import and in the call. The module name counter starts with the
// same letters and has to survive a rename of count.
const char* kUse =
    "from counter import count\n"
    "\n"
    "def use():\n"
    "    return count()\n";

struct SymbolEditingTest : testing::Test {
    // gtest builds a new fixture for each TEST_F, so the edits of one test don't reach the next.
    // The member stands before editing because members are initialised in declaration order and
    // editing takes its path and indexer from it.
    toolstest::IndexedProject project{{{"src/shapes.py", kShapes}, {"src/counter.py", kCounter}, {"src/use.py", kUse}}};
    MCPSymbolEditing editing{project.path(), project.indexer};

    // Turns a thrown error into its text, so that one EXPECT_EQ checks both that the call failed
    // and what it said. A call that succeeds gives "(no error)", which differs from the expected
    // messages.
    std::string errorOf(const std::function<void()>& f) {
        try {
            f();
        } catch (const std::exception& e) {
            return e.what();
        }
        return "(no error)";
    }
};

TEST_F(SymbolEditingTest, NamePaths) {
    struct Case {
        std::string namePath;
        int line;  // 0: nothing found
    };
    const std::vector<Case> cases{
        {"Outer/inner", 2}, {"inner", 2},  {"/inner", 2},         {"Outer/count", 5},   {"helper", 13},
        {"Other/inner", 0}, {"A//B/C", 0}, {"/x/Outer/inner", 0}, {"/Outer/inner/", 2}, {"", 0},
    };
    for (const auto& c : cases) {
        const auto found = editing.findSymbol(c.namePath, "src/shapes.py");
        if (c.line == 0) {
            EXPECT_TRUE(found.empty()) << c.namePath;
        } else {
            // The assertion has to stop the test here, because front() on an empty vector is
            // undefined behaviour.
            ASSERT_FALSE(found.empty()) << c.namePath;
            EXPECT_EQ(found.front().startLine, c.line) << c.namePath;
        }
    }
    // The file is looked up by the relative path it was indexed under. Another spelling of that
    // path finds no symbol, and an edit then reports the symbol as missing, with the path as the
    // caller gave it.
    EXPECT_TRUE(editing.findSymbol("inner", "./src/shapes.py").empty());
    EXPECT_EQ(errorOf([&] {
                  editing.replaceSymbolBody({"inner", "../project/src/shapes.py", "x"});
              }),
              "Symbol 'inner' not found in ../project/src/shapes.py");
}

TEST_F(SymbolEditingTest, ReplaceAndInsertThenReindex) {
    // The new body has no final newline, while the file is expected to end in one: the edit works
    // on whole lines and keeps the file's last line break.
    auto r = editing.replaceSymbolBody({"helper", "src/shapes.py", "def helper2():\n    return 3"});
    EXPECT_EQ(r.message, "Symbol 'helper' replaced successfully");
    // The offset is taken from the original text, which works because what precedes helper is
    // unchanged. Comparing through to the end also shows that nothing of the old body is left
    // behind.
    EXPECT_EQ(project.read("src/shapes.py").substr(std::string(kShapes).find("def helper")),
              "def helper2():\n    return 3\n");
    // The edit was re-indexed: the new name is now a symbol of the file.
    ASSERT_NE(project.symbol("src/shapes.py", "helper2"), nullptr);
    EXPECT_EQ(project.symbol("src/shapes.py", "helper"), nullptr);

    auto after = editing.insertAfterSymbol({"Outer/count", "src/shapes.py", "    def more(self):\n        pass"});
    EXPECT_EQ(after.inserted_at_line, 7);
    EXPECT_EQ(after.message, "Content inserted after 'count'");
    // Here the inserted text itself takes the reported line, and the blank line comes after it,
    // between the comment and the class.
    auto before = editing.insertBeforeSymbol({"Outer", "src/shapes.py", "# shapes"});
    EXPECT_EQ(before.inserted_at_line, 1);
    EXPECT_EQ(before.message, "Content inserted before 'Outer'");
    const std::string text = project.read("src/shapes.py");
    // rfind with position 0 can match only at the start of the text, so this is a prefix check.
    EXPECT_EQ(text.rfind("# shapes\n\nclass Outer:\n", 0), 0u);
    EXPECT_NE(text.find("        return self.inner()\n\n    def more(self):\n        pass\n"), std::string::npos);
}

TEST_F(SymbolEditingTest, EmptyBodyAndLastLine) {
    editing.replaceSymbolBody({"helper", "src/shapes.py", ""});
    const std::string text = project.read("src/shapes.py");
    EXPECT_EQ(text.substr(text.size() - 3), "\n\n\n");  // one empty line where the symbol was, final "\n" kept
}

TEST_F(SymbolEditingTest, OutOfRangeSymbolsAreRefusedAndTheFileKept) {
    project.write("src/shapes.py", "class Outer:\n");  // shorter than the index knows
    EXPECT_EQ(errorOf([&] {
                  editing.replaceSymbolBody({"helper", "src/shapes.py", "x"});
              }),
              "Invalid location for symbol 'helper'");
    EXPECT_EQ(errorOf([&] {
                  editing.insertAfterSymbol({"helper", "src/shapes.py", "x"});
              }),
              "Invalid location for symbol 'helper'");
    // The refusal comes before any write, so the short file is left exactly as it was.
    EXPECT_EQ(project.read("src/shapes.py"), "class Outer:\n");
    std::filesystem::remove(project.folder / "src/shapes.py");
    // The symbol is still found in the index, so the failure is about the file and not about the
    // symbol.
    EXPECT_EQ(errorOf([&] {
                  editing.replaceSymbolBody({"helper", "src/shapes.py", "x"});
              }),
              "File not found: src/shapes.py");
}

TEST_F(SymbolEditingTest, RenameWholeWordsAcrossReferringFiles) {
    const auto r = editing.renameSymbol({"count", "src/counter.py", "total"});
    EXPECT_EQ(r.old_name, "count");
    EXPECT_EQ(project.read("src/counter.py"),
              "def total():\n    return 0\n\nx = total()\ncountTotal = 1\nrecount = 2\n");
    EXPECT_EQ(project.read("src/use.py"), "from counter import total\n\ndef use():\n    return total()\n");
    // Membership is checked instead of the full list, since the order isn't part of the contract
    // and shapes.py, with its own method count, may be listed as well.
    std::set<std::string> modified(r.files_modified.begin(), r.files_modified.end());
    EXPECT_TRUE(modified.count("src/counter.py"));
    EXPECT_TRUE(modified.count("src/use.py"));
    // Two whole words in counter.py and two in use.py make 4. The method name in shapes.py can add
    // to that, hence a lower bound.
    EXPECT_GE(r.occurrences_replaced, 4);
    EXPECT_EQ(r.message, "Renamed 'count' to 'total' in " + std::to_string(r.files_modified.size()) + " file(s)");
}

TEST_F(SymbolEditingTest, RenameRefusalsAndNoOps) {
    // The loop variable is a std::string so that the expected message can be joined with +. "$x"
    // is refused because the symbol's file is Python; the identifier test below accepts a dollar
    // sign for scripts.
    for (const std::string bad : {"1abc", "a-b", "", "$x"})
        EXPECT_EQ(errorOf([&] {
                      editing.renameSymbol({"count", "src/counter.py", bad});
                  }),
                  "Invalid identifier: '" + bad + "'");
    EXPECT_EQ(project.read("src/counter.py"), kCounter);
    // Renaming to the same name still counts the matches, but no text changes, so no file is
    // reported as modified.
    const auto same = editing.renameSymbol({"count", "src/counter.py", "count"});
    EXPECT_TRUE(same.files_modified.empty());
    EXPECT_GE(same.occurrences_replaced, 2);
    EXPECT_EQ(same.message, "Renamed 'count' to 'count' in 0 file(s)");
    // The symbol's own file gone: the referring files are still renamed (textually: the method
    // of the same name in shapes.py too).
    std::filesystem::remove(project.folder / "src/counter.py");
    const auto r = editing.renameSymbol({"count", "src/counter.py", "tally"});
    const std::set<std::string> modified(r.files_modified.begin(), r.files_modified.end());
    // The comparison is exact: the deleted file must not be listed, and the next check makes sure
    // that the rename did not create it again.
    EXPECT_EQ(modified, (std::set<std::string>{"src/use.py", "src/shapes.py"}));
    EXPECT_FALSE(std::filesystem::exists(project.folder / "src/counter.py"));
}

TEST_F(SymbolEditingTest, FailingReindexDoesNotChangeTheAnswer) {
    // Makes the embedding step fail, and with it the re-index that follows the write. The file on
    // disk has already changed by then, so the edit still has to report success.
    project.embedding->fail = true;
    const auto r = editing.replaceSymbolBody({"helper", "src/shapes.py", "def helper():\n    return 4"});
    EXPECT_TRUE(r.success);
    EXPECT_NE(project.read("src/shapes.py").find("return 4"), std::string::npos);
}

TEST_F(SymbolEditingTest, EditsKeepEachFilesModeAndOwner) {
    const auto at = [&](const std::string& rel) { return (project.folder / rel).string(); };
    // Giving a file to another user normally takes root, so the ownership part runs only then,
    // while the mode checks run for every user.
    const bool root = ::geteuid() == 0;
    if (root) {
        ASSERT_EQ(::chown(at("src/use.py").c_str(), 65534, 65534), 0);
    }
    // Three different modes, so that a mode copied from the wrong file shows up. 0664 also has the
    // group write bit, which a common umask of 022 would strip from a newly created file.
    ASSERT_EQ(::chmod(at("src/shapes.py").c_str(), 0750), 0);
    ASSERT_EQ(::chmod(at("src/counter.py").c_str(), 0600), 0);
    ASSERT_EQ(::chmod(at("src/use.py").c_str(), 0664), 0);
    const auto modeOf = [&](const std::string& rel) {
        struct stat st {};
        // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and cannot
        // be used in a function that returns one.
        EXPECT_EQ(::stat(at(rel).c_str(), &st), 0) << rel;
        // The mask drops the file type bits and keeps the permissions together with the setuid,
        // setgid and sticky bits.
        return st.st_mode & 07777;
    };
    struct Case {
        std::string label;
        std::function<void()> edit;
    };
    // The order matters: the edits run one after another on the same project, each on the text
    // left by the one before. The rename comes last and reaches all three files.
    const std::vector<Case> cases{
        {"replace",
         [&] {
             editing.replaceSymbolBody({"helper", "src/shapes.py", "def helper():\n    return 5"});
         }},
        {"insert after",
         [&] {
             editing.insertAfterSymbol({"Outer/count", "src/shapes.py", "    def more(self):\n        pass"});
         }},
        {"insert before",
         [&] {
             editing.insertBeforeSymbol({"Outer", "src/shapes.py", "# shapes"});
         }},
        {"rename",
         [&] {
             editing.renameSymbol({"count", "src/counter.py", "total"});
         }},
    };
    for (const auto& c : cases) {
        c.edit();
        EXPECT_EQ(modeOf("src/shapes.py"), 0750u) << c.label;
        EXPECT_EQ(modeOf("src/counter.py"), 0600u) << c.label;
        EXPECT_EQ(modeOf("src/use.py"), 0664u) << c.label;
    }
    // Shows that the rename really rewrote use.py; otherwise the owner check below would pass on
    // an untouched file.
    EXPECT_EQ(project.read("src/use.py"), "from counter import total\n\ndef use():\n    return total()\n");
    struct stat st {};
    ASSERT_EQ(::stat(at("src/use.py").c_str(), &st), 0);
    if (root) {
        EXPECT_EQ(st.st_uid, 65534u);
        EXPECT_EQ(st.st_gid, 65534u);
    }
}

// Text inserted before a symbol goes above its doc comment, decorators, attributes and
// annotations, in every language the parser reads; a comment set apart by a blank line, a
// trailing comment of the line before and a module's own documentation stay where they are.
struct LeadingBlockCase {
    std::string file;
    std::string text;
    std::string namePath;
    // Carries the symbol's own indentation, because the expected text takes it exactly as written.
    std::string body;
    int insertedAt;  // the line the inserted text starts on
};

const std::vector<LeadingBlockCase> kLeadingBlockCases{
    {"go/greet.go",
     "package greet\n\nimport \"fmt\"\n\n// Greet says hello.\n// It prints one line.\nfunc Greet() "
     "{\n\tfmt.Println(\"hi\")\n}\n",
     "Greet", "// Inserted.", 5},
    {"go/apart.go", "package greet\n\n// A note about the file.\n\nfunc Apart() {}\n", "Apart", "// Inserted.", 5},
    {"go/types.go", "package greet\n\n/* Shape is\n   a shape. */\ntype Shape struct {\n\tSides int\n}\n", "Shape",
     "// Inserted.", 3},
    {"py/answer.py",
     "import functools\nx = 1  # the line before\n# Cached.\n@functools.cache\ndef answer():\n    return 42\n",
     "answer", "# Inserted.", 3},
    {"py/box.py",
     "class Box:\n    size = 1\n\n    # The volume.\n    @property\n    def volume(self):\n        return self.size ** "
     "3\n",
     "Box/volume", "    # Inserted.", 4},
    {"ts/service.ts",
     "/**\n * A service.\n */\n@Injectable()\nexport class Service {\n  // Starts it.\n  @Log()\n  start(): void "
     "{}\n}\n",
     "Service", "// Inserted.", 1},
    {"ts/method.ts", "export class Runner {\n  value = 1;\n  /** Runs it. */\n  @Log()\n  run(): void {}\n}\n",
     "Runner/run", "  // Inserted.", 3},
    {"js/add.js", "const a = 1;\n/**\n * Adds.\n */\nfunction add(x, y) {\n  return x + y;\n}\n", "add", "// Inserted.",
     2},
    {"rs/point.rs",
     "use std::fmt;\n\n/// A point.\n#[derive(Debug, Clone)]\n#[cfg_attr(test, derive(PartialEq))]\npub struct Point "
     "{\n    x: i32,\n}\n",
     "Point", "// Inserted.", 3},
    {"rs/main.rs", "//! The crate's own documentation.\nfn main() {}\n", "main", "// Inserted.", 2},
    {"swift/Shape.swift",
     "import Foundation\n\n/// A shape.\n/// Drawn on screen.\n@available(macOS 10.15, *)\npublic struct Shape {\n    "
     "let sides: Int\n}\n",
     "Shape", "// Inserted.", 3},
    {"kt/Repo.kt",
     "package app\n\n/**\n * Loads things.\n */\n@Suppress(\"unused\")\nclass Repo {\n    // Finds one.\n    "
     "@Deprecated(\"old\")\n    fun find(): Int = 1\n}\n",
     "Repo", "// Inserted.", 3},
    {"kt/Finder.kt",
     "class Finder {\n    val n = 1\n    // Finds one.\n    @Deprecated(\"old\")\n    fun find(): Int = 1\n}\n",
     "Finder/find", "    // Inserted.", 3},
};

std::vector<std::pair<std::string, std::string>> leadingBlockFiles() {
    std::vector<std::pair<std::string, std::string>> files;
    for (const auto& c : kLeadingBlockCases) files.emplace_back(c.file, c.text);
    return files;
}

TEST(InsertBeforeSymbol, GoesAboveTheSymbolsDocCommentAndAttributesInEveryLanguage) {
    // One project indexes all the files. Each case edits a file of its own, so an earlier
    // insertion cannot move the lines of a later case.
    toolstest::IndexedProject project(leadingBlockFiles());
    MCPSymbolEditing editing(project.path(), project.indexer);
    for (const auto& c : kLeadingBlockCases) {
        std::vector<std::string> lines;
        // The bound is <= so that a text ending in a newline yields a last empty element: "a\n"
        // becomes "a" and "". Joining the lines again then restores the final newline.
        for (std::size_t from = 0; from <= c.text.size();) {
            const auto nl = std::min(c.text.find('\n', from), c.text.size());
            lines.push_back(c.text.substr(from, nl - from));
            from = nl + 1;
        }
        // The inserted text and a blank line between it and what it was put before.
        lines.insert(lines.begin() + (c.insertedAt - 1), {c.body, ""});
        std::string expected;
        for (std::size_t i = 0; i < lines.size(); ++i) expected += (i ? "\n" : "") + lines[i];
        // An exception is recorded with the file name and the loop goes on, so one failing
        // language does not hide the others.
        try {
            const auto r = editing.insertBeforeSymbol({c.namePath, c.file, c.body});
            EXPECT_EQ(r.inserted_at_line, c.insertedAt) << c.file;
        } catch (const std::exception& e) {
            ADD_FAILURE() << c.file << ": " << e.what();
        }
        EXPECT_EQ(project.read(c.file), expected) << c.file;
    }
}

TEST(Identifiers, UnicodeLettersAndDollarForScripts) {
    struct Case {
        std::string name;
        ProgrammingLanguage language;
        bool valid;
    };
    // A digit is accepted anywhere but first, including digits outside ASCII. The dollar sign
    // depends on the language: "$el" passes for JavaScript and fails for Python.
    const std::vector<Case> cases{
        {"_x1", ProgrammingLanguage::python, true},
        {"größe", ProgrammingLanguage::python, true},
        {"名前", ProgrammingLanguage::go, true},
        {"x\xd9\xa3", ProgrammingLanguage::python, true},  // Arabic-Indic three
        {"9x", ProgrammingLanguage::python, false},
        {"a b", ProgrammingLanguage::python, false},
        {"$el", ProgrammingLanguage::javascript, true},
        {"a$", ProgrammingLanguage::typescript, true},
        {"$el", ProgrammingLanguage::python, false},
        {"", ProgrammingLanguage::javascript, false},
    };
    for (const auto& c : cases) EXPECT_EQ(MCPSymbolEditing::isValidIdentifier(c.name, c.language), c.valid) << c.name;
}

}  // namespace
