// The file scan with its two layers of exclusion, the glob rules, and the change-list filters.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "analysis/LanguageRegistry.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
using vq::LanguageRegistry;
using vq::ProgrammingLanguage;

namespace {

// Checks which files LanguageRegistry picks from a project and how it tells their language. A scan
// walks the folder tree and applies excluded names, glob patterns and the rule on hidden entries;
// a filter gets paths that are already known and drops those that are missing, of the wrong type
// or matched by a glob. The tests create small trees and compare paths relative to the root. This
// helper sorts them, so tests that pin the order build their list themselves.
std::vector<std::string> relative(const std::vector<fs::path>& files, const fs::path& root) {
    std::vector<std::string> out;
    for (const auto& f : files) out.push_back(LanguageRegistry::relativePath(f.string(), root.string()));
    std::sort(out.begin(), out.end());
    return out;
}

// Exclude patterns of the kind a project carries by default.
const std::vector<std::string> kDefaults{"node_modules/**", ".git/**",        "build/**",       "dist/**", "*.min.js",
                                         "*.map",           ".build/**",      "DerivedData/**", "Pods/**", "*.lock",
                                         "target/**",       "__pycache__/**", ".venv/**"};

}  // namespace

TEST(LanguageRegistry, ExtensionMapHasSixteenKeys) {
    const auto& map = LanguageRegistry::shared().extensionMap();
    EXPECT_EQ(map.size(), 16u);
    struct Row {
        std::string file;
        ProgrammingLanguage language;
    };
    // The first sixteen rows use each mapped extension once, which together with the size check
    // leaves no room for an unlisted key. Case is ignored, as "view.TSX" shows, and only the last
    // extension counts, so "archive.tar.gz" is judged by "gz". ".eslintrc" gives no language,
    // while ".eslintrc.js" does.
    const std::vector<Row> rows{
        {"a.js", ProgrammingLanguage::javascript},
        {"a.mjs", ProgrammingLanguage::javascript},
        {"a.cjs", ProgrammingLanguage::javascript},
        {"a.jsx", ProgrammingLanguage::javascript},
        {"Main.TS", ProgrammingLanguage::typescript},
        {"view.TSX", ProgrammingLanguage::typescript},
        {"a.mts", ProgrammingLanguage::typescript},
        {"a.cts", ProgrammingLanguage::typescript},
        {"a.py", ProgrammingLanguage::python},
        {"a.pyi", ProgrammingLanguage::python},
        {"a.pyw", ProgrammingLanguage::python},
        {"a.swift", ProgrammingLanguage::swift},
        {"a.go", ProgrammingLanguage::go},
        {"a.rs", ProgrammingLanguage::rust},
        {"a.kt", ProgrammingLanguage::kotlin},
        {"a.kts", ProgrammingLanguage::kotlin},
        {"Makefile", ProgrammingLanguage::unknown},
        {"a.json", ProgrammingLanguage::unknown},
        {"archive.tar.gz", ProgrammingLanguage::unknown},
        {".eslintrc", ProgrammingLanguage::unknown},
        {".eslintrc.js", ProgrammingLanguage::javascript},
    };
    for (const auto& r : rows) EXPECT_EQ(LanguageRegistry::shared().detectLanguage(r.file), r.language) << r.file;
}

// A single star becomes "[^/]*" and a question mark "[^/]", so neither crosses a slash, while a
// double star becomes ".*" and does. Other characters with a meaning in a regex are escaped, and
// the anchors make the pattern cover the whole path.
TEST(LanguageRegistry, GlobToRegex) {
    const std::vector<std::pair<std::string, std::string>> rows{
        {"node_modules/**", "^node_modules/.*$"},
        {".git/**", "^\\.git/.*$"},
        {"*.min.js", "^[^/]*\\.min\\.js$"},
        {"*.map", "^[^/]*\\.map$"},
        {"**/*.min.js", "^.*[^/]*\\.min\\.js$"},
        {"a?c", "^a[^/]c$"},
        {"x*", "^x[^/]*$"},
        {"[a](b){c}^$+|\\", "^\\[a\\]\\(b\\)\\{c\\}\\^\\$\\+\\|\\\\$"},
        {"**", "^.*$"},
    };
    for (const auto& [glob, regex] : rows) EXPECT_EQ(LanguageRegistry::globToRegex(glob), regex) << glob;
}

TEST(LanguageRegistry, GlobMatching) {
    struct Row {
        std::string glob;
        std::string path;
        bool excluded;
    };
    const std::vector<Row> rows{
        // The folder itself has no trailing slash, so only what lies below it matches.
        {"node_modules/**", "node_modules", false},
        {"node_modules/**", "node_modules/x/y.js", true},
        {"*.min.js", "app.min.js", true},
        {"*.min.js", "lib/app.min.js", false},
        {"**/*.min.js", "lib/app.min.js", true},
        {"**/*.min.js", "app.min.js", true},
        {"**/generated/**", "src/generated/a.ts", true},
        {"**/generated/**", "src/pregenerated/a.ts", true},
        {"**/generated/**", "src/generated", false},
        {"src/[old]/*.ts", "src/[old]/a.ts", true},
        {"src/[old]/*.ts", "src/o/a.ts", false},
        {"(x).ts", "(x).ts", true},
        {"{a,b}.ts", "a.ts", false},
        {"{a,b}.ts", "{a,b}.ts", true},
        {"?.ts", "a.ts", true},
        {"?.ts", "ab.ts", false},
        {"Docs/**", "docs/a.md", false},
        {"*.ts", "ä.ts", true},
        {"?.ts", "ä.ts", true},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(vq::ExcludeGlobs({r.glob}).excludes(r.path), r.excluded) << r.glob << " vs " << r.path;
    }
}

