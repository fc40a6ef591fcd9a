// The first-run wizard's six steps rendered offscreen at its size from fixture state that looks
// real (recent repositories in a temporary home, a project being indexed, a chosen agent), kept as
// build/test-artifacts/screens/onboarding-*.png; and the clicks a user makes on them.

#include <gtest/gtest.h>

#include <QEasingCurve>
#include <QQuickItem>
#include <QTest>

#include <fstream>

#include "app/QtMainLoop.h"
#include "app/WindowManager.h"
#include "app/onboarding/OnboardingModel.h"
#include "support/FakeProjectManager.h"
#include "support/OffscreenQt.h"
#include "support/ScreenCapture.h"
#include "support/TestSupport.h"
#include "ui/design/Palette.h"

namespace {

namespace fs = std::filesystem;

// Hands every project over and records it, as the application's manager would before indexing.
class HandingManager final : public vqtest::FakeProjectManager {
public:
    explicit HandingManager(vq::AppState& state) : state_(state) {}
    std::vector<vq::Project> added;
    void addProject(const vq::Project& p, std::function<void(std::optional<std::string>)> done) override {
        added.push_back(p);
        state_.addProject(p);
        done(std::nullopt);
    }

private:
    vq::AppState& state_;
};

class WizardScreens : public testing::Test {
protected:
    WizardScreens() {
        if (const char* h = std::getenv("HOME")) oldHome = h;
        ::setenv("HOME", home.path().c_str(), 1);
        const auto day = std::chrono::hours(24);
        repository("code/atlas-api", day / 24);
        repository("Work/billing-service", day);
        repository("src/ledger", day * 3);
        repository("Projects/web-dashboard", day * 8);
        state = std::make_unique<vq::AppState>(loop);
        // Projects the user already has: not offered again.
        state->addProject(vq::Project::create("invoices", (home.path() / "Work/invoices").string(), 3334));
        manager = std::make_shared<HandingManager>(*state);
        holder.set(manager);
    }
    ~WizardScreens() override {
        screen.reset();
        model.reset();
        state.reset();
        ::setenv("HOME", oldHome.c_str(), 1);
    }

    void repository(const std::string& at, std::chrono::hours age) {
        const fs::path p = home.path() / at;
        fs::create_directories(p / ".git");
        fs::last_write_time(p, fs::file_time_type::clock::now() - age);
    }

    // Loads the wizard (which starts afresh at the welcome) and waits for the recent repositories.
    void load() {
        vq::app::OnboardingModel::Platform p;
        p.embeddingState = [this] { return embedding; };
        p.rerankerState = [this] { return reranker; };
        p.copyToClipboard = [this](const QString& t) { clipboard = t; };
        p.bridgeCommand = "/opt/velquarion/bin/velquarion-mcp";
        model = std::make_unique<vq::app::OnboardingModel>(loop, *state, holder, std::move(p));
        screen = std::make_unique<vqtest::ScreenView>();
        ASSERT_TRUE(screen->load(vq::app::screenUrl("OnboardingView.qml"),
                                 {{"model", QVariant::fromValue(model.get())}},
                                 QSize(model->wizardWidth(), model->windowHeight())));
        ASSERT_TRUE(QTest::qWaitFor([&] { return model->recentRepos()->count() == 4; }));
    }
    // The step's picture at the wizard's size for that step, after its transition.
    void capture(const std::string& name) {
        screen->view().resize(model->wizardWidth(), model->windowHeight());
        QTest::qWait(350);
        screen->capture(name);
    }
    // Items made by repeaters and loaders hang in the visual tree, not always under their QObject parent.
    static QQuickItem* findItem(QQuickItem* under, const QString& objectName) {
        if (!under) return nullptr;
        if (under->objectName() == objectName && under->isVisible()) return under;
        for (QQuickItem* child : under->childItems())
            if (QQuickItem* found = findItem(child, objectName)) return found;
        return nullptr;
    }
    void click(const QString& objectName) {
        QTest::qWait(350);
        QQuickItem* item = findItem(screen->view().contentItem(), objectName);
        ASSERT_TRUE(item) << objectName.toStdString();
        const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
        QTest::mouseClick(&screen->view(), Qt::LeftButton, {}, centre.toPoint());
    }
    // The connect step reads whole: the block in its box without a scroll, no line cut anywhere.
    void expectConnectReadsWhole() {
        QQuickItem* snippet = findItem(screen->view().contentItem(), "snippet");
        ASSERT_TRUE(snippet);
        EXPECT_EQ(snippet->property("text").toString(), model->snippet());
        EXPECT_NE(snippet->property("elide").toInt(), 1) << "not elided";
        EXPECT_FALSE(snippet->property("truncated").toBool());
        auto* scroll = findItem(screen->view().contentItem(), "snippetScroll");
        ASSERT_TRUE(scroll);
        EXPECT_LE(scroll->property("contentHeight").toReal(), scroll->height()) << "the box holds the whole block";
        EXPECT_EQ(vqtest::cutTexts(screen->view().contentItem()).join(QStringLiteral("\n")).toStdString(), "");
        // Everything of the step lies above the footer.
        QQuickItem* verify = findItem(screen->view().contentItem(), "verifyButton");
        QQuickItem* back = findItem(screen->view().contentItem(), "backButton");
        ASSERT_TRUE(verify && back);
        EXPECT_LT(verify->mapToScene({0, verify->height()}).y(), back->mapToScene({}).y());
    }
    void chooseAtlas() {
        for (int i = 0; i < 2; ++i) model->skip();
        model->chooseFolder(QString::fromStdString((home.path() / "code/atlas-api").string()));
        model->forward();
    }
    // Through the first steps with the forward button, a folder chosen, to the connect step.
    void openConnect() {
        model->forward();
        model->forward();
        model->chooseFolder(QString::fromStdString((home.path() / "code/atlas-api").string()));
        model->forward();
        model->forward();
    }

