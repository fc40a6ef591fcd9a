#pragma once
// The first-run wizard's state and actions for its QML view (OnboardingView.qml): the six steps
// with their heights and footer, the agent choice, the first project (recent repositories, a
// dropped or browsed folder, its registration through the project manager), the indexing progress
// with its pipeline and carousel, the connect step's block and the connection check, and the
// model-download banner. The application makes one and hands it to the panel; the view calls
// appear() when it comes on screen (a fresh wizard at step 0) and disappear() when it goes.
// Main thread only; disk work (the scan, a drop's folder test) runs on the pool and posts back.

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>
#include <QStringList>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "app/ProjectManagerHolder.h"
#include "app/onboarding/ConnectionCheck.h"
#include "app/onboarding/OnboardingFlow.h"
#include "app/onboarding/OnboardingLists.h"
#include "core/state/AppState.h"
#include "core/system/MainLoop.h"
#include "embedding/ModelDownloadManager.h"

namespace vq::app {

class OnboardingModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the application")
    Q_PROPERTY(int totalSteps READ totalSteps CONSTANT)
    Q_PROPERTY(int wizardWidth READ wizardWidth CONSTANT)
    Q_PROPERTY(int currentStep READ currentStep NOTIFY stepChanged)
    Q_PROPERTY(int windowHeight READ windowHeight NOTIFY heightChanged)
    Q_PROPERTY(bool backShown READ backShown NOTIFY stepChanged)
    Q_PROPERTY(bool skipShown READ skipShown NOTIFY stepChanged)
    Q_PROPERTY(QString forwardTitle READ forwardTitle NOTIFY stepChanged)
    Q_PROPERTY(bool forwardAccent READ forwardAccent NOTIFY stepChanged)
    Q_PROPERTY(QString selectedIDE READ selectedIDE NOTIFY agentChanged)
    Q_PROPERTY(vq::app::OnboardingAgentListModel* agents READ agents CONSTANT)
    Q_PROPERTY(bool hasSelection READ hasSelection NOTIFY selectionChanged)
    Q_PROPERTY(QString selectedProjectPath READ selectedProjectPath NOTIFY selectionChanged)
    Q_PROPERTY(QString selectedProjectName READ selectedProjectName NOTIFY selectionChanged)
    Q_PROPERTY(QString selectedDisplayPath READ selectedDisplayPath NOTIFY selectionChanged)
    Q_PROPERTY(bool dragTargeted READ dragTargeted NOTIFY dragChanged)
    Q_PROPERTY(vq::app::OnboardingRepositoryListModel* recentRepos READ recentRepos CONSTANT)
    Q_PROPERTY(bool hasAddedProject READ hasAddedProject NOTIFY addedProjectChanged)
    Q_PROPERTY(QString projectError READ projectError NOTIFY addedProjectChanged)
    Q_PROPERTY(bool hasProgress READ hasProgress NOTIFY progressChanged)
    Q_PROPERTY(double progress READ progress NOTIFY progressChanged)
    Q_PROPERTY(QString filesText READ filesText NOTIFY progressChanged)
    Q_PROPERTY(QString estimateText READ estimateText NOTIFY progressChanged)
    Q_PROPERTY(QString currentFileName READ currentFileName NOTIFY progressChanged)
    Q_PROPERTY(QString chunksText READ chunksText NOTIFY progressChanged)
    Q_PROPERTY(vq::app::OnboardingPipelineListModel* pipeline READ pipeline CONSTANT)
    Q_PROPERTY(int carouselSlide READ carouselSlide NOTIFY carouselChanged)
    Q_PROPERTY(QString connectTitle READ connectTitle NOTIFY agentChanged)
    Q_PROPERTY(QString configPath READ configPath NOTIFY agentChanged)
    Q_PROPERTY(QString pathHint READ pathHint NOTIFY agentChanged)
    Q_PROPERTY(QString restartHint READ restartHint NOTIFY agentChanged)
    Q_PROPERTY(QString waitingText READ waitingText NOTIFY agentChanged)
    Q_PROPERTY(QStringList tips READ tips NOTIFY agentChanged)
    Q_PROPERTY(QString snippet READ snippet NOTIFY snippetChanged)
    Q_PROPERTY(bool configCopied READ configCopied NOTIFY configCopiedChanged)
    Q_PROPERTY(bool offersCommand READ offersCommand NOTIFY agentChanged)
    Q_PROPERTY(QString addCommand READ addCommand NOTIFY snippetChanged)
    Q_PROPERTY(bool commandCopied READ commandCopied NOTIFY commandCopiedChanged)
    Q_PROPERTY(QString verifyState READ verifyState NOTIFY verifyStateChanged)
    Q_PROPERTY(bool modelsReady READ modelsReady NOTIFY modelsChanged)
    Q_PROPERTY(QString bannerRow READ bannerRow NOTIFY modelsChanged)
    Q_PROPERTY(QString bannerTitle READ bannerTitle NOTIFY modelsChanged)
    Q_PROPERTY(double bannerProgress READ bannerProgress NOTIFY modelsChanged)
    Q_PROPERTY(QString bannerPercent READ bannerPercent NOTIFY modelsChanged)

public:
    // What the wizard uses beyond the application state and the project manager. Empty functions
    // do nothing (tests leave out what they do not watch).
    struct Platform {
        std::function<DownloadState()> embeddingState, rerankerState;
        std::function<void()> retryEmbeddingDownload;
        // The analytics client's capture (event name, properties with their types).
        std::function<void(const std::string&, const nlohmann::json&)> capture;
        std::function<void(const QString&)> copyToClipboard;
        // Shows a folder chooser without blocking; answers the chosen folder, or nothing on cancel.
        std::function<void(std::function<void(std::optional<std::string>)>)> chooseFolder;
        // The bridge beside the application; the snippet names the installed one instead once
        // "Install MCP Bridge" has put it in place (integrations::bridgeCommand).
        std::string bridgeCommand = "velquarion-mcp";
        onboarding::ConnectionCheck::Options check;
        // Opens the dashboard window (the done step's "Open Dashboard").
        std::function<void()> openDashboard;
    };

