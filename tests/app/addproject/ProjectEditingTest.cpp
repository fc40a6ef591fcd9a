// The actions behind the project-editing forms with the real application state and a project
// manager that answers as the test says: a refused add becomes "Add Project Failed" with its
// reason, the windows close at once, and saving exclude patterns changes only the patterns of the
// project's current record. Also the "~" form of paths.

#include <gtest/gtest.h>

#include <filesystem>

#include "../ManualLoop.h"
#include "app/addproject/ProjectEditing.h"
#include "core/system/HomeDirectory.h"
#include "support/FakeProjectManager.h"
#include "support/OffscreenQt.h"
#include "support/TestSupport.h"

namespace {

using vq::app::ProjectEditing;

// Records what it is handed and answers inside the call itself, so a test can check the outcome on
// the next line without running the loop.
class AnsweringManager final : public vqtest::FakeProjectManager {
public:
    void addProject(const vq::Project& p, std::function<void(std::optional<std::string>)> done) override {
        added.push_back(p);
        done(addError);
    }
    void saveExcludePatterns(const vq::Uuid& id, const std::vector<std::string>& patterns,
                             std::function<void(std::optional<std::string>)> done) override {
        savedId = id;
        savedPatterns = patterns;
        done(reindexError);
    }

    // An empty error means success. Both answers must be set before the action that triggers them,
    // because the callback runs at once.
    std::optional<std::string> addError;
    std::optional<std::string> reindexError;
    std::vector<vq::Project> added;
    std::optional<vq::Uuid> savedId;
    std::vector<std::string> savedPatterns;
};

class Editing : public testing::Test {
protected:
    void SetUp() override {
        vqtest::offscreenQtApp();
        // The state is created before the ProjectEditing that is built on it. The holder starts
        // empty, so a test that needs a project manager has to set one itself.
        state = std::make_unique<vq::AppState>(loop);
        folder = (dir.path() / "billing-service").string();
        std::filesystem::create_directories(folder);
        editing = std::make_unique<ProjectEditing>(
            loop, *state, holder, nullptr,
            ProjectEditing::WindowActions{[this] { ++addClosed; }, [this] { ++excludeClosed; }});
    }
    // Returns null unless the current operation state is an error. The pointer leads into the
    // state's own variant, so it should be fetched again after each change rather than kept.
    const vq::OperationState::Error* error() const {
        return std::get_if<vq::OperationState::Error>(&state->operationState().value);
    }