    // The application object before the loop, whose timers need it.
    QGuiApplication& app = vqtest::offscreenQtApp();
    vqtest::TempDir home;
    std::string oldHome;
    vq::app::QtMainLoop loop;
    std::unique_ptr<vq::AppState> state;
    vq::app::ProjectManagerHolder holder;
    std::shared_ptr<HandingManager> manager;
    vq::DownloadState embedding = vq::DownloadState::downloaded();
    vq::DownloadState reranker = vq::DownloadState::notDownloaded();
    QString clipboard;
    std::unique_ptr<vq::app::OnboardingModel> model;
    std::unique_ptr<vqtest::ScreenView> screen;
};

TEST_F(WizardScreens, Welcome) {
    embedding = vq::DownloadState::downloading(0.42);
    load();
    EXPECT_EQ(model->windowHeight(), 570) << "the banner shows while the models download";
    capture("onboarding-welcome");
}

TEST_F(WizardScreens, AgentChoice) {
    load();
    model->forward();
    model->selectAgent("cursor");
    capture("onboarding-agent");
}

// A tapped card does not jump to its new look: right after the choice it still shows the old one,
// then eases (0.15 s, in and out) to the accent.
TEST_F(WizardScreens, AChosenAgentCardEasesToItsNewLook) {
    load();
    model->forward();
    QTest::qWait(350);
    QQuickItem* cursor = findItem(screen->view().contentItem(), "agent-cursor");
    ASSERT_TRUE(cursor);
    auto* face = cursor->property("background").value<QQuickItem*>();
    ASSERT_TRUE(face);
    const auto fill = [&] { return face->property("fillColor").value<QColor>(); };
    ASSERT_EQ(fill(), vq::ui::palette<"paper">());
    model->selectAgent("cursor");
    EXPECT_EQ(fill(), vq::ui::palette<"paper">()) << "the new look is not taken at once";
    ASSERT_TRUE(QTest::qWaitFor([&] { return fill() == vq::ui::palette<"accentSoft">(); }));
    const QObject* ease = face->findChild<QObject*>("agentCardEase");
    ASSERT_TRUE(ease);
    EXPECT_EQ(ease->property("duration").toInt(), 150);
    EXPECT_EQ(ease->property("easing").toEasingCurve().type(), QEasingCurve::InOutQuad);
}

TEST_F(WizardScreens, ProjectWithRecentRepositories) {
    load();
    model->forward();
    model->forward();
    capture("onboarding-project");
    EXPECT_EQ(model->recentRepos()->value(0, "name").toString(), "atlas-api");
}

TEST_F(WizardScreens, IndexingWithTheCarousel) {
    load();
    chooseAtlas();
    ASSERT_EQ(manager->added.size(), 1u);
    vq::IndexingProgress progress;
    // Embedding, every file parsed: the chunks stored so far show beside the steps.
    progress.percentage = 0.64;
    progress.processedFiles = 240;
    progress.totalFiles = 240;
    progress.chunks = 96;
    progress.currentPhase = "Embedding chunks";
    progress.fileKinds = {".py", ".md", ".toml"};
    state->updateServiceStatus(true, std::nullopt, std::nullopt, "velquarion-lexical");
    state->setIndexingProgress(manager->added[0].id, progress);
    state->setProjectStatus(manager->added[0].id, vq::ProjectStatus::indexing(0.64, "Embedding chunks"));
    model->showSlide(1);
    capture("onboarding-indexing");
}

TEST_F(WizardScreens, TheOutgoingStepAndSlideLeaveWhileTheNewOnesComeIn) {
    load();
    QTest::qWait(350);
    const auto leaves = [&](const QString& name) {
        QQuickItem* leaving = findItem(screen->view().contentItem(), name);
        ASSERT_TRUE(leaving) << name.toStdString();
        EXPECT_TRUE(leaving->property("active").toBool()) << name.toStdString() << " is still shown";
        EXPECT_TRUE(leaving->property("item").value<QObject*>());
        EXPECT_FALSE(leaving->isEnabled()) << "it takes no input on its way out";
        ASSERT_TRUE(QTest::qWaitFor([&] { return leaving->opacity() < 1 && leaving->opacity() > 0; }))
            << name.toStdString() << " fades out";
        ASSERT_TRUE(QTest::qWaitFor([&] { return !leaving->property("active").toBool(); }))
            << name.toStdString() << " goes once it has left";
    };
    model->forward();
    leaves("leavingStep");

    model->skip();
    model->chooseFolder(QString::fromStdString((home.path() / "code/atlas-api").string()));
    model->forward();
    ASSERT_EQ(model->currentStep(), 3);
    QTest::qWait(350);
    model->showSlide(1);
    leaves("leavingSlide");
}

TEST_F(WizardScreens, Connect) {
    load();
    openConnect();
    ASSERT_EQ(model->currentStep(), 4);
    EXPECT_FALSE(model->modelsReady()) << "the download banner shows: the taller window";
    capture("onboarding-connect");
    expectConnectReadsWhole();
    // Its copy icon is drawn by the design module, not a glyph the shipped fonts lack.
    EXPECT_TRUE(findItem(screen->view().contentItem(), "copyIcon"));
    QQuickItem* copy = findItem(screen->view().contentItem(), "copyButton");
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->property("text").toString().indexOf(QChar(0x2398)), -1);
    // Claude Code's command is one press away.
    click("copyCommandButton");
    EXPECT_EQ(clipboard, model->addCommand());
    EXPECT_TRUE(clipboard.startsWith("claude mcp add-json --scope user atlas-api '{"));
}

