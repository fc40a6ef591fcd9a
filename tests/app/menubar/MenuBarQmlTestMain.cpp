// Qt Quick Test runner for the menu-bar window's interactions: the QML tests make the window's
// model through the `menuBarSetup` object, over a real application state and model downloader.
#include <QObject>
#include <QQmlContext>
#include <QQmlEngine>
#include <QtQuickTest>

#include <memory>
#include <vector>

#include "../ManualLoop.h"
#include "app/AppModel.h"
#include "app/menubar/MenuBarModel.h"
#include "cloud/APIClient.h"
#include "cloud/AuthService.h"
#include "cloud/KeychainService.h"
#include "core/settings/AppSettings.h"
#include "support/TestSupport.h"
#include "ui/design/DesignModule.h"

namespace {

class IgnoringClipboard final : public vq::app::ClipboardWriter {
public:
    void setText(const QString& text) override { last = text.toStdString(); }
    std::string last;
};

}  // namespace

class MenuBarTestSetup : public QObject {
    Q_OBJECT
public:
    MenuBarTestSetup() {
        vq::AppSettings::modify([](vq::AppSettings& s) { s.projects.clear(); });
        state_ = std::make_unique<vq::AppState>(loop_);
        auto api = std::make_shared<vq::APIClient>("http://127.0.0.1:9/api/v1");
        auth_ = std::make_shared<vq::AuthService>(
            api, std::make_shared<vq::KeychainService>(std::make_shared<vq::MemorySecretStore>()));
        app_ = std::make_unique<vq::app::AppModel>(loop_, *state_, auth_, vq::app::ActionRouter{});
        vq::ModelDownloadManager::Options o;
        o.modelHost = "http://127.0.0.1:9";
        o.modelsFolder = models_.path();
        o.bundledModels = true;
        downloads_ = std::make_unique<vq::ModelDownloadManager>(o);
    }
    ~MenuBarTestSetup() override {
        // The engine and its views are gone by now; the models go before what they observe.
        qDeleteAll(findChildren<vq::app::MenuBarModel*>(Qt::FindDirectChildrenOnly));
    }

    // A fresh model over two registered projects with the embedding server up (the home screen).
    Q_INVOKABLE QObject* makeModel() {
        vq::AppSettings::modify([](vq::AppSettings& s) { s.projects.clear(); });
        state_->setSettings(vq::AppSettings::load());
        for (const char* name : {"shop-frontend", "billing-api"}) {
            const vq::Project p = vq::Project::create(name, std::string("/home/ann/code/") + name, 0);
            state_->addProject(p);
            state_->setProjectStatus(p.id, vq::ProjectStatus::ready());
        }
        state_->updateServiceStatus(true, std::nullopt, std::nullopt);
        return new vq::app::MenuBarModel(
            vq::app::MenuBarModel::Services{
                loop_, *state_, holder_, *downloads_, clipboard_, "/usr/bin/velquarion-mcp", {}},
            vq::app::ActionRouter{}, this);
    }
    // The second project starts indexing halfway.
    Q_INVOKABLE void indexSecondProject() {
        const vq::Project p = state_->settings().projects.at(1);
        state_->setProjectStatus(p.id, vq::ProjectStatus::indexing(0.5, "Embedding"));
    }

public Q_SLOTS:
    void qmlEngineAvailable(QQmlEngine* engine) {
        vq::ui::prepareDesignEngine(*engine);
        vq::app::AppModel::exposeTo(*engine, *app_);
        engine->rootContext()->setContextProperty("menuBarSetup", this);
    }

private:
    apptest::ManualLoop loop_;
    vqtest::TempDir models_;
    std::unique_ptr<vq::AppState> state_;
    std::shared_ptr<vq::AuthService> auth_;
    vq::app::ProjectManagerHolder holder_;
    std::unique_ptr<vq::app::AppModel> app_;
    std::unique_ptr<vq::ModelDownloadManager> downloads_;
    IgnoringClipboard clipboard_;
};

extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

QUICK_TEST_MAIN_WITH_SETUP(app_menubar, MenuBarTestSetup)

#include "MenuBarQmlTestMain.moc"