    OnboardingModel(MainLoop& loop, AppState& state, ProjectManagerHolder& projects, Platform platform,
                    QObject* parent = nullptr);
    ~OnboardingModel() override;

    int totalSteps() const { return onboarding::kTotalSteps; }
    int wizardWidth() const { return onboarding::kWizardWidth; }
    int currentStep() const { return step_; }
    int windowHeight() const;
    bool backShown() const { return onboarding::footerFor(step_).back; }
    bool skipShown() const { return onboarding::footerFor(step_).skip; }
    QString forwardTitle() const;
    bool forwardAccent() const { return onboarding::footerFor(step_).forwardAccent; }
    QString selectedIDE() const;
    IntegrationTool selectedTool() const { return selectedIDE_; }
    OnboardingAgentListModel* agents() { return &agents_; }
    bool hasSelection() const { return selectedPath_.has_value(); }
    QString selectedProjectPath() const;
    QString selectedProjectName() const;
    QString selectedDisplayPath() const;
    bool dragTargeted() const { return dragTargeted_; }
    OnboardingRepositoryListModel* recentRepos() { return &recent_; }
    bool hasAddedProject() const { return addedProject_.has_value(); }
    const std::optional<Project>& addedProject() const { return addedProject_; }
    QString projectError() const { return projectError_; }
    bool hasProgress() const;
    double progress() const;
    QString filesText() const;
    QString estimateText() const;
    QString currentFileName() const;
    QString chunksText() const;
    OnboardingPipelineListModel* pipeline() { return &pipeline_; }
    int carouselSlide() const { return slide_; }
    QString connectTitle() const;
    QString configPath() const;
    QString pathHint() const;
    QString restartHint() const;
    QString waitingText() const;
    QStringList tips() const;
    QString snippet() const;
    bool configCopied() const { return configCopied_; }
    bool offersCommand() const;
    // Claude Code's one-line registration of the same server as the snippet (integrations' rule).
    QString addCommand() const;
    bool commandCopied() const { return commandCopied_; }
    QString verifyState() const;
    bool modelsReady() const;
    QString bannerRow() const;
    QString bannerTitle() const;
    double bannerProgress() const;
    QString bannerPercent() const;