// With the models in place the banner goes and the window is at its shortest: still all there.
TEST_F(WizardScreens, ConnectWithTheModelsReady) {
    reranker = vq::DownloadState::downloaded();
    load();
    openConnect();
    ASSERT_EQ(model->currentStep(), 4);
    ASSERT_TRUE(model->modelsReady());
    capture("onboarding-connect-models-ready");
    expectConnectReadsWhole();
}

TEST_F(WizardScreens, Done) {
    load();
    for (int i = 0; i < 5; ++i) model->skip();
    capture("onboarding-done");
}

TEST_F(WizardScreens, ClicksChooseAnAgentARecentRepositoryAndCopyTheBlock) {
    load();
    click("forwardButton");
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->currentStep() == 1; }));
    click("agent-windsurf");
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->selectedIDE() == "windsurf"; }));
    click("forwardButton");
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->currentStep() == 2; }));
    click("recent-ledger");
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->hasSelection(); }));
    EXPECT_EQ(model->selectedProjectName(), "ledger");
    QTest::keyClick(&screen->view(), Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->currentStep() == 3; })) << "Return goes forward";
    ASSERT_EQ(manager->added.size(), 1u);
    click("skipButton");
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->currentStep() == 4; }));
    click("copyButton");
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->configCopied(); }));
    EXPECT_NE(clipboard.indexOf("\"ledger\""), -1);
    click("verifyButton");
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->verifyState() == "checking"; }));
    click("backButton");
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->currentStep() == 3; }));
    EXPECT_EQ(model->verifyState(), "idle") << "leaving the step ended the check";
    EXPECT_TRUE(screen->warnings().isEmpty()) << screen->warnings().join("\n").toStdString();
}

}  // namespace
