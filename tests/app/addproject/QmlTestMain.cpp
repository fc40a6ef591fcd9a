// Qt Quick Test runner for the project-editing screens: the test files make their models through
// `fixture`, which records what reached the host (adds, cancels, saves).

#include <QObject>
#include <QQmlContext>
#include <QQmlEngine>
#include <QtQuickTest>

#include <filesystem>
#include <memory>
#include <vector>

#include "app/addproject/AddProjectModel.h"
#include "app/addproject/ExcludePatternsModel.h"
#include "core/system/HomeDirectory.h"
#include "ui/design/DesignModule.h"

// Hands the QML tests real models whose host callbacks do no more than raise counters, so a test
// can press a button and read what reached the host. EditingTestSetup owns the one fixture and
// gives it to the engine before the test files load. The counters are shared by both kinds of
// model and outlast a test, so a test that counts from zero calls reset() first.
class FormFixture : public QObject {
    Q_OBJECT
    Q_PROPERTY(int adds MEMBER adds_ NOTIFY recorded)
    Q_PROPERTY(int cancels MEMBER cancels_ NOTIFY recorded)
    Q_PROPERTY(int saves MEMBER saves_ NOTIFY recorded)
    Q_PROPERTY(QString folder READ folder CONSTANT)

public:
    // Reading the path also creates the folder, so it exists on disk whenever a test types it.
    QString folder() const {
        const auto dir = vq::homeDirectory() / "code" / "ledger-api";
        std::filesystem::create_directories(dir);
        return QString::fromStdString(dir.string());
    }
    // Fresh models for one test; they go with the fixture's next reset().
    Q_INVOKABLE QObject* addProjectModel() {
        // The callbacks capture the fixture, so it must outlive the model. Each counts first, then
        // signals, so handlers read the new value.
        auto model = std::make_unique<vq::app::AddProjectModel>(
            vq::AppSettings{}, nullptr,
            vq::app::AddProjectModel::Host{[this](const vq::Project&) { ++adds_, Q_EMIT recorded(); },
                                           [this] { ++cancels_, Q_EMIT recorded(); }},
            this);
        return model.release();
    }
    Q_INVOKABLE QObject* excludePatternsModel() {
        auto model = std::make_unique<vq::app::ExcludePatternsModel>(
            vq::Project::create("ledger-api", "/home/ann/code/ledger-api", 3334),
            vq::app::ExcludePatternsModel::Host{[this](const vq::Project&) { ++saves_, Q_EMIT recorded(); },
                                                [this] { ++cancels_, Q_EMIT recorded(); }},
            this);
        return model.release();
    }
    Q_INVOKABLE void reset() {
        adds_ = cancels_ = saves_ = 0;
        Q_EMIT recorded();
    }

Q_SIGNALS:
    void recorded();

private:
    int adds_ = 0;
    int cancels_ = 0;
    int saves_ = 0;
};

class EditingTestSetup : public QObject {
    Q_OBJECT
public Q_SLOTS:
    void qmlEngineAvailable(QQmlEngine* engine) {
        vq::ui::prepareDesignEngine(*engine);
        engine->rootContext()->setContextProperty(QStringLiteral("fixture"), &fixture_);
    }

private:
    // The context property doesn't take ownership, so the fixture lives here, beyond any one
    // engine.
    FormFixture fixture_;
};

// LeakSanitizer finds this function by its exact name, hence the C linkage.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

QUICK_TEST_MAIN_WITH_SETUP(app_addproject, EditingTestSetup)

#include "QmlTestMain.moc"
