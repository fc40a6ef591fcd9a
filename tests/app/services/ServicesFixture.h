/*
 * Stands in for the machine around the service screens, so a test decides what is running,
 * installed or present by setting plain fields. The rig builds a setup model whose factory hands
 * it a fake environment, and keeps a raw pointer through which the test changes the answers later.
 * The desktop fakes work the other way round: they record what a model asked for, and the test
 * reads it back. Shell tools are real scripts in a temporary directory that the model's search
 * path names first.
 */
#pragma once
// What the service screens' tests share: the application state with real-looking projects, fakes of
// the application's services and of the desktop (clipboard, file opener), and fake tools on an
// injected search path.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <QString>

#include "app/DesktopActions.h"
#include "app/ManualLoop.h"
#include "app/services/IntegrationGuideModel.h"
#include "app/services/ServiceSetupModel.h"
#include "core/state/AppState.h"
#include "support/TestSupport.h"

namespace servicestest {

// The fields are read on each call, so a change shows at the model's next query. Starting the
// server or downloading the model leaves them as they were: a test that wants the effect sets the
// flag itself.
struct FakeEnvironment : vq::integrations::ServiceEnvironment {
    bool embeddingUp = false, vectorUp = false, modelPresent = false, ollamaUp = false, qdrantUp = false;
    std::optional<std::filesystem::path> embeddingProgram, vectorProgram;
    vq::integrations::EmbeddingModelFile modelFile{"/home/ada/.velquarion/models/qwen3-embedding-0.6b-q8_0.gguf"};
    bool embeddingServerRunning() override { return embeddingUp; }
    bool vectorDatabaseRunning() override { return vectorUp; }
    std::optional<std::filesystem::path> embeddingServerProgram() override { return embeddingProgram; }
    std::optional<std::filesystem::path> vectorDatabaseProgram() override { return vectorProgram; }
    vq::integrations::EmbeddingModelFile embeddingModelFile() override { return modelFile; }
    bool embeddingModelPresent() override { return modelPresent; }
    std::optional<std::string> startEmbeddingServer() override { return std::nullopt; }
    void downloadEmbeddingModel() override {}
    bool ollamaAnswers() override { return ollamaUp; }
    bool qdrantAnswers() override { return qdrantUp; }
    std::optional<int> vectorDatabasePort() override { return 6333; }
    // Returns at once, so a wait between polls costs a test no time.
    void sleep(std::chrono::milliseconds) override {}
};

struct FakeClipboard : vq::app::ClipboardWriter {
    void setText(const QString& t) override { text = t; }
    QString text;
};

struct FakeOpener : vq::app::FileOpener {
    void open(const std::filesystem::path& file) override { opened.push_back(file); }
    std::vector<std::filesystem::path> opened;
};

// Three registered projects, the middle one serving.
inline void addProjects(vq::AppState& state) {
    vq::AppSettings settings = state.settings();
    settings.projects = {vq::Project::create("billing-api", "/home/ada/src/billing-api", 3382),
                         vq::Project::create("storefront-web", "/home/ada/src/storefront-web", 3391),
                         vq::Project::create("ml-pipelines", "/home/ada/work/ml-pipelines", 3407)};
    state.setSettings(settings);
    // Keyed by the ids that the projects got at creation, so it is filled from the same list that
    // went into the settings. The other two projects get no entry.
    std::map<vq::Uuid, vq::ProjectRuntimeState> runtime;
    runtime[settings.projects[1].id].serverRunning = true;
    state.setProjectStates(runtime);
}

// A fake tool on the injected path: logs its name and arguments, then runs `body`.
inline void writeTool(const vqtest::TempDir& dir, const std::string& name, const std::string& body = "exit 0") {
    // The body decides the exit code by argument: with "[ "$1" = run ] && exit 125; exit 0",
    // "docker run" ends with 125 and any other call with 0.
    dir.write(name, "#!/bin/sh\n" + body + "\n");
    // Without the execute bit a search of the path would not run the script.
    std::filesystem::permissions(dir / name, std::filesystem::perms::owner_all);
}

struct ServiceSetupRig {
    explicit ServiceSetupRig(vq::MainLoop& loop, vq::AppState& state) {
        vq::app::ServiceSetupModel::Options o;
        o.shell.shell = "/bin/bash";
        // The temporary directory comes first, so a fake "docker" hides an installed one.
        o.shell.path = tools.path().string() + ":/usr/bin:/bin";
        o.makeEnvironment = [this](std::stop_token) {
            auto e = std::make_unique<FakeEnvironment>();
            // Ownership goes to the caller; this pointer is valid only while that object lives,
            // and a further call redirects it to the newer one.
            environment = e.get();
            return e;
        };
        o.vectorDatabaseProgram = "/opt/velquarion/bin/velquarion-vectordb";
        o.closeWindow = [this] { ++closed; };
        model = std::make_unique<vq::app::ServiceSetupModel>(loop, state, std::move(o));
    }
    vqtest::TempDir tools;
    FakeEnvironment* environment = nullptr;
    int closed = 0;
    // Declared last and so destroyed first, while the members its callbacks write to still exist.
    // They capture this, so the rig must stay where it was built.
    std::unique_ptr<vq::app::ServiceSetupModel> model;
};

}  // namespace servicestest
