// The add-project form's rules without pixels: the suggested port, the validation messages in
// their order, the Project it builds, the name taken from a chosen folder, and the model the two
// forms read (notifications, the folder picker, the host's add and cancel).

#include <gtest/gtest.h>

#include <QSignalSpy>

#include <filesystem>
#include <fstream>
#include <set>
#include <tuple>

#include "app/addproject/AddProjectModel.h"
#include "support/OffscreenQt.h"
#include "support/TestSupport.h"

namespace {

using vq::AppSettings;
using vq::Project;
using vq::app::AddProjectForm;

Project registered(const std::string& name, const std::string& path, int port, bool enabled = true) {
    Project p = Project::create(name, path, port);
    p.isEnabled = enabled;
    return p;
}

// Every port of the project range held by an enabled project.
AppSettings fullSettings() {
    AppSettings s;
    for (int port = 3333; port <= 3382; ++port)
        s.projects.push_back(registered("p" + std::to_string(port), "/srv/p" + std::to_string(port), port));
    return s;
}

class AddForm : public testing::Test {
protected:
    vqtest::TempDir dir;
    std::string folder() const { return (dir.path() / "ledger-api").string(); }
    void SetUp() override { std::filesystem::create_directories(dir.path() / "ledger-api"); }
};

TEST_F(AddForm, AnEmptyPathSaysNothingSuggestsNoPortAndRefusesToConfirm) {
    AddProjectForm form({});
    form.setName("ledger-api");
    EXPECT_FALSE(form.suggestedPort());
    EXPECT_FALSE(form.validationMessage());
    EXPECT_FALSE(form.bannerText());
    EXPECT_FALSE(form.isValid());
    EXPECT_FALSE(form.createProject());
    EXPECT_EQ(form.validationError(), "Please fill in all fields correctly");
    EXPECT_EQ(form.bannerText(), "Please fill in all fields correctly") << "shown while there is no message";
}

TEST_F(AddForm, ValidationMessagesComeInTheirOrder) {
    const std::string file = (dir.path() / "notes.txt").string();
    std::ofstream(file) << "x";
    AppSettings settings;
    settings.projects.push_back(registered("ledger", folder(), 3340));
    struct Case {
        std::string path;
        AppSettings settings;
        std::optional<std::string> message;
        bool valid;
    };
    const std::vector<Case> cases = {
        {(dir.path() / "missing").string(), {}, "Selected folder does not exist", false},
        {folder(), settings, "This folder is already added as a project.", false},
        // Another text for the same folder is another path.
        {folder() + "/", settings, std::nullopt, true},
        // An existence test, not a folder test.
        {file, {}, std::nullopt, true},
        {folder(), fullSettings(), "No available ports. Remove a project first.", false},
        {folder(), {}, std::nullopt, true},
    };
    for (const auto& c : cases) {
        AddProjectForm form(c.settings);
        form.setName("ledger-api");
        form.setPath(c.path);
        EXPECT_EQ(form.validationMessage(), c.message) << c.path;
        EXPECT_EQ(form.isValid(), c.valid) << c.path;
    }
    // A registered folder still shows the port it would get.
    AddProjectForm registeredForm(settings);
    registeredForm.setPath(folder());
    EXPECT_TRUE(registeredForm.suggestedPort());
    // No free port: no port card either.
    AddProjectForm full(fullSettings());
    full.setPath(folder());
    EXPECT_FALSE(full.suggestedPort());
}

TEST_F(AddForm, ANameOfSpacesCountsAndAnEmptyNameDoesNot) {
    AddProjectForm form({});
    form.setPath(folder());
    form.setName("");
    EXPECT_FALSE(form.isValid());
    EXPECT_FALSE(form.validationMessage()) << "the name is never the message's concern";
    form.setName("   ");
    EXPECT_TRUE(form.isValid());
    const auto project = form.createProject();
    ASSERT_TRUE(project);
    EXPECT_EQ(project->name, "   ");
}

TEST_F(AddForm, ThePortComesFromTheFoldersHistoryThenThePathThenTheFirstFreeOne) {
    const std::string path = folder();
    const int derived = Project::derivePort(path, {});
    const int history = derived == 3350 ? 3351 : 3350;

    AppSettings s;
    s.portHistory[path] = history;
    EXPECT_EQ(AddProjectForm(s).suggestedPort(), std::nullopt) << "no path yet";
    AddProjectForm fromHistory(s);
    fromHistory.setPath(path);
    EXPECT_EQ(fromHistory.suggestedPort(), history);

    // A disabled project does not hold its port.
    s.projects.push_back(registered("old", "/srv/old", history, false));
    AddProjectForm disabledHolder(s);
    disabledHolder.setPath(path);
    EXPECT_EQ(disabledHolder.suggestedPort(), history);

    s.projects.push_back(registered("billing", "/srv/billing", history));
    AddProjectForm fromPath(s);
    fromPath.setPath(path);
    EXPECT_EQ(fromPath.suggestedPort(), Project::derivePort(path, s.projects));

    // The path's own port (a disabled record of this folder) is held by an enabled project: the
    // first free port of the range.
    AppSettings crowded;
    crowded.projects.push_back(registered("ledger (old)", path, 3350, false));
    crowded.projects.push_back(registered("billing", "/srv/billing", 3350));
    EXPECT_EQ(Project::derivePort(path, crowded.projects), 3350);
    AddProjectForm fallback(crowded);
    fallback.setPath(path);
    const auto port = fallback.suggestedPort();
    ASSERT_TRUE(port);
    EXPECT_EQ(port, crowded.allocatePort());
    EXPECT_NE(port, 3350);
}

TEST_F(AddForm, TheProjectItBuildsCarriesTheDefaultsAndANewIdEachTime) {
    AppSettings s;
    s.portHistory[folder()] = 3333;
    AddProjectForm form(s);
    form.setName("Ledger API");
    form.setPath(folder());
    const auto a = form.createProject();
    const auto b = form.createProject();
    ASSERT_TRUE(a && b);
    EXPECT_FALSE(form.validationError());
    EXPECT_NE(a->id, b->id);
    EXPECT_NE(a->collectionName, b->collectionName);
    const std::string id = a->id.string();
    std::string head = id.substr(0, 8);
    for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(a->collectionName, "project_" + head);
    EXPECT_EQ(a->name, "Ledger API");
    EXPECT_EQ(a->path, folder());
    EXPECT_EQ(a->port, 3333);
    EXPECT_TRUE(a->isEnabled);
    EXPECT_TRUE(a->wasRunning);
    EXPECT_TRUE(a->autoSync);
    EXPECT_FALSE(a->lastIndexed);
    EXPECT_EQ(a->chunkCount, 0);
    EXPECT_EQ(a->fileCount, 0);
    EXPECT_EQ(a->excludePatterns, vq::defaultExcludePatterns());
    EXPECT_EQ(a->excludePatterns.size(), 13u);
    EXPECT_EQ(a->embeddingDimension, 768);
    EXPECT_TRUE(a->pinnedBranches.empty());
    EXPECT_TRUE(a->branchLastAccessed.empty());

    // A refusal, then a success: the refusal's text goes.
    form.setName("");
    EXPECT_FALSE(form.createProject());
    EXPECT_TRUE(form.validationError());
    form.setName("ledger");
    EXPECT_TRUE(form.createProject());
    EXPECT_FALSE(form.validationError());
}

TEST_F(AddForm, AChosenFolderNamesTheProjectUnlessANameWasTyped) {
    EXPECT_EQ(vq::projectNameFromFolder("My_Cool Project"), "my-cool-project");
    EXPECT_EQ(vq::projectNameFromFolder("ÉCOLE_Données"), "école-données");
    const std::string chosen = (dir.path() / "My_Cool Project").string();
    AddProjectForm empty({});
    empty.chooseFolder(chosen);
    EXPECT_EQ(empty.path(), chosen);
    EXPECT_EQ(empty.name(), "my-cool-project");
    AddProjectForm typed({});
    typed.setName("mine");
    typed.chooseFolder(chosen);
    EXPECT_EQ(typed.name(), "mine");
    EXPECT_EQ(vq::app::portCardText(3333), "Port 3333");
}

// The name follows the folder as a path is typed or chosen, until the user types one; a name the
// user emptied stays empty until the path changes.
TEST_F(AddForm, ATypedPathNamesTheProjectUntilANameIsTyped) {
    AddProjectForm form({});
    form.setPath("/home/ann/code/My_Cool Project");
    EXPECT_EQ(form.name(), "my-cool-project");
    form.setPath("/home/ann/code/ledger_api/");
    EXPECT_EQ(form.name(), "ledger-api") << "a trailing slash still names the folder";
    form.setPath("");
    EXPECT_EQ(form.name(), "");
    form.setPath(folder());
    EXPECT_EQ(form.name(), "ledger-api");
    EXPECT_TRUE(form.isValid()) << "a typed folder makes the form valid in one step";
    form.chooseFolder((dir.path() / "Other_Thing").string());
    EXPECT_EQ(form.name(), "other-thing") << "a name the form gave itself is not the user's";

    form.setName("Ledger");
    form.setPath(folder());
    EXPECT_EQ(form.name(), "Ledger");
    form.setName("");
    form.chooseFolder(folder());
    EXPECT_EQ(form.name(), "") << "the same folder again changes nothing";
    form.setPath("/home/ann/code/billing");
    EXPECT_EQ(form.name(), "billing");
}

// Every add turns a folder into a project by one rule: the form's, the first-run wizard's and a
// folder handed to the panel.
TEST(NewProjectRule, ReusesTheRememberedPortThenTheDerivedOneThenAFreeOne) {
    vq::AppSettings settings;
    const std::string path = "/home/ann/code/app";
    settings.portHistory[path] = 3350;
    EXPECT_EQ(vq::portForNewProject(settings, path), 3350);

    vq::Project other = vq::Project::create("other", "/home/ann/other", 3350);
    settings.projects.push_back(other);
    EXPECT_EQ(vq::portForNewProject(settings, path), vq::Project::derivePort(path, settings.projects))
        << "the remembered port is taken by an enabled project";

    // A disabled project does not hold its port.
    settings.projects.back().isEnabled = false;
    EXPECT_EQ(vq::portForNewProject(settings, path), 3350);

    // Every port of the range held by enabled projects: nothing.
    const AppSettings full = fullSettings();
    EXPECT_EQ(vq::portForNewProject(full, path), std::nullopt);
    EXPECT_EQ(vq::newProjectForFolder(full, path, "app"), std::nullopt);
}

TEST(NewProjectRule, IsNamedAfterItsFolderEnabledRunningAndNeverIndexed) {
    const std::string path = "/home/ann/code/Atlas API/";
    AppSettings settings;
    settings.portHistory[path] = 3341;
    const auto made = vq::newProjectForFolder(settings, path, vq::projectNameForFolder(path));
    ASSERT_TRUE(made);
    const vq::Project& p = *made;
    EXPECT_EQ(p.name, "atlas-api");
    EXPECT_EQ(p.path, path);
    EXPECT_EQ(p.port, 3341);
    EXPECT_TRUE(p.isEnabled);
    EXPECT_TRUE(p.wasRunning);
    EXPECT_FALSE(p.lastIndexed);
    EXPECT_EQ(p.chunkCount, 0);
    EXPECT_EQ(p.excludePatterns.size(), 13u);
    ASSERT_EQ(p.collectionName.size(), 16u);
    EXPECT_EQ(p.collectionName.substr(0, 8), "project_");
    EXPECT_EQ(p.collectionName.find_first_not_of("0123456789abcdef", 8), std::string::npos);
}

// The two name rules side by side: the forms' folded name and the wizard's folder name as it is.
TEST(NewProjectRule, TheTwoNameRules) {
    const std::tuple<const char*, const char*, const char*> cases[] = {
        {"/home/ann/code/My_Cool Project", "my-cool-project", "My_Cool Project"},
        {"/home/ann/code/Atlas API/", "atlas-api", "Atlas API"},
        {"/home/ann/code/ledger//", "ledger", "ledger"},
    };
    for (const auto& [path, folded, asIs] : cases) {
        EXPECT_EQ(vq::projectNameForFolder(path), folded) << path;
        EXPECT_EQ(vq::projectNameAsFolder(path), asIs) << path;
    }
}

// A picker that answers when the test says so.
class FakePicker final : public vq::app::FolderPicker {
public:
    void pickFolder(const QString& title, const QString& acceptLabel,
                    std::function<void(const QString&)> chosen) override {
        titles << title << acceptLabel;
        pending = std::move(chosen);
    }
    QStringList titles;
    std::function<void(const QString&)> pending;
};

TEST_F(AddForm, TheModelNotifiesOnChangeOnlyAndHandsTheProjectToItsHost) {
    vqtest::offscreenQtApp();
    AppSettings s;
    s.portHistory[folder()] = 3345;
    auto picker = std::make_shared<FakePicker>();
    std::vector<Project> added;
    int cancels = 0;
    vq::app::AddProjectModel model(s, picker, {[&](const Project& p) { added.push_back(p); }, [&] { ++cancels; }});
    QSignalSpy changed(&model, &vq::app::AddProjectModel::changed);
    model.setName("");
    EXPECT_EQ(changed.count(), 0);
    EXPECT_FALSE(model.hasPort());
    EXPECT_TRUE(model.portText().isEmpty());

    // Confirming an empty form: the banner explains, nothing reaches the host.
    EXPECT_FALSE(model.confirm());
    EXPECT_EQ(model.bannerText(), "Please fill in all fields correctly");
    EXPECT_EQ(changed.count(), 1);
    EXPECT_TRUE(added.empty());

    model.browse();
    EXPECT_EQ(picker->titles, (QStringList{"Select your project folder", "Select"}));
    ASSERT_TRUE(picker->pending);
    picker->pending(QString::fromStdString(folder()));
    EXPECT_EQ(changed.count(), 2);
    EXPECT_EQ(model.path().toStdString(), folder());
    EXPECT_EQ(model.name(), "ledger-api");
    EXPECT_TRUE(model.valid());
    EXPECT_EQ(model.portText(), "Port 3345");
    EXPECT_TRUE(model.bannerText().isEmpty() || model.bannerText() == "Please fill in all fields correctly");

    EXPECT_TRUE(model.confirm());
    ASSERT_EQ(added.size(), 1u);
    EXPECT_EQ(added[0].port, 3345);
    EXPECT_TRUE(model.bannerText().isEmpty()) << "a success clears the refusal";
    model.cancel();
    EXPECT_EQ(cancels, 1);
    EXPECT_EQ(model.texts()->nameHint(), "A friendly name for this project (e.g., \"backend-api\")");
}

}  // namespace
