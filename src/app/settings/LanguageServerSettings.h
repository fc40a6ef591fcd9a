#pragma once
// The language-server sheet: one row per built-in server (JavaScript is served by the TypeScript
// row), its status as a short-lived manager for the status folder sees it, and the install,
// choose-an-executable and uninstall flows. Everything that touches servers goes through a
// LanguageServerInstaller (the real one wraps the language-server manager and installer of
// src/lsp; tests give a fake) and runs on pool workers; results come back on the main loop.
// A choice is saved through the application state's settings (the installer's settings update),
// so the file keeps one writer. Main thread only.

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/KeyedListModel.h"
#include "app/settings/SettingsPlatform.h"
#include "core/state/AppState.h"
#include "lsp/LspCatalogue.h"

namespace vq::app {

// Blocking calls; the sheet makes them on pool workers, several at once.
class LanguageServerInstaller {
public:
    virtual ~LanguageServerInstaller() = default;
    // The built-in servers with the user's stored choices.
    virtual std::vector<LSPServerDefinition> definitions() = 0;
    // The status a manager made for `folder` reports (it starts no server).
    virtual LSPLanguageStatus status(const std::string& folder, ProgrammingLanguage language) = 0;
    // Installs by the strategy and returns the executable; throws with the text to show.
    // `progress` gets the installer's states, on the installing thread.
    virtual std::string install(ProgrammingLanguage language, const LSPInstallStrategy& strategy,
                                std::function<void(const LSPInstallState&)> progress) = 0;
    virtual void uninstall(ProgrammingLanguage language) = 0;  // throws on a file-system failure
    // Stores or forgets the user's choice (through a manager made for `folder`); returns once it
    // is saved.
    virtual void choose(const std::string& folder, ProgrammingLanguage language, LSPInstallMethod method,
                        const std::optional<std::string>& executable) = 0;
    virtual void forget(const std::string& folder, ProgrammingLanguage language) = 0;
    virtual std::optional<std::string> nodeExecutable() = 0;
};
// The real one: src/lsp's LSPServerManager and LSPInstaller; choices are saved through
// `updateSettings` (the application state's, AppState::settingsUpdate).
std::shared_ptr<LanguageServerInstaller> makeLanguageServerInstaller(SettingsUpdate updateSettings);

// Rows: language (raw value, the key), title, serverName, tag ("offline", "running", "ready",
// "not installed"), action ("none", "menu", "install"), installOptions (list of {id, label}),
// canChoosePath (a customPath option exists), installing, progressText, executablePath.
class LanguageServerRowsModel : public vq::app::KeyedListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The language-server sheet's rows")
public:
    explicit LanguageServerRowsModel(QObject* parent = nullptr);
    void update(const std::vector<LSPServerDefinition>& definitions,
                const std::map<ProgrammingLanguage, LSPLanguageStatus>& statuses, const LSPInstallState& install);
};

class LanguageServerSettingsModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The language-server sheet")
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    Q_PROPERTY(vq::app::LanguageServerRowsModel* rows READ rows CONSTANT)
    Q_PROPERTY(bool nodeFound READ nodeFound NOTIFY changed)
    Q_PROPERTY(QString nodeInstallCommand READ nodeInstallCommand CONSTANT)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY changed)

public:
    static constexpr const char* kNodeInstallCommand = "sudo apt install nodejs npm";

    LanguageServerSettingsModel(MainLoop& loop, AppState& state, std::shared_ptr<LanguageServerInstaller> installer,
                                settings::SettingsPlatform& platform, QObject* parent = nullptr);
    ~LanguageServerSettingsModel() override;

    bool loading() const { return loads_ > 0; }
    LanguageServerRowsModel* rows() { return &rows_; }
    bool nodeFound() const { return nodeFound_; }
    QString nodeInstallCommand() const { return QString::fromUtf8(kNodeInstallCommand); }
    QString errorMessage() const { return errorMessage_; }
    // The selected project's folder, else the first project's, else the home folder.
    std::string statusFolder() const;

    Q_INVOKABLE void refresh();
    Q_INVOKABLE void install(const QString& language, const QString& strategyId);
    // Opens the file picker; a picked file becomes the language's executable.
    Q_INVOKABLE void chooseExecutable(const QString& language);
    void setCustomPath(ProgrammingLanguage language, const std::string& path);
    Q_INVOKABLE void uninstall(const QString& language);
    Q_INVOKABLE void copyNodeInstallCommand();
    Q_INVOKABLE void dismissError();

Q_SIGNALS:
    void changed();

private:
    // Runs `work` on a worker, then `then` here (unless the sheet has gone).
    void onWorker(std::function<void()> work, std::function<void()> then);
    void showRows();
    void afterChange();
    std::optional<LSPServerDefinition> definition(const QString& language) const;

    MainLoop& loop_;
    AppState& state_;
    std::shared_ptr<LanguageServerInstaller> installer_;
    settings::SettingsPlatform& platform_;
    LanguageServerRowsModel rows_;
    std::vector<LSPServerDefinition> definitions_;
    std::map<ProgrammingLanguage, LSPLanguageStatus> statuses_;
    LSPInstallState installState_;
    int loads_ = 0;
    bool nodeFound_ = false;
    QString errorMessage_;
    std::shared_ptr<MainLoopLink> link_;
};

}  // namespace vq::app
