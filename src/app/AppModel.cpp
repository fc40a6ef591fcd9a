#include "app/AppModel.h"

#include <QHash>
#include <QJSEngine>
#include <QPointer>
#include <QQmlEngine>

#include "base/Log.h"

namespace vq::app {

namespace {
constexpr std::string_view kModelLog = "AppModel";

// The instance each engine's screens see. Main thread only, like the engines.
QHash<const QQmlEngine*, QPointer<AppModel>>& exposedModels() {
    static QHash<const QQmlEngine*, QPointer<AppModel>> models;
    return models;
}
}  // namespace

AppModel::AppModel(MainLoop& loop, AppState& state, std::shared_ptr<AuthService> auth, ActionRouter actions,
                   QObject* parent)
    : QObject(parent),
      state_(state),
      auth_(std::move(auth)),
      actions_(std::move(actions)),
      link_(std::make_shared<MainLoopLink>(loop)) {
    stateToken_ = state_.observe([this](std::string_view property) {
        if (property == AppState::kSettings) Q_EMIT settingsChanged();
    });
    // The auth service reports on whichever thread changed it and keeps its observers for its
    // whole life, which may be longer than the model's and the loop's.
    auth_->observe(
        [this, link = link_](std::string_view) { link->post(link->guard([this] { Q_EMIT accountChanged(); })); });
}

AppModel::~AppModel() {
    link_->close();
    state_.unobserve(stateToken_);
}

void AppModel::exposeTo(QQmlEngine& engine, AppModel& model) {
    auto& models = exposedModels();
    if (!models.contains(&engine))
        QObject::connect(&engine, &QObject::destroyed, [key = &engine] { exposedModels().remove(key); });
    models.insert(&engine, &model);
}

AppModel* AppModel::create(QQmlEngine* engine, QJSEngine*) {
    AppModel* model = exposedModels().value(engine);
    if (!model) {
        logError(kModelLog, "A screen asked for the application model before it was exposed to its engine");
        return nullptr;
    }
    // The application owns the model; the engine must never delete it.
    QJSEngine::setObjectOwnership(model, QJSEngine::CppOwnership);
    return model;
}

void AppModel::setReady(bool ready) {
    if (ready_ == ready) return;
    ready_ = ready;
    Q_EMIT readyChanged();
}

void AppModel::setPanelIsWindow(bool window) {
    if (panelIsWindow_ == window) return;
    panelIsWindow_ = window;
    Q_EMIT panelIsWindowChanged();
}

bool AppModel::signedIn() const { return auth_->isAuthenticated(); }
bool AppModel::onboardingDone() const { return state_.settings().hasCompletedOnboarding; }

void AppModel::setUpdates(QObject* updates) {
    updates_ = updates;
    Q_EMIT updateChanged();
}

void AppModel::quit() {
    if (actions_) actions_(AppAction::quit);
}

}  // namespace vq::app
