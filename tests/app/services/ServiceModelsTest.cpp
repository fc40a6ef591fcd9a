// The service-setup and integration-guide models without pixels: rows and their controls after a
// real check against fake tools, the cloud presentation, the guide's texts, bridge check and
// install, copy and "Open File" with fakes of the desktop.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <QAbstractItemModelTester>
#include <QSignalSpy>

#include <fstream>

#include "ServicesFixture.h"
#include "app/CloudModeText.h"
#include "cloud/APIClient.h"
#include "core/system/HomeDirectory.h"
#include "integrations/AgentConfiguration.h"
#include "support/OffscreenQt.h"

namespace {

namespace fs = std::filesystem;
using namespace servicestest;
using vq::app::IntegrationGuideModel;

// Drives the setup model over a loop that moves only when told to. A test can therefore look at a
// state in between, such as a disabled control, before settle() delivers the worker's result.
class ServiceSetupModelTest : public testing::Test {
protected:
    // The Qt application comes first because the models need one, and the state before the rig
    // that refers to it. Local storage is chosen because cloud mode runs no check, which would
    // leave the rows at "checking".
    void SetUp() override {
        vqtest::offscreenQtApp();
        state = std::make_unique<vq::AppState>(loop);
        state->modifySettings([](vq::AppSettings& s) { s.storageMode = vq::StorageMode::local; });
        rig = std::make_unique<ServiceSetupRig>(loop, *state);
    }
    // The order matters: the worker has to finish before the loop runs what it posted. The other
    // way round, the results would still be queued when the test reads the rows.
    void settle() {
        rig->model->waitForWorker();
        loop.runPending();
    }
    // Finds a row by its key, so the tests don't depend on the order of rows. An unknown key gives
    // an invalid QVariant, which fails the comparison instead of reading a wrong row.
    QVariant cell(const QString& key, const QByteArray& role) {
        auto* rows = rig->model->rows();
        for (int i = 0; i < rows->count(); ++i)
            if (rows->keyAt(i) == key) return rows->value(i, role);
        return {};
    }

