// Qt Quick Test runner for the settings screens: each test file gets a fresh settings world
// (fixture projects in the test's HOME, fakes of the desktop and the project manager) through the
// `fixture` object.
#include <QObject>
#include <QQmlContext>
#include <QQmlEngine>
#include <QtQuickTest>

#include "SettingsFixture.h"
#include "core/settings/AppSettings.h"
#include "ui/design/DesignModule.h"

// The object QML tests see as `fixture`. It owns one settings world and hands out that world's
// models as plain QObject pointers. The properties can be CONSTANT because world_ is filled in the
// constructor and never replaced, so the pointers hold for as long as this object lives.
class SettingsFixtureObject : public QObject {
    Q_OBJECT
    Q_PROPERTY(QObject* settings READ settings CONSTANT)
    Q_PROPERTY(QObject* updates READ updates CONSTANT)
    Q_PROPERTY(QObject* languageServers READ languageServers CONSTANT)
public:
    // The fixture settings are written before the world is built. projects[0] is then read without
    // a check, so those settings must yield at least one project.
    SettingsFixtureObject() {
        settingstest::writeFixtureSettings();
        world_ = std::make_unique<settingstest::SettingsWorld>();
        world_->state->metricsStore().record(250, world_->state->settings().projects[0].id);
    }
    QObject* settings() { return world_->settings.get(); }
    QObject* updates() { return world_->updateModel.get(); }
    QObject* languageServers() { return world_->languageServers.get(); }
    // Runs what is pending on the world's loop, so that a test can then check the counts below.
    Q_INVOKABLE void settle() { world_->loop.runPending(); }
    Q_INVOKABLE int removedProjects() const { return static_cast<int>(world_->manager->removed.size()); }
    Q_INVOKABLE int projectCount() const { return static_cast<int>(world_->state->settings().projects.size()); }
    Q_INVOKABLE bool onboardingDone() const { return world_->state->settings().hasCompletedOnboarding; }
    Q_INVOKABLE int metricsCalls() const { return static_cast<int>(world_->state->metricsStore().totalCalls()); }

private:
    std::unique_ptr<settingstest::SettingsWorld> world_;
};

class SettingsTestSetup : public QObject {
    Q_OBJECT
public Q_SLOTS:
    // Qt Quick Test finds this slot by its name and calls it for each test file's engine, before
    // the file's QML loads, so `fixture` resolves there. The new world is built before the
    // assignment frees the old one.
    void qmlEngineAvailable(QQmlEngine* engine) {
        vq::ui::prepareDesignEngine(*engine);
        fixture_ = std::make_unique<SettingsFixtureObject>();
        engine->rootContext()->setContextProperty(QStringLiteral("fixture"), fixture_.get());
    }
    // Also called by name, once the tests have run. It frees the world while the application
    // object still exists; the setup object itself outlives the application.
    void cleanupTestCase() { fixture_.reset(); }

private:
    std::unique_ptr<SettingsFixtureObject> fixture_;
};

QUICK_TEST_MAIN_WITH_SETUP(app_settings, SettingsTestSetup)

#include "SettingsQmlTestMain.moc"
