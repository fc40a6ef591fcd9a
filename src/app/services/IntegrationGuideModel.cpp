/*
 * Backs the guide that connects an agent to the MCP bridge: it tracks the chosen tool, whether a
 * bridge can be run, and the configuration text to copy. Disk work runs on a serial worker, and
 * its results return to the main thread through the link before any member changes. Installation
 * state goes through setStatus, which also announces the configuration, since the bridge path in
 * that text can change with it. Texts that depend on the tool name or install path live in a
 * separate object that the model keeps up to date.
 */
#include "app/services/IntegrationGuideModel.h"

#include <unistd.h>

#include "app/QtText.h"
#include "core/system/HomeDirectory.h"
#include "integrations/AgentConfiguration.h"

namespace vq::app {

using integrations::InstallationStatus;

namespace {

// How long "Copied!" stays on the button.
constexpr std::chrono::seconds kCopiedFor{2};

}  // namespace

IntegrationToolListModel::IntegrationToolListModel(QObject* parent) : KeyedListModel({"key", "name", "glyph"}, parent) {
    std::vector<Row> rows;
    // The raw value serves both as the row's identity and as its first role; the three values
    // follow the order of the role names given to the base class.
    for (IntegrationTool t : allIntegrationTools())
        rows.push_back(Row{qtext(rawValue(t)), {qtext(rawValue(t)), qtext(displayName(t)), qtext(iconGlyph(t))}});
    setRows(std::move(rows));
}

IntegrationGuideModel::IntegrationGuideModel(MainLoop& loop, AppState& state, ClipboardWriter& clipboard,
                                             FileOpener& opener, Options options, QObject* parent)
    : QObject(parent),
      loop_(loop),
      state_(state),
      clipboard_(clipboard),
      opener_(opener),
      options_(std::move(options)),
      link_(std::make_shared<MainLoopLink>(loop)),
      worker_(std::make_unique<SerialExecutor>()) {
    // select() later refreshes only the tool name; the install target is set just here.
    texts_.setToolName(toolName());
    texts_.setInstallTarget(QString::fromStdString(abbreviateHome(options_.bridgePath.string())));
    // A settings change can alter the project list, which feeds both the configuration and the
    // total in the server count. A project state change affects only how many are running.
    stateToken_ = state_.observe([this](std::string_view property) {
        if (property == AppState::kSettings) {
            Q_EMIT configChanged();
            Q_EMIT serversChanged();
        }
        if (property == AppState::kProjectStates) Q_EMIT serversChanged();
    });
}

IntegrationGuideModel::~IntegrationGuideModel() {
    // The link closes first, so that a result from a task still on the worker is not delivered to
    // a model being torn down.
    link_->close();
    state_.unobserve(stateToken_);
    worker_.reset();
}

QString IntegrationGuideModel::toolName() const { return qtext(displayName(selected_)); }
QString IntegrationGuideModel::toolDescription() const { return qtext(description(selected_)); }
QString IntegrationGuideModel::toolGlyph() const { return qtext(iconGlyph(selected_)); }

QString IntegrationGuideModel::configText() const {
    return QString::fromStdString(
        integrations::configurationText(selected_, bridgeCommand().string(), state_.settings().projects));
}

QString IntegrationGuideModel::configHint() const {
    if (selected_ != IntegrationTool::claudeCode) return {};
    return QStringLiteral(
        "Claude Code keeps its own state in this file: add the servers below to its \"mcpServers\" and keep "
        "everything else in it. Or run the commands under them instead.");
}

QString IntegrationGuideModel::addCommands() const {
    if (selected_ != IntegrationTool::claudeCode) return {};
    return QString::fromStdString(
        integrations::claudeCodeAddCommands(bridgeCommand().string(), state_.settings().projects));
}

// Worked out on each call rather than stored, so the configuration and the commands follow a
// bridge installed in the meantime.
std::filesystem::path IntegrationGuideModel::bridgeCommand() const {
    return integrations::bridgeCommand(options_.bridgePath, options_.besideApplication);
}

QString IntegrationGuideModel::installError() const {
    const auto& error = status_.error();
    return error ? QString::fromStdString(error->message) : QString();
}

bool IntegrationGuideModel::ready() const {
    using Kind = InstallationStatus::Kind;
    // Installing or a failed install still counts as ready when a bridge was already present: with
    // one beside the application, a failed copy leaves the guide usable, while with none the same
    // failure gives false.
    if (status_.is(Kind::installed)) return true;
    return bridgePresent_ && (status_.is(Kind::installing) || status_.is(Kind::error));
}

bool IntegrationGuideModel::offersInstall() const {
    // The HTTP API is ruled out first because appear() marks it installed without looking for a
    // bridge.
    return !isHttpApi() && status_.is(InstallationStatus::Kind::installed) && bridgePresent_ && !installedCopy_;
}

QString IntegrationGuideModel::serversText() const {
    return QStringLiteral("%1 of %2 running").arg(runningCount()).arg(state_.settings().projects.size());
}

QString IntegrationGuideModel::httpServersText() const {
    const int running = runningCount();
    return running == 0 ? QStringLiteral("No servers running") : QStringLiteral("%1 server(s) running").arg(running);
}

void IntegrationGuideTexts::setToolName(const QString& name) {
    if (name == toolName_) return;
    toolName_ = name;
    Q_EMIT changed();
}

void IntegrationGuideTexts::setInstallTarget(const QString& path) {
    if (path == installTarget_) return;
    installTarget_ = path;
    Q_EMIT changed();
}

QString IntegrationGuideTexts::installOption() const {
    return QStringLiteral(
               "It runs from the application's folder. Optionally, install a copy at %1: that path stays the same "
               "when Velquarion is rebuilt or moved, and the configuration then names it.")
        .arg(installTarget_);
}

QString IntegrationGuideTexts::notInstalled() const {
    return QStringLiteral("Install MCP bridge to connect %1 with Velquarion.").arg(toolName_);
}

QString IntegrationGuideTexts::installedHint() const {
    return QStringLiteral("Now copy the configuration below and add it to %1.").arg(toolName_);
}

void IntegrationGuideModel::post(std::function<void()> onMain) { link_->post(link_->guard(std::move(onMain))); }

void IntegrationGuideModel::setStatus(InstallationStatus status) {
    // An unchanged status emits nothing, so callers set the bridge flags before calling this, and
    // views reading them on the signal see the new values.
    if (status == status_) return;
    status_ = std::move(status);
    Q_EMIT installationChanged();
    // Once installed, the configuration names the installed bridge.
    Q_EMIT configChanged();
}

void IntegrationGuideModel::startOver() {
    select(QString::fromUtf8(rawValue(IntegrationTool::claudeCode).data()));
    // select() returns early when Claude Code is already chosen, so the copied marks need their
    // own reset and signal.
    if (copied_ || commandsCopied_) {
        copied_.reset();
        commandsCopied_ = false;
        Q_EMIT copiedChanged();
    }
    bridgePresent_ = installedCopy_ = false;
    setStatus(InstallationStatus::checking());
}

void IntegrationGuideModel::select(const QString& rawTool) {
    const auto tool = integrationToolFromRaw(rawTool.toStdString());
    // An unknown tool name or the current one leaves everything as it is and emits nothing.
    if (!tool || *tool == selected_) return;
    selected_ = *tool;
    texts_.setToolName(toolName());
    Q_EMIT selectionChanged();
    Q_EMIT configChanged();
    Q_EMIT copiedChanged();
}

void IntegrationGuideModel::appear() {
    // The HTTP API needs no bridge program, so there is nothing to check on disk.
    if (isHttpApi()) return setStatus(InstallationStatus::installed());
    bridgePresent_ = installedCopy_ = false;
    setStatus(InstallationStatus::checking());
    // The same rule the block follows, so the status speaks of the bridge the block names.
    worker_->post([this, installed = options_.bridgePath, beside = options_.besideApplication] {
        const std::filesystem::path named = integrations::bridgeCommand(installed, beside);
        const bool present = ::access(named.c_str(), X_OK) == 0;
        // True only when the rule picked the installed path and that file can be run; a bridge
        // found beside the application gives present but not installedCopy.
        const bool installedCopy = present && named == installed;
        post([this, present, installedCopy] {
            bridgePresent_ = present;
            installedCopy_ = installedCopy;
            setStatus(present ? InstallationStatus::installed() : InstallationStatus::notInstalled());
        });
    });
}

void IntegrationGuideModel::installBridge() {
    // A second request during an install is ignored, so two installs are not queued.
    if (status_.is(InstallationStatus::Kind::installing)) return;
    setStatus(InstallationStatus::installing());
    // The install function is copied into the task, so the worker does not read the model's
    // options. A thrown std::exception is carried back as text and becomes the failed status on
    // the main thread.
    worker_->post([this, install = options_.installBridge] {
        std::optional<std::string> failure;
        try {
            install();
        } catch (const std::exception& e) {
            failure = e.what();
        }
        post([this, failure] {
            // A failure leaves both flags alone, so a bridge that was present before stays usable.
            if (!failure) bridgePresent_ = installedCopy_ = true;
            setStatus(failure ? InstallationStatus::failed(*failure) : InstallationStatus::installed());
        });
    });
}

void IntegrationGuideModel::copyConfiguration() {
    clipboard_.setText(configText());
    // The tool is remembered, not just a flag, so the delayed reset can tell which copy it belongs
    // to. Copy for tool A, then switch to B and copy within two seconds: A's reset finds B and
    // does nothing, and B's own reset clears the mark.
    const IntegrationTool copiedTool = selected_;
    copied_ = copiedTool;
    Q_EMIT copiedChanged();
    loop_.postAfter(kCopiedFor, link_->guard([this, copiedTool] {
        if (copied_ != copiedTool || selected_ != copiedTool) return;
        copied_.reset();
        Q_EMIT copiedChanged();
    }));
}

void IntegrationGuideModel::copyCommands() {
    const QString commands = addCommands();
    // Tools other than Claude Code have no commands; returning here keeps the clipboard's
    // contents.
    if (commands.isEmpty()) return;
    clipboard_.setText(commands);
    commandsCopied_ = true;
    Q_EMIT copiedChanged();
    loop_.postAfter(kCopiedFor, link_->guard([this] {
        if (!commandsCopied_) return;
        commandsCopied_ = false;
        Q_EMIT copiedChanged();
    }));
}

void IntegrationGuideModel::openConfigFile() {
    const std::filesystem::path file = integrations::configurationFile(selected_);
    // An empty path means the tool has no configuration file to open.
    if (file.empty()) return;
    worker_->post([this, file] {
        // A file that cannot be made is still handed to the desktop, which says what it can.
        integrations::ensureConfigurationFile(file);
        // Creating the file touches the disk and stays on the worker; opening it goes back to the
        // main thread, after the attempt to create it.
        post([this, file] { opener_.open(file); });
    });
}

void IntegrationGuideModel::waitForWorker() {
    // The worker runs its tasks in order, so once this empty one finishes, the earlier ones have
    // too. Results they posted to the main loop may still be waiting there.
    worker_->submit([] {}).wait();
}

}  // namespace vq::app