// Every row scans the same tree with another mix of names and globs, so a path that is missing
// from one row and present in another shows which layer removed it.
TEST(LanguageRegistry, ScanAppliesNamesGlobsHiddenEntriesAndLinks) {
    vqtest::TempDir dir;
    for (const char* f : {"src/main.ts",
                          "src/view.TSX",
                          "src/util.py",
                          "src/build/gen.ts",
                          "src/deep/a/b/c.go",
                          "node_modules/pkg/index.js",
                          "lib/app.min.js",
                          "app.min.js",
                          "target",
                          "dist",
                          "vendor/build",
                          "README.md",
                          "config.json",
                          "Makefile",
                          ".eslintrc.js",
                          ".hidden/x.ts",
                          "pregenerated/g.rs",
                          "generated/g.kt",
                          "tools/run.kts",
                          "venv/lib.py",
                          "Pods/a.swift",
                          "ok/a.swift"}) {
        dir.write(f, "x");
    }
    // Neither link turns up in any expected list. The scan skips linked folders and linked files
    // inside the project, so src/main.ts is reported once and a link cannot lead it round in
    // circles.
    fs::create_symlink(dir / "src", dir / "linked");
    fs::create_symlink(dir / "src/main.ts", dir / "alias.ts");

    struct Row {
        std::string label;
        // Unset means the registry's own set of excluded names; an empty set means that no name is
        // excluded.
        std::optional<std::set<std::string>> names;
        std::vector<std::string> globs;
        std::vector<std::string> expected;
    };
    const std::vector<Row> rows{
        {"default names, default globs",
         std::nullopt,
         kDefaults,
         {"generated/g.kt", "lib/app.min.js", "ok/a.swift", "pregenerated/g.rs", "src/deep/a/b/c.go", "src/main.ts",
          "src/util.py", "src/view.TSX", "tools/run.kts"}},
        {"a glob that reaches into folders",
         std::nullopt,
         {"**/*.min.js", "**/generated/**"},
         {"ok/a.swift", "src/deep/a/b/c.go", "src/main.ts", "src/util.py", "src/view.TSX", "tools/run.kts"}},
        {"a glob on a folder prunes it",
         std::nullopt,
         {"src/deep"},
         {"app.min.js", "generated/g.kt", "lib/app.min.js", "ok/a.swift", "pregenerated/g.rs", "src/main.ts",
          "src/util.py", "src/view.TSX", "tools/run.kts"}},
        {"an empty name set disables name exclusion, not hidden entries",
         std::set<std::string>{},
         {},
         {"Pods/a.swift", "app.min.js", "generated/g.kt", "lib/app.min.js", "node_modules/pkg/index.js", "ok/a.swift",
          "pregenerated/g.rs", "src/build/gen.ts", "src/deep/a/b/c.go", "src/main.ts", "src/util.py", "src/view.TSX",
          "tools/run.kts", "venv/lib.py"}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.label);
        EXPECT_EQ(relative(LanguageRegistry::shared().scanProjectFiles(dir.path(), r.names, r.globs), dir.path()),
                  r.expected);
    }
}

// Files are created in another order than the one expected, so the result cannot simply follow
// creation order.
TEST(LanguageRegistry, ScanVisitsParentsBeforeTheirContents) {
    vqtest::TempDir dir;
    dir.write("b/inner/z.ts", "x");
    dir.write("a.ts", "x");
    dir.write("b/y.ts", "x");
    const auto files = LanguageRegistry::shared().scanProjectFiles(dir.path(), std::nullopt, {});
    // Filled by hand because relative() would sort the paths and hide the order under test.
    std::vector<std::string> rel;
    for (const auto& f : files) rel.push_back(LanguageRegistry::relativePath(f.string(), dir.path().string()));
    // Depth-first: everything of b/inner comes right after it is entered, within b.
    EXPECT_EQ(rel, (std::vector<std::string>{"a.ts", "b/inner/z.ts", "b/y.ts"}));
    // The scan returns full paths that begin with the folder it was given.
    EXPECT_EQ(files[0], dir.path() / "a.ts");
}

