// The exclude-pattern presets and the editor's rules without pixels: the preset table, adding,
// removing, the common set, clearing, "Save & Re-index" enabled only when the set of patterns
// changed, and the rows the editor's lists show.

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QSignalSpy>

#include "app/addproject/ExcludePatternsModel.h"
#include "support/OffscreenQt.h"

namespace {

using vq::app::ExcludePatternEditor;
using Patterns = std::vector<std::string>;

// Replaces the default exclude list that Project::create fills in, so a test starts from exactly
// the patterns it names. The name and port are fixed because a later test checks that editing the
// patterns leaves them alone.
vq::Project projectWith(Patterns patterns) {
    vq::Project p = vq::Project::create("ledger-api", "/home/ann/code/ledger-api", 3334);
    p.excludePatterns = std::move(patterns);
    return p;
}

TEST(ExcludePresets, TheTableListsSeventeenPresetsInOrderAndMapsOnlyExactGlobs) {
    const std::vector<std::pair<std::string, std::string>> expected = {
        {".git", ".git/**"},
        {"dist", "dist/**"},
        {"build", "build/**"},
        {"coverage", "coverage/**"},
        {"node_modules", "node_modules/**"},
        {".next", ".next/**"},
        {"Minified JS", "*.min.js"},
        {"Source Maps", "*.map"},
        {"__pycache__", "__pycache__/**"},
        {".venv", ".venv/**"},
        {"*.pyc", "*.pyc"},
        {"Pods", "Pods/**"},
        {"DerivedData", "DerivedData/**"},
        {"target (Rust)", "target/**"},
        {"vendor", "vendor/**"},
        {"generated", "**/generated/**"},
        {"Lock files", "*.lock"},
    };
    // The size is asserted first, because the loop indexes both lists by the same position and
    // would run past the shorter one if they differed.
    const auto& table = vq::excludePatternPresets();
    ASSERT_EQ(table.size(), expected.size());
    for (std::size_t i = 0; i < table.size(); ++i) {
        EXPECT_EQ(table[i].displayName, expected[i].first);
        EXPECT_EQ(table[i].pattern, expected[i].second);
    }
    ASSERT_TRUE(vq::app::excludePresetForPattern("target/**"));
    EXPECT_EQ(vq::app::excludePresetForPattern("target/**")->displayName, "target (Rust)");
    EXPECT_FALSE(vq::app::excludePresetForPattern("target (Rust)"));
    EXPECT_FALSE(vq::app::excludePresetForPattern("target"));
    EXPECT_FALSE(vq::app::excludePresetForPattern("xcuserdata/**")) << "a built-in pattern without a preset";
    EXPECT_TRUE(vq::app::isBuiltInExcludePattern("xcuserdata/**"));
    EXPECT_FALSE(vq::app::isBuiltInExcludePattern("*.lock"));
    EXPECT_EQ(vq::app::patternCountText(0), "0 patterns");
    EXPECT_EQ(vq::app::patternCountText(1), "1 pattern");
    EXPECT_EQ(vq::app::patternCountText(13), "13 patterns");
}

TEST(ExcludeEditor, TheEntryFieldAddsTrimmedNewPatternsOnly) {
    // One canAdd value serves as the expected answer of both canAdd() and addPattern(), so the
    // button state and the action cannot drift apart. A refused entry leaves the field exactly as
    // typed, and an accepted one empties it.
    struct Case {
        std::string entry;
        bool canAdd;
        Patterns after;
        std::string fieldAfter;
    };
    const Patterns start = {"dist/**"};
    const std::vector<Case> cases = {
        {"  dist/**  ", false, start, "  dist/**  "},
        {"   ", false, start, "   "},
        {"", false, start, ""},
        {"\t*.log ", true, {"dist/**", "*.log"}, ""},
        {"Dist/**", true, {"dist/**", "Dist/**"}, ""},
        {"tmp/ cache/**", true, {"dist/**", "tmp/ cache/**"}, ""},
    };
    for (const auto& c : cases) {
        ExcludePatternEditor editor(projectWith(start));
        editor.setNewPattern(c.entry);
        EXPECT_EQ(editor.canAdd(), c.canAdd) << "[" << c.entry << "]";
        EXPECT_EQ(editor.addPattern(), c.canAdd);
        EXPECT_EQ(editor.patterns(), c.after) << "[" << c.entry << "]";
        EXPECT_EQ(editor.newPattern(), c.fieldAfter);
    }
}

TEST(ExcludeEditor, PresetsRemovalTheCommonSetAndClearing) {
    ExcludePatternEditor editor(projectWith({"*.log", "dist/**", "*.log"}));
    EXPECT_TRUE(editor.addPreset("target/**"));
    EXPECT_FALSE(editor.addPreset("target/**"));
    EXPECT_TRUE(editor.removePattern("*.log"));
    EXPECT_EQ(editor.patterns(), (Patterns{"dist/**", "target/**"})) << "every occurrence goes, the order stays";
    EXPECT_FALSE(editor.removePattern("not-listed/**"));
    EXPECT_EQ(editor.patterns(), (Patterns{"dist/**", "target/**"}));

    EXPECT_TRUE(editor.addCommonPresets());
    EXPECT_EQ(editor.patterns(), (Patterns{"dist/**", "target/**", ".git/**", "node_modules/**", "build/**",
                                           "coverage/**", "__pycache__/**", ".venv/**"}));
    EXPECT_TRUE(editor.setPatterns({}));
    EXPECT_TRUE(editor.addCommonPresets());
    EXPECT_EQ(editor.patterns(), (Patterns{".git/**", "node_modules/**", "dist/**", "build/**", "coverage/**",
                                           "__pycache__/**", ".venv/**"}));

    ExcludePatternEditor defaults(projectWith(vq::defaultExcludePatterns()));
    EXPECT_FALSE(defaults.addCommonPresets()) << "the built-in list holds the whole common set";
    EXPECT_EQ(defaults.patterns(), vq::defaultExcludePatterns());
}

TEST(ExcludeEditor, SaveIsOfferedOnlyWhileTheSetOfPatternsDiffers) {
    ExcludePatternEditor editor(projectWith(vq::defaultExcludePatterns()));
    EXPECT_FALSE(editor.canSave());
    // Removed and added again: the order changed, the set did not.
    editor.removePattern("dist/**");
    EXPECT_TRUE(editor.canSave());
    editor.addPreset("dist/**");
    EXPECT_NE(editor.patterns(), vq::defaultExcludePatterns());
    EXPECT_FALSE(editor.canSave());
    editor.setPatterns({});
    EXPECT_TRUE(editor.canSave()) << "clearing the built-ins too is a change";

    ExcludePatternEditor empty(projectWith({}));
    EXPECT_FALSE(empty.canSave());
    ExcludePatternEditor repeated(projectWith({"a/**", "a/**"}));
    repeated.removePattern("a/**");
    repeated.addPreset("a/**");
    EXPECT_FALSE(repeated.canSave()) << "repeats do not count";

    ExcludePatternEditor edited(projectWith({"dist/**"}));
    edited.addPreset("*.lock");
    // edited() returns a record with the new patterns and the original's id, name and port;
    // original() remains the baseline for comparison.
    const vq::Project out = edited.edited();
    EXPECT_EQ(out.excludePatterns, (Patterns{"dist/**", "*.lock"}));
    EXPECT_EQ(out.id, edited.original().id);
    EXPECT_EQ(out.name, "ledger-api");
    EXPECT_EQ(out.port, 3334);
    EXPECT_EQ(edited.original().excludePatterns, (Patterns{"dist/**"})) << "the original stays as it was";
}

TEST(ExcludeEditorModel, RowsFollowTheListOneByOneAndSaveReachesTheHostOnlyAfterAChange) {
    vqtest::offscreenQtApp();
    // Thirteen built-in patterns plus *.log make fourteen rows, so the user's own pattern is row
    // 13, the last one.
    Patterns start = vq::defaultExcludePatterns();
    start.push_back("*.log");
    std::vector<vq::Project> saved;
    int cancels = 0;
    vq::app::ExcludePatternsModel model(projectWith(start),
                                        {[&](const vq::Project& p) { saved.push_back(p); }, [&] { ++cancels; }});
    // The tester checks the item model's signals and indexes while the rows change below. In
    // Warning mode it logs a broken rule instead of aborting the run.
    QAbstractItemModelTester tester(model.patterns(), QAbstractItemModelTester::FailureReportingMode::Warning);
    auto* rows = model.patterns();
    ASSERT_EQ(rows->count(), 14);
    EXPECT_TRUE(rows->value(0, "builtIn").toBool());
    EXPECT_TRUE(rows->value(0, "divider").toBool());
    EXPECT_FALSE(rows->value(13, "builtIn").toBool());
    EXPECT_FALSE(rows->value(13, "divider").toBool()) << "no divider under the last row";
    EXPECT_EQ(model.countText(), "14 patterns");
    auto* presets = model.presets();
    ASSERT_EQ(presets->count(), 17);
    EXPECT_EQ(presets->value(0, "name").toString(), ".git");
    EXPECT_TRUE(presets->value(0, "added").toBool());
    EXPECT_FALSE(presets->value(16, "added").toBool());

    EXPECT_FALSE(model.save());
    EXPECT_TRUE(saved.empty());

    // Both spies must exist before the first edit, since they count only signals sent after their
    // creation. Edits have to arrive as single row changes, so the reset count must still be zero
    // after all of them.
    QSignalSpy removed(rows, &QAbstractItemModel::rowsRemoved);
    QSignalSpy reset(rows, &QAbstractItemModel::modelReset);
    model.removePattern("*.log");
    EXPECT_EQ(removed.count(), 1);
    EXPECT_EQ(rows->count(), 13);
    EXPECT_FALSE(rows->value(12, "divider").toBool()) << "the new last row loses its divider";
    EXPECT_TRUE(model.canSave());
    // Typing *.log back restores the fourteen starting patterns, so there is nothing to save until
    // *.lock is added.
    model.setNewPattern("*.log");
    model.addPattern();
    EXPECT_FALSE(model.canSave()) << "the same set again";
    model.addPreset("*.lock");
    EXPECT_TRUE(presets->value(16, "added").toBool());
    model.setNewPattern(" fixtures/big/** ");
    EXPECT_TRUE(model.canAdd());
    model.addPattern();
    EXPECT_TRUE(model.newPattern().isEmpty());
    EXPECT_TRUE(model.canSave());
    EXPECT_EQ(reset.count(), 0);

    EXPECT_TRUE(model.save());
    ASSERT_EQ(saved.size(), 1u);
    // The saved list keeps the order of the edits: the thirteen defaults, then the re-added *.log,
    // the preset, and the typed glob without its outer spaces, sixteen in all.
    Patterns expected = vq::defaultExcludePatterns();
    expected.push_back("*.log");
    expected.push_back("*.lock");
    expected.push_back("fixtures/big/**");
    EXPECT_EQ(saved[0].excludePatterns, expected);

    model.clearAll();
    EXPECT_TRUE(model.empty());
    EXPECT_EQ(model.countText(), "0 patterns");
    EXPECT_FALSE(presets->value(0, "added").toBool()) << "a cleared preset can be pressed again";
    model.cancel();
    EXPECT_EQ(cancels, 1);
}

}  // namespace