    // The view came on screen: a fresh wizard at step 0, then the scan of recent repositories,
    // after which the stored agent choice is restored.
    Q_INVOKABLE void appear();
    // The view went: the check and the carousel stop.
    Q_INVOKABLE void disappear();
    // The footer's forward button: saves the agent choice leaving step 1, registers the chosen
    // folder leaving step 2, completes on the last step.
    Q_INVOKABLE void forward();
    Q_INVOKABLE void back();
    // The footer's "Skip": one step on, saving nothing and registering nothing.
    Q_INVOKABLE void skip();
    Q_INVOKABLE void completeOnboarding();
    // The done step's "Open Dashboard": completes the onboarding, then opens the dashboard.
    Q_INVOKABLE void openDashboard();
    Q_INVOKABLE void selectAgent(const QString& tool);
    Q_INVOKABLE void chooseFolder(const QString& path);
    // A file-manager drop's text/uri-list: its first item, when it is a local folder.
    Q_INVOKABLE void dropUris(const QString& uriList);
    Q_INVOKABLE void setDragTargeted(bool targeted);
    Q_INVOKABLE void browse();
    Q_INVOKABLE void changeFolder();
    Q_INVOKABLE void showSlide(int index);
    Q_INVOKABLE void copyConfig();
    Q_INVOKABLE void copyCommand();
    Q_INVOKABLE void verify();
    Q_INVOKABLE void skipVerification();
    Q_INVOKABLE void tryAgain();
    Q_INVOKABLE void retryDownload();

    // The model files' states changed (the application tells the model).
    void refreshModels();

Q_SIGNALS:
    void stepChanged();
    void heightChanged();
    void agentChanged();
    void selectionChanged();
    void dragChanged();
    void addedProjectChanged();
    void progressChanged();
    void carouselChanged();
    void snippetChanged();
    void configCopiedChanged();
    void commandCopiedChanged();
    void verifyStateChanged();
    void modelsChanged();
    void completed();

private:
    void goTo(int step);
    void advanceOne();
    void savePreferredIDE();
    void addOnboardingProject();
    void scanRecentRepos();
    void showProgress();
    std::optional<ProjectRuntimeState> runtimeState() const;
    void setSelection(std::optional<std::string> path);
    void post(std::function<void()> task);
    // Puts the text on the clipboard and raises the flag for two seconds.
    void copyWithFeedback(const QString& text, bool OnboardingModel::*flag, void (OnboardingModel::*changed)());

    MainLoop& loop_;
    AppState& state_;
    ProjectManagerHolder& projects_;
    Platform platform_;
    int step_ = 0;
    IntegrationTool selectedIDE_ = IntegrationTool::claudeCode;
    std::optional<std::string> selectedPath_;
    bool dragTargeted_ = false;
    std::optional<Project> addedProject_;
    QString projectError_;
    int slide_ = 0;
    bool configCopied_ = false;
    bool commandCopied_ = false;
    std::optional<TimerId> carouselTimer_;
    std::unique_ptr<onboarding::ConnectionCheck> check_;
    OnboardingAgentListModel agents_;
    OnboardingRepositoryListModel recent_;
    OnboardingPipelineListModel pipeline_;
    // Each appearance counts; a scan started for an earlier one is not applied.
    int appearance_ = 0;
    Observable::Token stateToken_ = 0;
    // Work that reports back later (scans, drops, the project manager, delayed resets) comes
    // through this link, closed when the model goes.
    std::shared_ptr<MainLoopLink> link_;
};

}  // namespace vq::app
