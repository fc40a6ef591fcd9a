// A tool call an agent makes through velquarion-mcp reaches the menu-bar window's live feed: the
// real project manager on our vector database and embedding server serves a real project folder,
// the real bridge calls one of its tools, and the home screen, rendered offscreen on Qt's event
// loop, shows the call as its newest row.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <QQuickItem>
#include <QTest>

#include <fstream>
#include <sstream>
#include <thread>

#include "app/AppModel.h"
#include "app/ProjectManagerAdapter.h"
#include "app/QtMainLoop.h"
#include "app/WindowManager.h"
#include "app/menubar/MenuBarModel.h"
#include "cloud/APIClient.h"
#include "cloud/AuthService.h"
#include "cloud/KeychainService.h"
#include "core/settings/AppSettings.h"
#include "core/system/Process.h"
#include "projects/ProjectManager.h"
#include "support/LocalServers.h"
#include "support/ScreenCapture.h"
#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class NoClipboard final : public vq::app::ClipboardWriter {
public:
    void setText(const QString&) override {}
};

// The items under `root` named `objectName`, repeater delegates included.
std::vector<QQuickItem*> itemsNamed(QQuickItem* root, const QString& objectName) {
    std::vector<QQuickItem*> found;
    std::function<void(QQuickItem*)> walk = [&](QQuickItem* item) {
        if (item->objectName() == objectName) found.push_back(item);
        for (QQuickItem* child : item->childItems()) walk(child);
    };
    walk(root);
    return found;
}

// What an agent sends the bridge for one tool call: the handshake, then the call.
std::string agentSession(const std::string& tool) {
    const json lines[] = {
        {{"jsonrpc", "2.0"},
         {"id", 1},
         {"method", "initialize"},
         {"params",
          {{"protocolVersion", "2024-11-05"},
           {"capabilities", json::object()},
           {"clientInfo", {{"name", "menubar-test"}, {"version", "1.0"}}}}}},
        {{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}},
        {{"jsonrpc", "2.0"},
         {"id", 2},
         {"method", "tools/call"},
         {"params", {{"name", tool}, {"arguments", json::object()}}}},
    };
    std::string text;
    for (const json& line : lines) text += line.dump() + "\n";
    return text;
}

TEST(MenuBarLiveFeedEndToEnd, AToolCallThroughTheBridgeShowsInTheHomeFeed) {
    vqtest::LocalServers servers;
    vq::AppSettings::modify([&](vq::AppSettings& s) {
        s.projects.clear();
        s.portHistory.clear();
        s.storageMode = vq::StorageMode::local;
        s.qdrantHost = servers.dbURL();
    });
    vqtest::TempDir root;
    const fs::path folder = root.path() / "ledger-service";
    fs::create_directories(folder / "src");
    std::ofstream(folder / "src/ledger.ts") << "export function postEntry(amount: number): number {\n"
                                               "  return Math.round(amount * 100) / 100;\n"
                                               "}\n";

    vqtest::ScreenView screen;  // the Qt application and the view's engine first
    vq::app::QtMainLoop loop;
    auto state = std::make_unique<vq::AppState>(loop);
    vq::ProjectManagerOptions o;
    o.loop = &loop;
    o.appState = state.get();
    o.embeddingServer = servers.manager.get();
    o.withLanguageServers = false;
    o.serverOptions.stopPause = std::chrono::milliseconds(50);
    o.autoStartPause = std::chrono::milliseconds(50);
    auto manager = vq::ProjectManager::create(o);
    vq::app::ProjectManagerHolder holder;
    holder.set(vq::app::wrapProjectManager(manager, *state));

    vqtest::TempDir modelsFolder;
    vq::ModelDownloadManager::Options mo;
    mo.modelsFolder = modelsFolder.path();
    mo.bundledModels = servers.manager->usesBundledModel();
    mo.mainLoop = &loop;
    vq::ModelDownloadManager downloads(mo);
    NoClipboard clipboard;
    const std::string bridge = vqtest::builtProgram("velquarion-mcp").string();
    auto menuBar = std::make_unique<vq::app::MenuBarModel>(
        vq::app::MenuBarModel::Services{loop, *state, holder, downloads, clipboard, bridge, {}},
        vq::app::ActionRouter{});
    auto api = std::make_shared<vq::APIClient>("http://127.0.0.1:9/api/v1");
    auto auth = std::make_shared<vq::AuthService>(
        api, std::make_shared<vq::KeychainService>(std::make_shared<vq::MemorySecretStore>()));
    auto app = std::make_unique<vq::app::AppModel>(loop, *state, auth, vq::app::ActionRouter{});
    vq::app::AppModel::exposeTo(*screen.view().engine(), *app);

    // Registered and served as the add-project window registers a project.
    vq::Project project = vq::Project::create("ledger-service", fs::canonical(folder).string(), vqtest::freePort());
    bool added = false;
    std::optional<std::string> addError;
    holder.current()->addProject(project, [&](std::optional<std::string> error) {
        addError = error;
        added = true;
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return added; }, 120000));
    ASSERT_FALSE(addError) << *addError;
    ASSERT_TRUE(QTest::qWaitFor([&] { return state->runtimeState(project.id).serverRunning; }, 60000));
    // The service-status refresh's finding: the embedding server answers. Asked on a worker, as the
    // refresh asks: a blocking call on the loop's thread stops the program.
    bool healthy = false;
    std::thread([&] { healthy = servers.manager->checkHealth(); }).join();
    state->updateServiceStatus(healthy, std::nullopt, std::nullopt);

    ASSERT_TRUE(screen.load(vq::app::screenUrl("MenuBarView.qml"),
                            {{"model", QVariant::fromValue<QObject*>(menuBar.get())}}, QSize(360, 400)));
    EXPECT_EQ(menuBar->screen(), "home");
    EXPECT_TRUE(screen.find("feedPlaceholder")->property("visible").toBool());

    // The agent's session runs on a thread of its own while the event loop serves the project.
    vq::RunResult session;
    std::thread agent([&] {
        vq::RunOptions r;
        r.process.argv = {bridge, "--port", std::to_string(project.port)};
        r.input = agentSession("index_status");
        r.timeout = std::chrono::seconds(60);
        session = vq::runProcess(r);
    });
    const bool shown = QTest::qWaitFor([&] { return menuBar->feed()->count() == 1; }, 60000);
    agent.join();
    ASSERT_TRUE(shown) << "bridge output: " << session.out << "\nerrors: " << session.err;

    // The bridge answered the call with the tool's result.
    std::optional<json> answer;
    std::istringstream lines(session.out);
    for (std::string line; std::getline(lines, line);) {
        const json message = json::parse(line, nullptr, false);
        if (message.is_object() && message.value("id", 0) == 2) answer = message;
    }
    ASSERT_TRUE(answer) << session.out;
    ASSERT_TRUE(answer->contains("result")) << answer->dump();
    EXPECT_FALSE((*answer)["result"].value("isError", false)) << answer->dump();

    screen.view().resize(360, int(screen.root()->implicitHeight()));
    QTest::qWait(50);
    const auto rows = itemsNamed(screen.root(), "feedCall");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]->property("text").toString(), "/tools/index_status(\"ledger-service\")");
    screen.capture("menubar-home-live-call");

    bool stopped = false;
    manager->shutdown([&] { stopped = true; });
    EXPECT_TRUE(QTest::qWaitFor([&] { return stopped; }, 60000));
    menuBar.reset();
    app.reset();
    holder.set(nullptr);
    manager.reset();
    state.reset();
}

}  // namespace
