#pragma once
// What the settings tests share: the application state with real-looking projects in the test's
// HOME, a loop the test runs, fakes of the desktop, of the project manager and of the
// language-server installer, the real model download manager and an update service with a
// scripted updater, and the three models built over them. Main thread of the test.

#include <QCoreApplication>

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ManualLoop.h"
#include "app/ProjectManagerHolder.h"
#include "app/settings/LanguageServerSettings.h"
#include "app/settings/SettingsModel.h"
#include "app/settings/UpdateModel.h"
#include "core/state/AppState.h"
#include "embedding/ModelDownloadManager.h"
#include "support/FakeProjectManager.h"
#include "update/UpdateService.h"

namespace settingstest {

struct FakePlatform final : vq::app::settings::SettingsPlatform {
    void openFolder(const QString& path) override { opened << path; }
    void copyText(const QString& text) override { copied << text; }
    void setMenuBarOnly(bool on) override { menuBarOnly.push_back(on); }
    void chooseExecutable(std::function<void(const std::optional<QString>&)> picked) override { picked(nextPick); }
    QStringList opened, copied;
    std::vector<bool> menuBarOnly;
    std::optional<QString> nextPick;
};

// Removes, adds and registers again projects in the application state as the real manager does,
// and records it.
class FakeProjectManager final : public vqtest::FakeProjectManager {
public:
    explicit FakeProjectManager(vq::AppState& state) : state_(state) {}
    void addProject(const vq::Project& p, std::function<void(std::optional<std::string>)> done) override {
        added.push_back(p);
        state_.addProject(p);
        done(std::nullopt);
    }
    void registerAgain(const vq::Project& p, std::function<void(std::optional<std::string>)> done) override {
        registered.push_back(p);
        state_.addProject(p);
        done(std::nullopt);
    }
    void removeProject(const vq::Uuid& id, std::function<void(std::optional<std::string>)> done) override {
        removed.push_back(id);
        if (const auto failure = removalErrors.find(id.string()); failure != removalErrors.end())
            return done(failure->second);  // the project and its data stay
        state_.removeProject(id);
        done(std::nullopt);
    }
    std::vector<vq::Project> added;
    std::vector<vq::Project> registered;               // again, without a run
    std::vector<vq::Uuid> removed;                     // every removal asked for
    std::map<std::string, std::string> removalErrors;  // project id -> the error its removal fails with

private:
    vq::AppState& state_;
};

// Two servers: Python found, Go missing; records every call.
class FakeInstaller final : public vq::app::LanguageServerInstaller {
public:
    std::vector<vq::LSPServerDefinition> definitions() override;
    vq::LSPLanguageStatus status(const std::string& folder, vq::ProgrammingLanguage language) override;
    std::string install(vq::ProgrammingLanguage language, const vq::LSPInstallStrategy& strategy,
                        std::function<void(const vq::LSPInstallState&)> progress) override;
    void uninstall(vq::ProgrammingLanguage language) override;
    void choose(const std::string& folder, vq::ProgrammingLanguage language, vq::LSPInstallMethod method,
                const std::optional<std::string>& executable) override;
    void forget(const std::string& folder, vq::ProgrammingLanguage language) override;
    std::optional<std::string> nodeExecutable() override { return node; }

    std::mutex mutex;
    std::set<vq::ProgrammingLanguage> installed{vq::ProgrammingLanguage::python, vq::ProgrammingLanguage::swift};
    std::optional<std::string> installError;  // install throws this when set
    std::optional<std::string> node;
    std::vector<std::string> calls;     // "install:go", "choose:go:customPath:/x", "forget:go", ...
    std::vector<std::string> folders;   // the folder of every status, choose and forget
    vq::SettingsUpdate updateSettings;  // the state's, as the application gives the real one
};

vq::Project fixtureProject(const std::string& name, const std::string& path, int port, int chunks, int files);
// webshop (running), billing-api, infra-scripts: written to the settings file of the test's HOME.
void writeFixtureSettings(vq::StorageMode mode = vq::StorageMode::local);

struct ScriptedUpdater final : vq::update::Updater {
    std::optional<std::string> start() override { return std::nullopt; }
    std::optional<std::string> feedURL() const override { return "http://127.0.0.1:1/feed.xml"; }
    bool canCheckForUpdates() const override { return canCheck; }
    void checkForUpdates() override { ++checks; }
    bool automaticallyChecksForUpdates() const override { return true; }
    void setAutomaticallyChecksForUpdates(bool) override {}
    std::chrono::seconds updateCheckInterval() const override { return std::chrono::seconds(3600); }
    void setUpdateCheckInterval(std::chrono::seconds) override {}
    std::string description() const override { return "scripted"; }
    bool canCheck = true;
    int checks = 0;
};

// Everything the settings screens need, built in the test's HOME.
struct SettingsWorld {
    explicit SettingsWorld(bool bundledModels = true);
    ~SettingsWorld();

    apptest::ManualLoop loop;
    std::unique_ptr<vq::AppState> state;
    vq::app::ProjectManagerHolder holder;
    std::shared_ptr<FakeProjectManager> manager;
    FakePlatform platform;
    std::filesystem::path modelsFolder;
    std::unique_ptr<vq::ModelDownloadManager> models;
    std::shared_ptr<FakeInstaller> installer;
    ScriptedUpdater* updater = nullptr;
    std::unique_ptr<vq::update::UpdateService> updates;
    std::unique_ptr<vq::app::SettingsModel> settings;
    std::unique_ptr<vq::app::UpdateModel> updateModel;
    std::unique_ptr<vq::app::LanguageServerSettingsModel> languageServers;
    vq::PerformanceLevel benchmarkResult = vq::PerformanceLevel::medium;
    std::vector<std::string> windowsOpened;  // "setup" and "integration", as they were opened
};

// Runs the loop until `done` (tasks posted by workers included).
bool settle(SettingsWorld& w, const std::function<bool()>& done);

}  // namespace settingstest
