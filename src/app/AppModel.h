#pragma once
// What the panel's screens read of the application as a whole (whether start-up is done, whether
// someone is signed in and has finished the onboarding, whether the panel is a normal window, the
// update state of the panel's banner) and the one thing they ask of it, to quit. Each area of
// screens has a model of its own for the rest. Screens see it as the singleton `AppModel` of the
// `Velquarion.App` module: the application makes its one instance and exposes it to each engine
// with exposeTo() before the engine loads a screen. Main thread only.

#include <QtQml/qqmlregistration.h>
#include <QObject>

#include <memory>

#include "app/AppActions.h"
#include "cloud/AuthService.h"
#include "core/state/AppState.h"
#include "core/system/MainLoop.h"

class QJSEngine;
class QQmlEngine;

namespace vq::app {

class AppModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(bool ready READ ready NOTIFY readyChanged)
    Q_PROPERTY(bool panelIsWindow READ panelIsWindow NOTIFY panelIsWindowChanged)
    Q_PROPERTY(bool signedIn READ signedIn NOTIFY accountChanged)
    Q_PROPERTY(bool onboardingDone READ onboardingDone NOTIFY settingsChanged)
    Q_PROPERTY(QObject* updates READ updates NOTIFY updateChanged)

public:
    // `auth` is the application's session, whose reports may come on any thread; `actions`
    // performs what the screens ask (quitting).
    AppModel(MainLoop& loop, AppState& state, std::shared_ptr<AuthService> auth, ActionRouter actions,
             QObject* parent = nullptr);
    ~AppModel() override;

    // Makes `model` what `AppModel` means in the screens `engine` loads; the model must outlive
    // the engine. An engine asking for the singleton without one gets none and logs an error.
    static void exposeTo(QQmlEngine& engine, AppModel& model);
    // The singleton factory QML calls once per engine: the instance exposed to that engine.
    static AppModel* create(QQmlEngine* engine, QJSEngine* script);

    bool ready() const { return ready_; }
    void setReady(bool ready);
    // The panel is a normal window because there is no tray (or --show-panel asked for one): with
    // no tray menu to quit from, the panel offers Quit itself.
    bool panelIsWindow() const { return panelIsWindow_; }
    void setPanelIsWindow(bool window);
    bool signedIn() const;
    bool onboardingDone() const;
    // The update state the panel's banner shows (an UpdateModel), set by the application.
    QObject* updates() const { return updates_; }
    void setUpdates(QObject* updates);

    Q_INVOKABLE void quit();

Q_SIGNALS:
    void readyChanged();
    void panelIsWindowChanged();
    void accountChanged();
    void settingsChanged();
    void updateChanged();

private:
    AppState& state_;
    std::shared_ptr<AuthService> auth_;
    ActionRouter actions_;
    bool ready_ = false;
    bool panelIsWindow_ = false;
    QObject* updates_ = nullptr;
    Observable::Token stateToken_ = 0;
    // The auth service's reports come through this link. The model closes it when it goes, before
    // the loop does: posts after that are dropped, and a task already queued finds it closed when
    // it runs and does nothing.
    std::shared_ptr<MainLoopLink> link_;
};

}  // namespace vq::app
