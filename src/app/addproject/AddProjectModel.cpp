/*
 * Carries edits from the screen into the form and emits the one changed signal when the form
 * reports a difference, which makes every notifying property be read again. browse() feeds the
 * same form from the picker, and confirm() passes a project on only if the form built one.
 */
#include "app/addproject/AddProjectModel.h"

#include <QPointer>

namespace vq::app {

AddProjectModel::AddProjectModel(AppSettings settings, std::shared_ptr<FolderPicker> picker, Host host, QObject* parent)
    : QObject(parent), form_(std::move(settings)), picker_(std::move(picker)), host_(std::move(host)) {}

void AddProjectModel::setName(const QString& name) {
    if (form_.setName(name.toStdString())) Q_EMIT changed();
}

void AddProjectModel::setPath(const QString& path) {
    if (form_.setPath(path.toStdString())) Q_EMIT changed();
}

QString AddProjectModel::validationError() const {
    // Absent and empty look the same to the screen: both arrive as an empty string.
    return QString::fromStdString(form_.validationError().value_or(std::string()));
}

QString AddProjectModel::portText() const {
    const auto port = form_.suggestedPort();
    return port ? QString::fromStdString(portCardText(*port)) : QString();
}

QString AddProjectModel::bannerText() const { return QString::fromStdString(form_.bannerText().value_or("")); }

void AddProjectModel::browse() {
    if (!picker_) return;
    // The picker may answer after this model is destroyed; the QPointer is null by then and the
    // answer is dropped.
    QPointer<AddProjectModel> self(this);
    picker_->pickFolder(QStringLiteral("Select your project folder"), QStringLiteral("Select"),
                        [self](const QString& folder) {
                            if (!self || folder.isEmpty()) return;
                            if (self->form_.chooseFolder(folder.toStdString())) Q_EMIT self->changed();
                        });
}

bool AddProjectModel::confirm() {
    // Comparing before and after signals a first refusal or a cleared one, while a repeated
    // identical refusal emits nothing.
    const auto errorBefore = form_.validationError();
    const auto project = form_.createProject();
    if (form_.validationError() != errorBefore) Q_EMIT changed();
    if (!project) return false;
    if (host_.add) host_.add(*project);
    return true;
}

void AddProjectModel::cancel() {
    if (host_.cancel) host_.cancel();
}

}  // namespace vq::app