TEST(LanguageRegistry, ScanOfAMissingOrUnreadableFolderIsEmpty) {
    vqtest::TempDir dir;
    // A folder that does not exist gives an empty list, not an error.
    EXPECT_TRUE(LanguageRegistry::shared().scanProjectFiles(dir / "missing", std::nullopt, {}).empty());
    dir.write("open/a.ts", "x");
    dir.write("closed/b.ts", "x");
    ::chmod((dir / "closed").c_str(), 0);
    // The closed folder cannot be listed now, and the scan must pass over it and still return the
    // rest. Its mode is put back right after, before a skip or a failed check, so that the folder
    // can be cleaned up.
    const auto files = LanguageRegistry::shared().scanProjectFiles(dir.path(), std::nullopt, {});
    ::chmod((dir / "closed").c_str(), 0755);
    // Permission bits do not hold root back, so b.ts would be found and the expectation below
    // would fail.
    if (::geteuid() == 0) GTEST_SKIP() << "root reads every folder";
    EXPECT_EQ(relative(files, dir.path()), (std::vector<std::string>{"open/a.ts"}));
}

// Links inside a project are skipped, but a project folder that is itself a link is followed. The
// result keeps the path as given, through "project", and does not resolve it to "real".
TEST(LanguageRegistry, ScanThroughALinkedProjectFolder) {
    vqtest::TempDir dir;
    dir.write("real/a.go", "x");
    fs::create_symlink(dir / "real", dir / "project");
    const auto files = LanguageRegistry::shared().scanProjectFiles(dir / "project", std::nullopt, {});
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0], dir / "project/a.go");
}

TEST(LanguageRegistry, FilterIndexableFiles) {
    vqtest::TempDir dir;
    const auto root = dir.path();
    for (const char* f :
         {"src/a.ts", "app.min.js", "lib/app.min.js", "node_modules/x/i.js", ".eslintrc.js", "notes.md"}) {
        dir.write(f, "x");
    }
    // deleted.ts is never written, as in a change list that names a file since removed. The other
    // entries exist.
    const std::vector<fs::path> input{root / "src/a.ts",       root / "deleted.ts",          root / "app.min.js",
                                      root / "lib/app.min.js", root / "node_modules/x/i.js", root / ".eslintrc.js",
                                      root / "notes.md"};
    struct Row {
        std::string label;
        // The base for the paths the globs see. Without it there is nothing to make them relative
        // to.
        std::optional<std::string> projectPath;
        std::vector<std::string> globs;
        std::vector<std::string> expected;
    };
    const std::vector<Row> rows{
        // Excluded names are not consulted, hidden files pass, deleted files and documents drop out.
        {"globs relative to the project",
         root.string(),
         {"*.min.js"},
         {"src/a.ts", "lib/app.min.js", "node_modules/x/i.js", ".eslintrc.js"}},
        {"no project path applies no glob",
         std::nullopt,
         {"*.min.js"},
         {"src/a.ts", "app.min.js", "lib/app.min.js", "node_modules/x/i.js", ".eslintrc.js"}},
        {"a trailing slash on the project path",
         root.string() + "/",
         {"node_modules/**"},
         {"src/a.ts", "app.min.js", "lib/app.min.js", ".eslintrc.js"}},
        {"a path outside the project is matched by its name",
         "/elsewhere",
         {"a.ts"},
         {"app.min.js", "lib/app.min.js", "node_modules/x/i.js", ".eslintrc.js"}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.label);
        // Left unsorted, so the comparison also shows that the filter keeps the order of its
        // input.
        std::vector<std::string> got;
        for (const auto& f : LanguageRegistry::shared().filterIndexableFiles(input, r.projectPath, r.globs)) {
            // Always made relative to the real root, not to the row's project path, so that the
            // rows can share one form of expected path.
            got.push_back(LanguageRegistry::relativePath(f.string(), root.string()));
        }
        EXPECT_EQ(got, r.expected);
    }
}

// The document scan follows the same exclusions as the source scan: build/out.md falls to the
// excluded name and .hidden.md to the rule on hidden entries. Extensions are matched without
// regard to case, as docs/a.PDF shows.
TEST(LanguageRegistry, DocumentScanAndFilter) {
    vqtest::TempDir dir;
    for (const char* f : {"README.md", "docs/guide.markdown", "docs/a.PDF", "notes.txt", "data.csv", "x.log", "t.text",
                          "spec.docx", "build/out.md", "code.ts", ".hidden.md"}) {
        dir.write(f, "x");
    }
    EXPECT_EQ(relative(LanguageRegistry::shared().scanDocumentFiles(dir.path(), std::nullopt, {"*.log"}), dir.path()),
              (std::vector<std::string>{"README.md", "data.csv", "docs/a.PDF", "docs/guide.markdown", "notes.txt",
                                        "spec.docx", "t.text"}));
    // The filter takes neither names nor globs. A path stays if the file exists and has a document
    // extension, so the two files that the scan left out are kept here, while gone.md and code.ts
    // drop out.
    const auto kept = LanguageRegistry::shared().filterDocumentFiles(
        {dir / "README.md", dir / "gone.md", dir / "code.ts", dir / ".hidden.md", dir / "build/out.md"});
    // Sorting is by byte value, which puts the dot before capitals and capitals before small
    // letters.
    EXPECT_EQ(relative(kept, dir.path()), (std::vector<std::string>{".hidden.md", "README.md", "build/out.md"}));
}