    // Members are destroyed in reverse order, so editing goes before the holder, the state and the
    // loop it was built with.
    vqtest::TempDir dir;
    std::string folder;
    apptest::ManualLoop loop;
    std::unique_ptr<vq::AppState> state;
    vq::app::ProjectManagerHolder holder;
    std::unique_ptr<ProjectEditing> editing;
    int addClosed = 0;
    int excludeClosed = 0;
};

TEST_F(Editing, ARefusedAddIsReportedAsAddProjectFailedWithItsReason) {
    auto manager = std::make_shared<AnsweringManager>();
    manager->addError = "A project with path " + folder + " already exists";
    holder.set(manager);
    auto model = editing->makeAddProjectWindowModel();
    model->setPath(QString::fromStdString(folder));
    model->setName("billing-service");
    // confirm() answers for the form alone: it is true although the manager refuses the project.
    // The refusal shows up only in the operation state.
    ASSERT_TRUE(model->confirm());
    EXPECT_EQ(addClosed, 1) << "the window closes without waiting for the project manager";
    ASSERT_EQ(manager->added.size(), 1u);
    EXPECT_EQ(manager->added[0].path, folder);
    ASSERT_TRUE(error());
    EXPECT_EQ(error()->title, "Add Project Failed");
    EXPECT_EQ(error()->message, *manager->addError);

    // The earlier error is cleared first; otherwise the final check could not tell a successful
    // add from a leftover failure.
    state->setOperationState(vq::OperationState{});
    manager->addError.reset();
    bool added = false;
    editing->addProject(vq::Project::create("x", folder, 3340), [&](bool ok) { added = ok; });
    EXPECT_TRUE(added);
    EXPECT_FALSE(error());
}

TEST_F(Editing, AddingBeforeTheServicesExistFailsVisibly) {
    // An optional separates a callback that never ran from one that reported false: an empty
    // optional does not equal false, so the check below also proves that the callback was called.
    std::optional<bool> added;
    editing->addProject(vq::Project::create("x", folder, 3340), [&](bool ok) { added = ok; });
    EXPECT_EQ(added, false);
    ASSERT_TRUE(error());
    EXPECT_EQ(error()->title, "Add Project Failed");
    EXPECT_EQ(error()->message, vq::app::ServicesNotReady::kMessage);
}

// The add form names the project from its folder and refuses a folder that is not an absolute one.
TEST_F(Editing, TheFormNamesTheProjectFromItsFolderAndRefusesARelativePath) {
    auto manager = std::make_shared<AnsweringManager>();
    holder.set(manager);
    auto model = editing->makeAddProjectWindowModel();
    model->setPath(QString::fromStdString(folder));
    EXPECT_EQ(model->name(), "billing-service");
    model->setPath("relative/path");
    EXPECT_FALSE(model->confirm());
    EXPECT_TRUE(manager->added.empty());
    // No name was ever typed, so it follows the path again and returns to billing-service after
    // the relative path. The saved project's name confirms this.
    model->setPath(QString::fromStdString(folder));
    ASSERT_TRUE(model->confirm());
    ASSERT_EQ(manager->added.size(), 1u);
    EXPECT_EQ(manager->added[0].name, "billing-service");
}

TEST_F(Editing, CancellingCloses) {
    auto add = editing->makeAddProjectWindowModel();
    add->cancel();
    EXPECT_EQ(addClosed, 1);
    const vq::Project p = vq::Project::create("ledger", folder, 3341);
    // The exclude editor is built from the record found by id, so the project must be in the state
    // before the editor is requested. An id without a record yields a null model.
    state->addProject(p);
    auto exclude = editing->makeExcludePatternsWindowModel(p.id);
    ASSERT_TRUE(exclude);
    exclude->cancel();
    EXPECT_EQ(excludeClosed, 1);
    EXPECT_FALSE(editing->makeExcludePatternsWindowModel(vq::Uuid::random())) << "an unknown project has no editor";
}

TEST_F(Editing, SavingPatternsHandsOnlyThePatternsAndReportsAFailedReindex) {
    auto manager = std::make_shared<AnsweringManager>();
    manager->reindexError = "Embedding server is not running";
    holder.set(manager);
    const vq::Project p = vq::Project::create("ledger", folder, 3341);
    state->addProject(p);
    auto model = editing->makeExcludePatternsWindowModel(p.id);
    model->addPreset("*.lock");
    // As with adding, the save itself succeeds and closes the window, while the failed re-index is
    // reported separately under its own title.
    ASSERT_TRUE(model->save());
    EXPECT_EQ(excludeClosed, 1);
    EXPECT_EQ(manager->savedId, p.id);
    std::vector<std::string> expected = vq::defaultExcludePatterns();
    expected.push_back("*.lock");
    EXPECT_EQ(manager->savedPatterns, expected);
    ASSERT_TRUE(error());
    EXPECT_EQ(error()->title, "Re-index Failed");
    EXPECT_EQ(error()->message, "Embedding server is not running");
}

// The editor opened on one copy of the record; meanwhile the project was renamed, moved to another
// port and its branch use recorded. Saving must keep all of that.
TEST_F(Editing, SavingPatternsKeepsWhatChangedInTheRecordMeanwhile) {
    // No manager is set in this test, so the patterns have to reach the project's record without
    // one.
    const vq::Project p = vq::Project::create("ledger", folder, 3341);
    state->addProject(p);
    auto model = editing->makeExcludePatternsWindowModel(p.id);
    model->removePattern("vendor/**");

    // This is a copy, so the new name, port and branch entry take effect only through
    // updateProject(). The open editor still holds the record as it was before them.
    vq::Project meanwhile = *state->settings().findProject(p.id);
    meanwhile.name = "ledger-renamed";
    meanwhile.port = 3352;
    meanwhile.branchLastAccessed["main"] =
        std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now());
    state->updateProject(meanwhile);

    ASSERT_TRUE(model->save());
    const auto stored = state->settings().findProject(p.id);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->name, "ledger-renamed");
    EXPECT_EQ(stored->port, 3352);
    EXPECT_EQ(stored->branchLastAccessed.count("main"), 1u);
    EXPECT_EQ(std::count(stored->excludePatterns.begin(), stored->excludePatterns.end(), "vendor/**"), 0);
    EXPECT_EQ(stored->excludePatterns.size(), 12u);
    // And on disk.
    state->flushSettings();
    // Loads a fresh copy from disk instead of asking the state in memory, which is why the
    // settings are flushed just before.
    const auto onDisk = vq::AppSettings::load().findProject(p.id);
    ASSERT_TRUE(onDisk);
    EXPECT_EQ(onDisk->name, "ledger-renamed");
    EXPECT_EQ(onDisk->excludePatterns, stored->excludePatterns);
}

TEST(HomeAbbreviation, OnlyAWholeLeadingComponentBecomesTilde) {
    struct Case {
        std::string path, home, shown;
    };
    // /home/anna shares its first letters with /home/ann but is another folder, so it stays whole.
    // A trailing slash on the home is ignored, one on the path is kept, and a home of "/" shortens
    // nothing, since otherwise every absolute path would begin with a tilde.
    const std::vector<Case> cases = {
        {"/home/ann/code/x", "/home/ann", "~/code/x"},
        {"/home/ann", "/home/ann", "~"},
        {"/home/ann/", "/home/ann", "~/"},
        {"/home/anna/x", "/home/ann", "/home/anna/x"},
        {"/home/ann/x", "/home/ann/", "~/x"},
        {"/srv/home/ann/x", "/home/ann", "/srv/home/ann/x"},
        {"/x/y", "/", "/x/y"},
        {"relative/home/ann", "/home/ann", "relative/home/ann"},
    };
    // The home is passed as an argument, so the results do not depend on the account that runs the
    // tests.
    for (const auto& c : cases) EXPECT_EQ(vq::abbreviateHome(c.path, c.home), c.shown) << c.path << " in " << c.home;
}

}  // namespace
