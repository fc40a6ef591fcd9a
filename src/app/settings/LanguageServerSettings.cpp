/*
 * Lists language servers with their install state and carries out installs, removals and path
 * choices for them. The model reads its state on the main thread, copies what a task needs, and
 * runs the installer on the shared thread pool; the results return through a guarded post and are
 * redrawn by showRows. Changes to a server end in afterChange, which loads definitions and
 * statuses afresh instead of patching the rows. The installer is shared with the tasks, so it
 * lives as long as the last one that uses it.
 */
#include "app/settings/LanguageServerSettings.h"

#include <QDir>

#include "app/QtText.h"
#include "base/ThreadPool.h"
#include "core/settings/AppSettings.h"
#include "lsp/LspDiscovery.h"
#include "lsp/LspInstaller.h"
#include "lsp/LspServerManager.h"

namespace vq::app {

namespace {
// Keeps no server state between calls: definitions are built from freshly loaded settings, and a
// manager is made for the given folder each time. Choices are saved through updateSettings_, which
// each manager receives.
class RealLanguageServerInstaller final : public LanguageServerInstaller {
public:
    explicit RealLanguageServerInstaller(SettingsUpdate updateSettings) : updateSettings_(std::move(updateSettings)) {}
    std::vector<LSPServerDefinition> definitions() override {
        return lspServerDefinitions(AppSettings::load().lspServers);
    }
    LSPLanguageStatus status(const std::string& folder, ProgrammingLanguage language) override {
        LSPServerManager manager(folder, updateSettings_);
        return manager.languageStatus(language);
    }
    // Blocks until the installation ends, so it belongs on a worker. The returned path is what the
    // model then records as the chosen executable.
    std::string install(ProgrammingLanguage language, const LSPInstallStrategy& strategy,
                        std::function<void(const LSPInstallState&)> progress) override {
        LSPInstaller installer;
        installer.setOnStateChange(std::move(progress));
        return installer.install(language, strategy);
    }
    void uninstall(ProgrammingLanguage language) override { LSPInstaller::uninstall(language); }
    void choose(const std::string& folder, ProgrammingLanguage language, LSPInstallMethod method,
                const std::optional<std::string>& executable) override {
        LSPServerManager manager(folder, updateSettings_);
        manager.setUserConfig(language, method, executable);
    }
    void forget(const std::string& folder, ProgrammingLanguage language) override {
        LSPServerManager manager(folder, updateSettings_);
        manager.resetUserConfig(language);
    }
    std::optional<std::string> nodeExecutable() override { return findNodeExecutable(); }

private:
    const SettingsUpdate updateSettings_;
};

// Goes through all known languages, not the loaded rows, so it also works before the first refresh
// has finished. An unknown name gives nullopt, and the callers then do nothing.
std::optional<ProgrammingLanguage> languageNamed(const QString& raw) {
    for (ProgrammingLanguage l : allProgrammingLanguages())
        if (QString::fromUtf8(rawValue(l)) == raw) return l;
    return std::nullopt;
}

}  // namespace

std::shared_ptr<LanguageServerInstaller> makeLanguageServerInstaller(SettingsUpdate updateSettings) {
    return std::make_shared<RealLanguageServerInstaller>(std::move(updateSettings));
}

// The order of these names is the order in which update lists each row's values; change both
// together.
LanguageServerRowsModel::LanguageServerRowsModel(QObject* parent)
    : KeyedListModel({"language", "title", "serverName", "tag", "action", "installOptions", "canChoosePath",
                      "installing", "progressText", "executablePath"},
                     parent) {}

void LanguageServerRowsModel::update(const std::vector<LSPServerDefinition>& definitions,
                                     const std::map<ProgrammingLanguage, LSPLanguageStatus>& statuses,
                                     const LSPInstallState& install) {
    std::vector<Row> rows;
    for (const auto& d : definitions) {
        const auto found = statuses.find(d.language);
        // A definition without a status entry is tagged "offline", which keeps it apart from a
        // server that was looked at and found missing.
        const LSPLanguageStatus* status = found == statuses.end() ? nullptr : &found->second;
        QString tag = QStringLiteral("not installed");
        if (!status)
            tag = QStringLiteral("offline");
        else if (status->isConnected)
            tag = QStringLiteral("running");
        else if (status->isInstalled)
            tag = QStringLiteral("ready");
        QString action = QStringLiteral("install");
        // Checked before the installed state: a server whose single strategy is systemProvided
        // offers no action, installed or not. With a second strategy beside it, the row gets
        // "install" or "menu" as usual.
        if (d.availableStrategies.size() == 1 && d.availableStrategies[0].method == LSPInstallMethod::systemProvided)
            action = QStringLiteral("none");
        else if (status && status->isInstalled)
            action = QStringLiteral("menu");
        QVariantList options;
        bool canChoosePath = false;
        // A customPath strategy becomes a flag, not an option, because it needs a file chosen by
        // the user. Three strategies of which one is customPath thus give two install options and
        // canChoosePath true.
        for (const auto& s : d.availableStrategies) {
            if (s.method == LSPInstallMethod::customPath) {
                canChoosePath = true;
                continue;
            }
            options << QVariantMap{{QStringLiteral("id"), qtext(s.id)}, {QStringLiteral("label"), qtext(s.label)}};
        }
        // One install state serves the whole table, so the language must match too; otherwise each
        // row would show the progress text.
        const bool installing = install.kind == LSPInstallState::Kind::installing && install.language == d.language;
        QString path;
        // The path appears only for an installed server whose user configuration names an
        // executable; in other cases it stays empty.
        if (status && status->isInstalled && d.userConfig && d.userConfig->executablePath)
            path = qtext(*d.userConfig->executablePath);
        const QString key = QString::fromUtf8(rawValue(d.language));
        rows.push_back({key,
                        {key, qtext(languageDisplayName(d.language)), qtext(d.serverName), tag, action, options,
                         canChoosePath, installing, installing ? qtext(install.text) : QString(), path}});
    }
    setRows(std::move(rows));
}

LanguageServerSettingsModel::LanguageServerSettingsModel(MainLoop& loop, AppState& state,
                                                         std::shared_ptr<LanguageServerInstaller> installer,
                                                         settings::SettingsPlatform& platform, QObject* parent)
    : QObject(parent),
      loop_(loop),
      state_(state),
      installer_(std::move(installer)),
      platform_(platform),
      link_(std::make_shared<MainLoopLink>(loop)) {}

// Does not wait for pool tasks. They hold the installer and their inputs themselves, and the
// closed link keeps their follow-up steps away from the model.
LanguageServerSettingsModel::~LanguageServerSettingsModel() { link_->close(); }

// The folder whose servers are asked about: the selected project's, else the first project's, else
// the home directory. A selected id that no longer matches a project also falls through to the
// first project. Callers evaluate this on the main thread while building the task, so the worker
// never reads the state.
std::string LanguageServerSettingsModel::statusFolder() const {
    const AppSettings& s = state_.settings();
    if (const auto& id = state_.selectedProjectId())
        if (auto p = s.findProject(*id)) return p->path;
    if (!s.projects.empty()) return s.projects.front().path;
    return QDir::homePath().toStdString();
}

// Tasks go to a shared pool, so two of them may overlap, unlike jobs on a serial worker. The work
// function must not touch the model; only the then function may, as it runs guarded on the main
// loop. It is posted only when work returns normally, so an error to be reported has to be caught
// inside work, as install does.
void LanguageServerSettingsModel::onWorker(std::function<void()> work, std::function<void()> then) {
    ThreadPool::shared().submit([work = std::move(work), then = std::move(then), link = link_] {
        work();
        link->post(link->guard(then));
    });
}

void LanguageServerSettingsModel::showRows() {
    rows_.update(definitions_, statuses_, installState_);
    Q_EMIT changed();
}

void LanguageServerSettingsModel::refresh() {
    // A count and not a flag, because refreshes can overlap: with two under way it goes from 2 to
    // 1 when the first ends, and reaches 0 only with the second.
    ++loads_;
    Q_EMIT changed();
    struct Loaded {
        std::vector<LSPServerDefinition> definitions;
        std::map<ProgrammingLanguage, LSPLanguageStatus> statuses;
        bool node = false;
    };
    // Filled by the worker and read on the main thread only after the post, so the two never use
    // it at the same time and it needs no lock.
    auto loaded = std::make_shared<Loaded>();
    onWorker(
        [installer = installer_, folder = statusFolder(), loaded] {
            for (auto& d : installer->definitions()) {
                // TypeScript's server serves JavaScript too: one row for both.
                if (d.language == ProgrammingLanguage::javascript) continue;
                loaded->statuses[d.language] = installer->status(folder, d.language);
                loaded->definitions.push_back(std::move(d));
            }
            loaded->node = installer->nodeExecutable().has_value();
        },
        [this, loaded] {
            definitions_ = std::move(loaded->definitions);
            // Merged by language into the statuses already held; an entry the new load does not
            // mention stays.
            for (auto& [language, status] : loaded->statuses) statuses_[language] = std::move(status);
            nodeFound_ = loaded->node;
            --loads_;
            showRows();
        });
}

std::optional<LSPServerDefinition> LanguageServerSettingsModel::definition(const QString& language) const {
    for (const auto& d : definitions_)
        if (QString::fromUtf8(rawValue(d.language)) == language) return d;
    return std::nullopt;
}

void LanguageServerSettingsModel::install(const QString& language, const QString& strategyId) {
    // Looks only at the loaded definitions, so a request for a language without a row is ignored,
    // as is a strategy id its definition does not offer.
    const auto d = definition(language);
    if (!d) return;
    std::optional<LSPInstallStrategy> strategy;
    for (const auto& s : d->availableStrategies)
        if (QString::fromStdString(s.id) == strategyId) strategy = s;
    if (!strategy) return;
    // Shown before the task is queued, so the row changes at once even if the pool is busy.
    installState_ = LSPInstallState::installing(d->language, "Starting...");
    showRows();
    auto outcome = std::make_shared<std::pair<std::optional<std::string>, std::string>>();  // path, error
    // Called by the installer during its work, so it passes a copy of each state to the main loop
    // and changes installState_ only there.
    auto progress = [this, link = link_](const LSPInstallState& state) {
        link->post(link->guard([this, state] {
            installState_ = state;
            showRows();
        }));
    };
    onWorker(
        [installer = installer_, folder = statusFolder(), language = d->language, strategy = *strategy, progress,
         outcome] {
            try {
                outcome->first = installer->install(language, strategy, progress);
                // Recorded only after install has returned a path; a failed install throws past
                // this line and leaves the earlier choice in place.
                installer->choose(folder, language, strategy.method, outcome->first);
            } catch (const std::exception& e) {
                outcome->second = e.what();
            }
        },
        [this, outcome] {
            // Cleared after success and failure alike, so no row is left showing progress.
            installState_ = {};
            // No path means that install threw. The exception's text is shown, or "Unknown error"
            // when that text is empty.
            if (!outcome->first) {
                errorMessage_ = outcome->second.empty() ? QStringLiteral("Unknown error") : qtext(outcome->second);
                return showRows();
            }
            showRows();
            afterChange();
        });
}

void LanguageServerSettingsModel::chooseExecutable(const QString& language) {
    const auto l = languageNamed(language);
    if (!l) return;
    // The answer may come after the model is gone, hence the guard. An empty answer changes
    // nothing.
    platform_.chooseExecutable(link_->guard([this, l = *l](const std::optional<QString>& path) {
        if (path) setCustomPath(l, path->toStdString());
    }));
}

// Installs nothing: it stores the path as the language's customPath choice and then reloads the
// rows.
void LanguageServerSettingsModel::setCustomPath(ProgrammingLanguage language, const std::string& path) {
    onWorker([installer = installer_, folder = statusFolder(), language,
              path] { installer->choose(folder, language, LSPInstallMethod::customPath, path); },
             [this] { afterChange(); });
}

void LanguageServerSettingsModel::uninstall(const QString& language) {
    const auto l = languageNamed(language);
    if (!l) return;
    onWorker(
        [installer = installer_, folder = statusFolder(), l = *l] {
            // A folder that cannot be removed still leaves the choice forgotten.
            try {
                installer->uninstall(l);
            } catch (const std::exception&) {
            }
            installer->forget(folder, l);
        },
        [this] { afterChange(); });
}

void LanguageServerSettingsModel::afterChange() {
    // The choice is in the state's settings and on disk already (the installer saves through the
    // state); the rows show what the file now holds.
    refresh();
}

void LanguageServerSettingsModel::copyNodeInstallCommand() { platform_.copyText(nodeInstallCommand()); }

// The message stays until this call or until another failed install replaces it; a refresh does
// not clear it.
void LanguageServerSettingsModel::dismissError() {
    errorMessage_.clear();
    Q_EMIT changed();
}

}  // namespace vq::app
