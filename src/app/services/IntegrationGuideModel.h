#pragma once
// The "Connect to AI Tools" window: the agents in a sidebar; for the chosen one whether the bridge
// is installed (and installing it), the configuration that registers every project with it, a copy
// of that text to the clipboard and its own configuration file opened. The texts come from
// integrations/AgentConfiguration; the file work and the install run on the model's worker and come
// back through a MainLoopLink.
//
// The status, the tag and the block speak of one bridge: the one the block names (integrations'
// bridgeCommand). The bridge beside the application counts as installed, as it works from there;
// copying it to the stable path is then offered as an option, never asked for as a step.
//
// Thread rules: main thread only. The clipboard and the file opener must outlive the model.

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "app/DesktopActions.h"
#include "app/KeyedListModel.h"
#include "core/model/IntegrationTool.h"
#include "core/state/AppState.h"
#include "core/system/MainLoop.h"
#include "core/system/SerialExecutor.h"
#include "integrations/InstallationStatus.h"

namespace vq::app {

// The agents in their fixed order: key (the raw value), name, glyph.
class IntegrationToolListModel : public KeyedListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The integration guide's agents")
public:
    explicit IntegrationToolListModel(QObject* parent = nullptr);
};

// The window's fixed texts, and the two that name the chosen agent.
class IntegrationGuideTexts : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The integration guide's model makes its texts")
    Q_PROPERTY(QString connectTo READ connectTo CONSTANT)
    Q_PROPERTY(QString mcpServers READ mcpServers CONSTANT)
    Q_PROPERTY(QString quickSetup READ quickSetup CONSTANT)
    Q_PROPERTY(QString ready READ ready CONSTANT)
    Q_PROPERTY(QString setupNeeded READ setupNeeded CONSTANT)
    Q_PROPERTY(QString configuration READ configuration CONSTANT)
    Q_PROPERTY(QString commands READ commands CONSTANT)
    Q_PROPERTY(QString copy READ copy CONSTANT)
    Q_PROPERTY(QString copied READ copied CONSTANT)
    Q_PROPERTY(QString openFile READ openFile CONSTANT)
    Q_PROPERTY(QString httpAvailable READ httpAvailable CONSTANT)
    Q_PROPERTY(QString checking READ checking CONSTANT)
    Q_PROPERTY(QString notInstalled READ notInstalled NOTIFY changed)
    Q_PROPERTY(QString installButton READ installButton CONSTANT)
    Q_PROPERTY(QString installed READ installed CONSTANT)
    Q_PROPERTY(QString installedHint READ installedHint NOTIFY changed)
    Q_PROPERTY(QString installing READ installing CONSTANT)
    Q_PROPERTY(QString failed READ failed CONSTANT)
    Q_PROPERTY(QString retry READ retry CONSTANT)
    Q_PROPERTY(QString installOption READ installOption NOTIFY changed)
public:
    using QObject::QObject;
    // The agent the texts name.
    void setToolName(const QString& name);
    // Where "Install MCP Bridge" puts the bridge, as the screens write paths.
    void setInstallTarget(const QString& path);

    QString connectTo() const { return QStringLiteral("connect to"); }
    QString mcpServers() const { return QStringLiteral("MCP Servers"); }
    QString quickSetup() const { return QStringLiteral("Quick Setup"); }
    QString ready() const { return QStringLiteral("ready"); }
    QString setupNeeded() const { return QStringLiteral("setup needed"); }
    QString configuration() const { return QStringLiteral("Configuration"); }
    QString commands() const { return QStringLiteral("Or from a terminal"); }
    QString copy() const { return QStringLiteral("Copy"); }
    QString copied() const { return QStringLiteral("Copied!"); }
    QString openFile() const { return QStringLiteral("Open File"); }
    QString httpAvailable() const { return QStringLiteral("HTTP API is always available when Velquarion is running."); }
    QString checking() const { return QStringLiteral("Checking installation..."); }
    QString notInstalled() const;
    QString installButton() const { return QStringLiteral("Install MCP Bridge"); }
    QString installed() const { return QStringLiteral("MCP Bridge installed!"); }
    QString installedHint() const;
    QString installing() const { return QStringLiteral("Installing..."); }
    QString failed() const { return QStringLiteral("Installation failed"); }
    QString retry() const { return QStringLiteral("Retry"); }
    // Below "MCP Bridge installed!" while the block names the bridge beside the application.
    QString installOption() const;
Q_SIGNALS:
    void changed();

private:
    QString toolName_;
    QString installTarget_;
};

class IntegrationGuideModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the application for the integration guide")
    Q_PROPERTY(vq::app::IntegrationToolListModel* tools READ tools CONSTANT)
    Q_PROPERTY(QString selectedTool READ selectedTool NOTIFY selectionChanged)
    Q_PROPERTY(QString toolName READ toolName NOTIFY selectionChanged)
    Q_PROPERTY(QString toolDescription READ toolDescription NOTIFY selectionChanged)
    Q_PROPERTY(QString toolGlyph READ toolGlyph NOTIFY selectionChanged)
    Q_PROPERTY(bool isHttpApi READ isHttpApi NOTIFY selectionChanged)
    Q_PROPERTY(QString configPath READ configPath NOTIFY selectionChanged)
    Q_PROPERTY(QString configText READ configText NOTIFY configChanged)
    Q_PROPERTY(QString configHint READ configHint NOTIFY selectionChanged)
    Q_PROPERTY(QString addCommands READ addCommands NOTIFY configChanged)
    Q_PROPERTY(bool commandsCopied READ commandsCopied NOTIFY copiedChanged)
    Q_PROPERTY(QString installationStatus READ installationStatus NOTIFY installationChanged)
    Q_PROPERTY(QString installError READ installError NOTIFY installationChanged)
    Q_PROPERTY(bool ready READ ready NOTIFY installationChanged)
    Q_PROPERTY(bool offersInstall READ offersInstall NOTIFY installationChanged)
    Q_PROPERTY(bool copied READ copied NOTIFY copiedChanged)
    Q_PROPERTY(int runningCount READ runningCount NOTIFY serversChanged)
    Q_PROPERTY(QString serversText READ serversText NOTIFY serversChanged)
    Q_PROPERTY(QString httpServersText READ httpServersText NOTIFY serversChanged)
    Q_PROPERTY(QString bridgePath READ bridgePath CONSTANT)
    Q_PROPERTY(vq::app::IntegrationGuideTexts* texts READ texts CONSTANT)

public:
    struct Options {
        std::filesystem::path bridgePath;         // where "Install MCP Bridge" puts the bridge
        std::function<void()> installBridge;      // throws with the failure's text; runs on the worker
        std::filesystem::path besideApplication;  // the bridge shipped beside the application
    };
    IntegrationGuideModel(MainLoop& loop, AppState& state, ClipboardWriter& clipboard, FileOpener& opener,
                          Options options, QObject* parent = nullptr);
    ~IntegrationGuideModel() override;

    IntegrationToolListModel* tools() { return &tools_; }
    QString selectedTool() const { return QString::fromUtf8(rawValue(selected_).data()); }
    QString toolName() const;
    QString toolDescription() const;
    QString toolGlyph() const;
    bool isHttpApi() const { return !isMCPClient(selected_); }
    QString configPath() const { return QString::fromStdString(vq::configPath(selected_)); }
    QString configText() const;
    // What to do with the block in the agent's file, where pasting it as the file would lose more
    // than servers (Claude Code's file holds its whole state); empty for the others.
    QString configHint() const;
    // Claude Code's one-line registrations of the same servers; empty for the other agents.
    QString addCommands() const;
    bool commandsCopied() const { return commandsCopied_; }
    QString installationStatus() const { return QString::fromLatin1(integrations::statusName(status_.kind())); }
    QString installError() const;
    // The tag's "ready": the bridge the block names was there when last looked at, so the block
    // works even while an optional install runs or after it failed.
    bool ready() const;
    // The block names the bridge beside the application: installing the stable copy is optional.
    bool offersInstall() const;
    bool copied() const { return copied_ == selected_; }
    int runningCount() const { return state_.runningServerCount(); }
    QString serversText() const;
    QString httpServersText() const;
    QString bridgePath() const { return QString::fromStdString(options_.bridgePath.string()); }
    IntegrationGuideTexts* texts() { return &texts_; }
    const integrations::InstallationStatus& status() const { return status_; }

    // A new window: Claude Code chosen, nothing copied, the bridge not yet looked at.
    void startOver();
    Q_INVOKABLE void select(const QString& rawTool);
    // The window came on screen: whether the bridge the block names is there (the HTTP API needs none).
    Q_INVOKABLE void appear();
    Q_INVOKABLE void installBridge();
    Q_INVOKABLE void copyConfiguration();
    Q_INVOKABLE void copyCommands();
    Q_INVOKABLE void openConfigFile();

    // Returns once every task queued so far has ended and its changes are on the loop (tests).
    void waitForWorker();

Q_SIGNALS:
    void selectionChanged();
    void configChanged();
    void installationChanged();
    void copiedChanged();
    void serversChanged();

private:
    // The bridge the configuration names: the installed one once it is there (integrations' rule).
    std::filesystem::path bridgeCommand() const;
    void setStatus(integrations::InstallationStatus status);
    void post(std::function<void()> onMain);

    MainLoop& loop_;
    AppState& state_;
    ClipboardWriter& clipboard_;
    FileOpener& opener_;
    Options options_;
    IntegrationToolListModel tools_;
    IntegrationGuideTexts texts_{this};
    IntegrationTool selected_ = IntegrationTool::claudeCode;
    integrations::InstallationStatus status_;
    // What the last look found: the named bridge is there; it is the installed copy.
    bool bridgePresent_ = false;
    bool installedCopy_ = false;
    std::optional<IntegrationTool> copied_;
    bool commandsCopied_ = false;
    std::shared_ptr<MainLoopLink> link_;
    int stateToken_ = 0;
    std::unique_ptr<SerialExecutor> worker_;
};

}  // namespace vq::app
