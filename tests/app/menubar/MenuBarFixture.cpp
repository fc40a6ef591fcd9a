/*
 * Builds the application state and the downloader for each test, but leaves the menu-bar model to
 * makeModel, so a test chooses whether projects exist before the model or arrive while it watches.
 * The helpers write only to the state and its logger, and the tests then read the result from the
 * model. Since the model is handed the loop, state, holder and downloader, teardown destroys it
 * first and the state last.
 */
#include "MenuBarFixture.h"

#include "core/settings/AppSettings.h"
#include "support/OffscreenQt.h"

namespace menubartest {

void MenuBarFixture::SetUp() {
    vqtest::offscreenQtApp();
    // Tests of one binary share the HOME: each starts from no projects and no usage.
    vq::AppSettings::modify([](vq::AppSettings& s) {
        s.projects.clear();
        s.portHistory.clear();
    });
    state = std::make_unique<vq::AppState>(loop);
    state->metricsStore().reset();
    vq::ModelDownloadManager::Options o;
    o.modelHost = "http://127.0.0.1:9";
    o.modelsFolder = models.path();
    o.mainLoop = &loop;
    downloads = std::make_unique<vq::ModelDownloadManager>(o);
}

void MenuBarFixture::TearDown() {
    model.reset();
    // Finished downloads may still have work queued on the loop, so the queue is drained while the
    // downloader and state exist.
    downloads->waitUntilIdle();
    loop.runPending();
    downloads.reset();
    state.reset();
}

void MenuBarFixture::makeModel() {
    // The clock callback reads now at each call, so a test can move time after the model is built.
    model = std::make_unique<vq::app::MenuBarModel>(
        vq::app::MenuBarModel::Services{loop, *state, holder, *downloads, clipboard,
                                        "/opt/velquarion/bin/velquarion-mcp", [this] { return now; }},
        [this](vq::app::AppAction action) { opened.push_back(action); });
}

vq::Project MenuBarFixture::addProject(const std::string& name, int port, const std::optional<std::string>& branch,
                                       vq::ProjectStatus status, bool running) {
    const vq::Project p = vq::Project::create(name, "/home/ann/code/" + name, port);
    // The setters below address the project by id, so it must be registered first.
    state->addProject(p);
    state->setProjectStatus(p.id, status);
    state->setServerRunning(p.id, running);
    state->setCurrentBranch(p.id, branch);
    return p;
}

vq::MCPLogEntry MenuBarFixture::logCall(const std::string& tool, const std::string& project, vq::Date when) {
    vq::MCPLogEntry e;
    e.toolName = tool;
    e.projectName = project;
    e.timestamp = when;
    e.duration = 0.012;
    state->mcpRequestLogger().log(e);
    return e;
}

}  // namespace menubartest
