// The language-server manager's choices and the application's settings: a choice saved on a worker
// and a change the main thread makes at the same moment both reach the file, because the manager
// saves through the application state's record and its one writer.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <thread>

#include "core/state/AppState.h"
#include "core/system/HomeDirectory.h"
#include "lsp/LspServerManager.h"
#include "support/TestSupport.h"

using namespace vq;
using namespace std::chrono;
namespace fs = std::filesystem;

TEST(LSPSettings, AChoiceAndAMainThreadChangeMadeAtOnceBothReachTheFile) {
    struct Case {
        const char* what;
        std::function<void(AppState&)> change;         // on the main thread
        std::function<bool(const AppSettings&)> kept;  // the change is in the record
    };
    const Project added = Project::create("app", "/home/u/app", 3333);
    const Case cases[] = {
        {"a project added", [&](AppState& s) { s.addProject(added); },
         [&](const AppSettings& f) { return f.findProject(added.id).has_value(); }},
        // As the cloud settings pull changes the record.
        {"another language's choice in the state's record",
         [](AppState& s) {
             s.modifySettings([](AppSettings& f) { f.lspServers["go"] = {LSPInstallMethod::autoDetected, {}}; });
             s.saveSettings();
         },
         [](const AppSettings& f) { return f.lspServers.count("go") == 1; }},
    };
    vqtest::TempDir project;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(velquarionDirectory());
        PlainMainLoop loop;
        AppState state(loop);
        LSPServerManager manager(project.path().string(), state.settingsUpdate());

        bool chosen = false;
        std::thread worker([&] {
            manager.setUserConfig(ProgrammingLanguage::rust, LSPInstallMethod::customPath, "/opt/rust/bin/ra");
            loop.post([&] { chosen = true; });
        });
        c.change(state);
        const bool finished = loop.runUntil([&] { return chosen; }, seconds(20));
        worker.join();
        ASSERT_TRUE(finished);
        state.flushSettings();

        const AppSettings file = AppSettings::load();
        EXPECT_TRUE(c.kept(file)) << "the main thread's change is in the file";
        ASSERT_EQ(file.lspServers.count("rust"), 1u) << "the worker's choice is in the file";
        EXPECT_EQ(file.lspServers.at("rust").executablePath, "/opt/rust/bin/ra");
        EXPECT_TRUE(c.kept(state.settings()));
        EXPECT_EQ(state.settings().lspServers.count("rust"), 1u) << "the state's record holds the choice too";
    }
}