    // Members are destroyed from the last to the first: the rig goes before the state it refers
    // to, and the loop both use goes last.
    apptest::ManualLoop loop;
    std::unique_ptr<vq::AppState> state;
    std::unique_ptr<ServiceSetupRig> rig;
};

TEST_F(ServiceSetupModelTest, RowsShowACheckAndTheirControls) {
    // Watches the rows through every change below; a broken model rule, such as a bad index or an
    // unannounced row change, ends the run at once.
    QAbstractItemModelTester tester(rig->model->rows(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    EXPECT_EQ(rig->model->rows()->count(), 5);
    // Before appear() nothing has been checked, so the row says "checking" and offers no control.
    EXPECT_EQ(cell("docker", "status"), "checking");
    EXPECT_EQ(cell("docker", "control"), "none");
    // The fake tool and the environment are set up before appear(), as that call starts the check
    // that looks at them.
    writeTool(rig->tools, "docker");
    rig->environment->embeddingProgram = "/opt/velquarion/bin/velquarion-embedding-server";
    rig->environment->vectorProgram = "/opt/velquarion/bin/velquarion-vectordb";
    // The two services cover both outcomes for a program that is present: the vector database is
    // down and gets "start", while the embedding server is up and gets no control.
    rig->environment->vectorUp = false;
    rig->environment->embeddingUp = true;
    rig->model->appear();
    settle();
    EXPECT_EQ(cell("docker", "status"), "installed");
    // Docker is installed but not running, and still has no control: the dot shows its state, and
    // the row offers nothing to press.
    EXPECT_EQ(cell("docker", "showDot"), true);
    EXPECT_EQ(cell("docker", "running"), false);
    EXPECT_EQ(cell("docker", "control"), "none");
    EXPECT_EQ(cell("embeddingServer", "running"), true);
    EXPECT_EQ(cell("embeddingServer", "control"), "none");
    EXPECT_EQ(cell("embeddingServer", "description"), "Uses /opt/velquarion/bin/velquarion-embedding-server");
    // The embedding server runs while its model file is missing; the two rows are judged
    // separately, and only the model's row offers "install".
    EXPECT_EQ(cell("embeddingModel", "status"), "notInstalled");
    EXPECT_EQ(cell("embeddingModel", "description"),
              "Downloads to /home/ada/.velquarion/models/qwen3-embedding-0.6b-q8_0.gguf");
    EXPECT_EQ(cell("embeddingModel", "control"), "install");
    EXPECT_EQ(cell("vectorDatabase", "control"), "start");
    EXPECT_EQ(cell("vectorDatabase", "name"), "Vector database");
    // The missing model is a row that has not failed yet, so there is something to install; once
    // it has failed below, the same question gives false.
    EXPECT_TRUE(rig->model->canInstallAll());
    EXPECT_EQ(rig->model->currentTask(), "");

    // A failed install: the row offers "Install" again and says what went wrong.
    rig->environment->modelFile = {"/opt/velquarion/bin/velquarion-embedding-model.tsv", true};
    // Returns before the install has ended, so the disabled control can be seen only between this
    // call and settle().
    rig->model->install("embeddingModel");
    EXPECT_EQ(cell("embeddingModel", "controlEnabled"), false) << "disabled while its install runs";
    settle();
    EXPECT_EQ(cell("embeddingModel", "status"), "error");
    EXPECT_EQ(cell("embeddingModel", "message"),
              "The embedding model ships with Velquarion and was not found at "
              "/opt/velquarion/bin/velquarion-embedding-model.tsv");
    EXPECT_EQ(cell("embeddingModel", "recovery"), "Reinstall Velquarion");
    EXPECT_EQ(cell("embeddingModel", "accentLeft"), true);
    // The failure keeps the same control and enables it again, so the user can retry from the row
    // itself.
    EXPECT_EQ(cell("embeddingModel", "control"), "install");
    EXPECT_EQ(cell("embeddingModel", "controlEnabled"), true);
    EXPECT_FALSE(rig->model->canInstallAll()) << "an error row is passed over";
}

TEST_F(ServiceSetupModelTest, TheCloudPresentationFollowsTheModeAndTheApiFlag) {
    // The spies are attached before the settings change, since signals sent earlier would not be
    // counted.
    QSignalSpy mode(rig->model.get(), &vq::app::ServiceSetupModel::modeChanged);
    QSignalSpy cloud(rig->model.get(), &vq::app::ServiceSetupModel::cloudChanged);
    EXPECT_EQ(rig->model->title(), "service setup");
    EXPECT_EQ(rig->model->minimumHeight(), 500);
    state->modifySettings([](vq::AppSettings& s) { s.storageMode = vq::StorageMode::cloud; });
    // Read without settle(): the title and the height follow the settings change directly, with no
    // worker involved.
    EXPECT_EQ(rig->model->title(), "cloud status");
    EXPECT_EQ(rig->model->minimumHeight(), 300);
    // Says where the vectors go and that the embeddings are made here, not "on Velquarion servers".
    EXPECT_EQ(rig->model->texts()->cloudMessage().toStdString(), vq::app::cloudModeMessage(vq::apiBaseURL()));
    // At least one signal, since a change of mode may be announced more than once; the cloud
    // signal below must come exactly once.
    EXPECT_GE(mode.count(), 1);
    rig->model->appear();
    settle();
    EXPECT_EQ(cell("docker", "status"), "checking") << "cloud mode runs no check";
    // Only the third flag is set, and cloudApiRunning() follows it. The two flags before it stay
    // false, so they cannot be what turned it on.
    state->setServiceStatus({false, false, true, {}});
    EXPECT_TRUE(rig->model->cloudApiRunning());
    EXPECT_EQ(cloud.count(), 1);
}

// No check runs here: the manual text already holds the quoted program path and the port before
// appear() is called.
TEST_F(ServiceSetupModelTest, TheCloseControlClosesTheWindowAndTheManualTextIsShown) {
    rig->model->close();
    EXPECT_EQ(rig->closed, 1);
    EXPECT_TRUE(rig->model->manualText().contains("'/opt/velquarion/bin/velquarion-vectordb' --port 6333"));
    EXPECT_EQ(rig->model->texts()->refresh(), "Refresh Status");
}

// Drives the guide with a real temporary directory for the stable copy and fakes for the desktop.
// Whether a bridge exists is decided by files, so tests set the scene by writing or removing them.
class IntegrationGuideModelTest : public testing::Test {
protected:
    // The tests treat this as a path with no file behind it: the configuration may name it, but
    // the check reports "notInstalled".
    static inline const std::string kBeside = "/opt/velquarion/bin/velquarion-mcp";
    void SetUp() override {
        vqtest::offscreenQtApp();
        state = std::make_unique<vq::AppState>(loop);
        addProjects(*state);
        model = make(kBeside);
    }
    // Builds a guide for a given bridge beside the application. That path is fixed at
    // construction, so a test needing another one replaces the model; the install count and the
    // failure text belong to the fixture and carry over.
    std::unique_ptr<IntegrationGuideModel> make(const fs::path& beside) {
        IntegrationGuideModel::Options o;
        o.bridgePath = bin / "velquarion-mcp";
        o.besideApplication = beside;
        // Counts before it may throw, so failed attempts count as well. An empty failure means
        // success, which writes the executable the next check finds. The failure has to be set
        // before installBridge() is called.
        o.installBridge = [this] {
            ++installs;
            if (!failure.empty()) throw std::runtime_error(failure);
            writeTool(bin, "velquarion-mcp");
        };
        return std::make_unique<IntegrationGuideModel>(loop, *state, clipboard, opener, std::move(o));
    }
    void settle() {
        model->waitForWorker();
        loop.runPending();
    }
    // Reads the command of the first server in the block. It needs at least one project and a tool
    // whose text is JSON; the HTTP API's text starts with "# ===" and would make the parser throw.
    std::string namedBridge() const {
        const auto parsed = nlohmann::json::parse(model->configText().toStdString());
        return parsed["mcpServers"].begin().value()["command"].get<std::string>();
    }

    // The model is declared last and so destroyed first, while the loop, state, clipboard and
    // opener it was given still exist.
    apptest::ManualLoop loop;
    std::unique_ptr<vq::AppState> state;
    vqtest::TempDir bin;
    FakeClipboard clipboard;
    FakeOpener opener;
    int installs = 0;
    std::string failure;
    std::unique_ptr<IntegrationGuideModel> model;
};

TEST_F(IntegrationGuideModelTest, ShowsTheChosenAgentAndTheServers) {
    QAbstractItemModelTester tester(model->tools(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    ASSERT_EQ(model->tools()->count(), 5);
    EXPECT_EQ(model->tools()->keyAt(0), "claude-code");
    EXPECT_EQ(model->tools()->value(4, "name"), "HTTP API");
    EXPECT_EQ(model->tools()->value(1, "glyph"), QString::fromUtf8("\u25C8"));
    EXPECT_EQ(model->selectedTool(), "claude-code");
    // The first text counts running servers against all projects, the second counts the running
    // ones alone: one of three gives "1 of 3" and "1 server(s)".
    EXPECT_EQ(model->serversText(), "1 of 3 running");
    EXPECT_EQ(model->httpServersText(), "1 server(s) running");
    EXPECT_EQ(model->texts()->notInstalled(), "Install MCP bridge to connect Claude Code with Velquarion.");
    const auto parsed = nlohmann::json::parse(model->configText().toStdString());
    // Not installed yet: the configuration names the bridge that exists, the one beside the application.
    EXPECT_EQ(parsed["mcpServers"]["storefront-web"]["command"], kBeside);
    EXPECT_EQ(model->configPath(), "~/.claude.json");

    model->select("http-api");
    EXPECT_TRUE(model->isHttpApi());
    EXPECT_TRUE(model->configText().startsWith("# === billing-api (port 3382) ==="));
    // An unknown id is ignored, so the earlier choice stays instead of falling back to the first
    // tool.
    model->select("Claude Code");  // a display name, not a tool
    EXPECT_EQ(model->selectedTool(), "http-api");
    // Dropping the running states leaves the projects in place: the total stays 3 while the
    // running count falls to 0.
    state->setProjectStates({});
    EXPECT_EQ(model->serversText(), "0 of 3 running");
    EXPECT_EQ(model->httpServersText(), "No servers running");
}

TEST_F(IntegrationGuideModelTest, ChecksInstallsAndRetriesTheBridge) {
    model->appear();
    // Set by appear() itself; the answer arrives only with settle().
    EXPECT_EQ(model->installationStatus(), "checking");
    settle();
    EXPECT_EQ(model->installationStatus(), "notInstalled");
    EXPECT_NE(model->configText().toStdString().find(kBeside), std::string::npos) << "nothing installed yet";

    failure = "Could not install velquarion-mcp: No space left on device";
    model->installBridge();
    EXPECT_EQ(model->installationStatus(), "installing");
    settle();
    EXPECT_EQ(model->installationStatus(), "error");
    // The exception's text reaches the user unchanged, so whatever the installer throws must be
    // readable as it stands.
    EXPECT_EQ(model->installError(), QString::fromStdString(failure));

    failure.clear();
    model->installBridge();  // "Retry"
    settle();
    EXPECT_EQ(model->installationStatus(), "installed");
    // One failed attempt and one that worked: the retry really ran the installer again.
    EXPECT_EQ(installs, 2);
    EXPECT_EQ(namedBridge(), (bin / "velquarion-mcp").string()) << "installed: the stable copy is named";
    // Starting over and checking again shows that the status comes from the file, not from
    // remembering the install above.
    model->startOver();
    model->appear();
    settle();
    EXPECT_EQ(model->installationStatus(), "installed") << "the file is there now";

    model->select("http-api");
    model->startOver();
    // Starting over resets the chosen tool too, back to the first one in the list.
    EXPECT_EQ(model->selectedTool(), "claude-code");
}

// The tag, the card and the block speak of one bridge, the one the block names: the bridge beside
// the application works as it is, so it is ready and the stable copy is only offered.
TEST_F(IntegrationGuideModelTest, TheStatusSpeaksOfTheBridgeTheBlockNames) {
    vqtest::TempDir app;
    writeTool(app, "velquarion-mcp");
    // The second path lies in a directory that is never made, so it stands for an application
    // without a bridge beside it.
    const fs::path beside = app / "velquarion-mcp", missing = app / "gone/velquarion-mcp";
    const fs::path installed = bin / "velquarion-mcp";
    // Each case gives where bridges exist and what must follow: the status, whether the stable
    // copy is offered, and the path the block names. With both present the stable copy wins; with
    // neither, the block still names the path beside the application.
    struct Case {
        const char* what;
        fs::path beside;
        bool installedCopy;
        const char* status;
        bool offersInstall;
        fs::path named;
    };
    const Case cases[] = {
        {"only beside the application", beside, false, "installed", true, beside},
        {"installed too", beside, true, "installed", false, installed},
        {"installed only", missing, true, "installed", false, installed},
        {"nowhere", missing, false, "notInstalled", false, missing},
    };
    for (const Case& c : cases) {
        // Clears the copy left by the case before; removing a file that isn't there is no error.
        // Without this, "installed only" would leave its copy behind and "nowhere" would find it.
        fs::remove(installed);
        if (c.installedCopy) writeTool(bin, "velquarion-mcp");
        model = make(c.beside);
        model->appear();
        settle();
        EXPECT_EQ(model->installationStatus(), c.status) << c.what;
        // In these four cases ready and "installed" go together; they part further down, where the
        // optional copy fails and the bridge beside the application keeps the guide ready.
        EXPECT_EQ(model->ready(), model->installationStatus() == "installed") << c.what;
        EXPECT_EQ(model->offersInstall(), c.offersInstall) << c.what;
        EXPECT_EQ(namedBridge(), c.named.string()) << c.what;
    }
    // The last case has no bridge at all, and the text still names the place where the stable copy
    // would go.
    EXPECT_TRUE(model->texts()->installOption().contains(QString::fromStdString(installed.string())));

    // The optional copy failing leaves the block's bridge working: still ready, the failure shown.
    fs::remove(installed);
    model = make(beside);
    model->appear();
    settle();
    failure = "Could not install velquarion-mcp: Read-only file system";
    model->installBridge();
    // Asked before settle(), while the install is still under way: the block's bridge is there
    // already, so the guide doesn't stop being ready.
    EXPECT_TRUE(model->ready()) << "installing an option";
    settle();
    EXPECT_EQ(model->installationStatus(), "error");
    EXPECT_TRUE(model->ready());
    EXPECT_FALSE(model->offersInstall()) << "the card shows the failure and Retry";
    // The failed copy is not named; the block stays with the bridge that exists.
    EXPECT_EQ(namedBridge(), beside.string());
    failure.clear();
    model->installBridge();
    settle();
    EXPECT_EQ(model->installationStatus(), "installed");
    EXPECT_FALSE(model->offersInstall());
    // After the retry the block moves from the bridge beside the application to the stable copy.
    EXPECT_EQ(namedBridge(), installed.string());
}

TEST_F(IntegrationGuideModelTest, CopyPutsTheShownTextOnTheClipboardAndSaysSoForTwoSeconds) {
    model->copyConfiguration();
    EXPECT_EQ(clipboard.text, model->configText());
    EXPECT_TRUE(model->copied());
    // The mark is tied to the copied tool: choosing another hides it without ending it.
    model->select("cursor");
    EXPECT_FALSE(model->copied()) << "Copied! belongs to the tool that was copied";
    // The two seconds run out while "cursor" is chosen, and that expiry does not clear the mark of
    // "claude-code", which shows again once it is chosen.
    loop.advance(std::chrono::seconds(2));
    model->select("claude-code");
    EXPECT_TRUE(model->copied()) << "another tool was chosen when the two seconds ended";
    // Copying again starts a new two seconds: 1999 ms later the mark is still there, and at 2000
    // ms it is gone.
    model->copyConfiguration();
    loop.advance(std::chrono::milliseconds(1999));
    EXPECT_TRUE(model->copied());
    loop.advance(std::chrono::milliseconds(1));
    EXPECT_FALSE(model->copied());
}

// Claude Code's file holds its whole state: the guide says to merge the servers into it, and offers
// the same servers as commands to copy instead; the other agents get neither.
TEST_F(IntegrationGuideModelTest, ClaudeCodeIsToldToMergeAndOfferedItsCommands) {
    ::unsetenv("XDG_CONFIG_HOME");
    // Each row names a tool, the path shown for it with "~" for the home directory, and whether it
    // gets the merge hint and the commands. The HTTP API has no file, so its path is empty.
    const struct {
        const char* tool;
        const char* path;
        bool guided;
    } table[] = {
        {"claude-code", "~/.claude.json", true},
        {"cursor", "~/.cursor/mcp.json", false},
        {"claude-desktop", "~/.config/Claude/claude_desktop_config.json", false},
        {"windsurf", "~/.codeium/windsurf/mcp_config.json", false},
        {"http-api", "", false},
    };
    for (const auto& c : table) {
        model->select(c.tool);
        EXPECT_EQ(model->configPath(), c.path) << c.tool;
        // Comparing with the flag checks both directions: the words must be present for a guided
        // tool and absent for the others.
        EXPECT_EQ(model->configHint().contains("\"mcpServers\" and keep everything else"), c.guided) << c.tool;
        EXPECT_EQ(model->addCommands().isEmpty(), !c.guided) << c.tool;
    }
    model->select("claude-code");
    const auto projects = state->settings().projects;
    // No bridge has been installed in this test, so the commands name the one beside the
    // application, as the block does.
    EXPECT_EQ(model->addCommands().toStdString(), vq::integrations::claudeCodeAddCommands(kBeside, projects));
    // Line breaks stand between the commands, with none after the last: three projects give two.
    EXPECT_EQ(model->addCommands().count(QLatin1Char('\n')), qsizetype(projects.size() - 1)) << "one line each";
    model->copyCommands();
    EXPECT_EQ(clipboard.text, model->addCommands());
    // The commands and the block have separate marks, so copying one never claims that the other
    // was copied; this mark also ends after two seconds.
    EXPECT_TRUE(model->commandsCopied());
    EXPECT_FALSE(model->copied()) << "the block was not copied";
    loop.advance(std::chrono::seconds(2));
    EXPECT_FALSE(model->commandsCopied());
}

TEST_F(IntegrationGuideModelTest, OpenFileMakesAMissingFileAndNeverChangesOne) {
    model->select("cursor");
    model->openConfigFile();
    // The file is made and opened only once the worker and the loop have run, so the opener and
    // the file are looked at after this.
    settle();
    const fs::path file = vq::homeDirectory() / ".cursor/mcp.json";
    ASSERT_EQ(opener.opened, std::vector<fs::path>{file});
    // A new file holds an empty JSON object, so it can be parsed before anything is added to it.
    EXPECT_EQ(vqtest::readFile(file), "{}");
    // Replaces the content with something other than the default, so that rewriting the file on
    // the second opening would show.
    std::ofstream(file) << R"({"mcpServers": {}})";
    model->openConfigFile();
    settle();
    EXPECT_EQ(opener.opened.size(), 2u);
    EXPECT_EQ(vqtest::readFile(file), R"({"mcpServers": {}})");
    // Claude Code's state, already in its file, stays as it is.
    const fs::path claude = vq::homeDirectory() / ".claude.json";
    // Holds other keys and no "mcpServers", so adding the servers or rewriting the file would
    // change the text compared below.
    const std::string state = R"({"numStartups": 3, "projects": {"/srv/a": {}}, "userID": "u"})";
    std::ofstream(claude) << state;
    model->select("claude-code");
    model->openConfigFile();
    settle();
    EXPECT_EQ(opener.opened.back(), claude);
    EXPECT_EQ(vqtest::readFile(claude), state);
    model->select("http-api");
    model->openConfigFile();
    settle();
    // Two openings for Cursor and one for Claude Code make three; the call for the HTTP API adds
    // none.
    EXPECT_EQ(opener.opened.size(), 3u) << "the HTTP API has no file";
}

}  // namespace
