#include "SettingsFixture.h"

#include <gtest/gtest.h>

#include "core/settings/AppSettings.h"
#include "support/TestSupport.h"

namespace settingstest {

using vq::LSPInstallMethod;
using vq::ProgrammingLanguage;

std::vector<vq::LSPServerDefinition> FakeInstaller::definitions() {
    std::lock_guard lock(mutex);
    // The real table, with the choices the settings file holds.
    return vq::lspServerDefinitions(vq::AppSettings::load().lspServers);
}

vq::LSPLanguageStatus FakeInstaller::status(const std::string& folder, ProgrammingLanguage language) {
    std::lock_guard lock(mutex);
    folders.push_back(folder);
    vq::LSPLanguageStatus s;
    s.language = language;
    s.serverName = vq::languageDisplayName(language) + " server";
    s.isInstalled = installed.count(language) > 0;
    return s;
}

std::string FakeInstaller::install(ProgrammingLanguage language, const vq::LSPInstallStrategy& strategy,
                                   std::function<void(const vq::LSPInstallState&)> progress) {
    // The error is copied under the lock and the lock is dropped before progress runs, so a
    // callback that calls back into this object does not lock the non-recursive mutex twice.
    std::string error;
    {
        std::lock_guard lock(mutex);
        calls.push_back("install:" + std::string(vq::rawValue(language)) + ":" + strategy.id);
        if (installError) error = *installError;
    }
    progress(vq::LSPInstallState::installing(language, strategy.label));
    if (!error.empty()) {
        // A failure is reported twice, as a failed state and as an exception, and the language is
        // left out of the installed set.
        progress(vq::LSPInstallState::failed(language, error));
        throw std::runtime_error(error);
    }
    std::lock_guard lock(mutex);
    installed.insert(language);
    return "/home/dev/.velquarion/lsp-servers/" + std::string(vq::rawValue(language)) + "/bin/server";
}

void FakeInstaller::uninstall(ProgrammingLanguage language) {
    std::lock_guard lock(mutex);
    calls.push_back("uninstall:" + std::string(vq::rawValue(language)));
    installed.erase(language);
}

// Marks the language installed whatever the path is, then stores the choice after the lock is
// released, because the update runs code outside this class.
void FakeInstaller::choose(const std::string& folder, ProgrammingLanguage language, LSPInstallMethod method,
                           const std::optional<std::string>& executable) {
    {
        std::lock_guard lock(mutex);
        folders.push_back(folder);
        calls.push_back("choose:" + std::string(vq::rawValue(language)) + ":" + std::string(vq::caseName(method)) +
                        ":" + executable.value_or(""));
        installed.insert(language);
    }
    // As the real manager does: through the settings update it was given.
    updateSettings([&](vq::AppSettings& s) {
        s.lspServers[std::string(vq::rawValue(language))] = vq::LSPServerConfig{method, executable};
    });
}

// Erases the stored choice only. The installed set is left to uninstall, so a full removal needs
// both calls.
void FakeInstaller::forget(const std::string& folder, ProgrammingLanguage language) {
    {
        std::lock_guard lock(mutex);
        folders.push_back(folder);
        calls.push_back("forget:" + std::string(vq::rawValue(language)));
    }
    updateSettings([&](vq::AppSettings& s) { s.lspServers.erase(std::string(vq::rawValue(language))); });
}

vq::Project fixtureProject(const std::string& name, const std::string& path, int port, int chunks, int files) {
    vq::Project p = vq::Project::create(name, path, port);
    p.chunkCount = chunks;
    p.fileCount = files;
    // A project without chunks keeps no index date, so infra-scripts looks as if it was never
    // indexed.
    if (chunks > 0) p.lastIndexed = std::chrono::system_clock::now();
    return p;
}

void writeFixtureSettings(vq::StorageMode mode) {
    std::filesystem::remove(vq::AppSettings::filePath());
    vq::AppSettings::modify([&](vq::AppSettings& s) {
        // Starts from the defaults, so a field not set below, such as performanceLevel, has its
        // default value in the tests.
        s = vq::AppSettings{};
        s.addProject(fixtureProject("webshop", "/home/dev/code/webshop", 3333, 4210, 312));
        s.addProject(fixtureProject("billing-api", "/home/dev/work/billing-api", 3334, 1875, 143));
        s.addProject(fixtureProject("infra-scripts", "/home/dev/ops/infra-scripts", 3335, 0, 0));
        s.storageMode = mode;
        s.qdrantHost = "http://127.0.0.1:6333";
        s.hasCompletedOnboarding = true;
        s.lspEnabled = true;
        s.benchmarkedLevel = vq::PerformanceLevel::high;
    });
}

SettingsWorld::SettingsWorld(bool bundledModels) {
    state = std::make_unique<vq::AppState>(loop);
    manager = std::make_shared<FakeProjectManager>(*state);
    holder.set(manager);
    // The process id keeps test programs that run at the same time out of each other's models
    // folder.
    modelsFolder = std::filesystem::temp_directory_path() / ("vq-settings-models-" + std::to_string(::getpid()));
    std::filesystem::create_directories(modelsFolder);
    vq::ModelDownloadManager::Options o;
    o.modelHost = "http://127.0.0.1:9";
    o.modelsFolder = modelsFolder;
    o.bundledModels = bundledModels;
    o.mainLoop = &loop;
    models = std::make_unique<vq::ModelDownloadManager>(o);
    installer = std::make_shared<FakeInstaller>();
    // Without this, choose and forget would call an empty function and throw
    // std::bad_function_call.
    installer->updateSettings = state->settingsUpdate();

    vq::update::UpdateServiceOptions u;
    u.loop = &loop;
    u.applicationVersion = "1.4.0";
    u.makeUpdater = [this](vq::update::UserDriverInterface&, vq::update::UpdaterDelegateInterface&) {
        auto scripted = std::make_unique<ScriptedUpdater>();
        // The service owns the updater. This plain pointer lets a test read its counters and is
        // valid only while the service keeps the object.
        updater = scripted.get();
        return scripted;
    };
    updates = std::make_unique<vq::update::UpdateService>(std::move(u));

    // The fields are filled by position. The benchmark lambda reads benchmarkResult when it is
    // called, so a test can set the result after construction.
    vq::app::SettingsModel::Services s{loop,
                                       *state,
                                       holder,
                                       platform,
                                       *models,
                                       bundledModels,
                                       [this] { return benchmarkResult; },
                                       QStringLiteral("/home/dev/.velquarion"),
                                       QStringLiteral("1.4.0"),
                                       QStringLiteral("142"),
                                       [this] { windowsOpened.push_back("setup"); },
                                       [this] { windowsOpened.push_back("integration"); }};
    settings = std::make_unique<vq::app::SettingsModel>(std::move(s));
    updateModel = std::make_unique<vq::app::UpdateModel>(*updates, QStringLiteral("Debian GNU/Linux 12"));
    languageServers = std::make_unique<vq::app::LanguageServerSettingsModel>(loop, *state, installer, platform);
}

SettingsWorld::~SettingsWorld() {
    // The models go first because they use the state, the platform and the services. Pending loop
    // tasks then run while those are still alive.
    languageServers.reset();
    settings.reset();
    updateModel.reset();
    loop.runPending();
    std::error_code ec;
    // The error_code form does not throw on a file system error, which would end the program
    // inside a destructor.
    std::filesystem::remove_all(modelsFolder, ec);
}

bool settle(SettingsWorld& w, const std::function<bool()>& done) { return w.loop.runUntil(done); }

}  // namespace settingstest
