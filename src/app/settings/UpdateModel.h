#pragma once
// The update service as the settings' update section and the panel's update banner read it: the
// running version, the operating system, when the user last checked, and the section's and the
// banner's view of the current state (UpdateViews.h). The buttons call the service and its user
// driver. Main thread only; the service outlives the model.

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>
#include <QTimer>

#include "app/settings/UpdateViewObjects.h"
#include "update/UpdateService.h"

namespace vq::app {

class UpdateModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The application's update state")
    Q_PROPERTY(QString version READ version CONSTANT)
    Q_PROPERTY(QString osLabel READ osLabel CONSTANT)
    Q_PROPERTY(QString osText READ osText CONSTANT)
    Q_PROPERTY(QString lastCheckedText READ lastCheckedText NOTIFY changed)
    Q_PROPERTY(bool canCheck READ canCheck NOTIFY changed)
    Q_PROPERTY(vq::app::UpdateSection* section READ section CONSTANT)
    Q_PROPERTY(vq::app::UpdateBanner* banner READ banner CONSTANT)

public:
    // `osText` is what the OS row shows (the distribution and its version).
    UpdateModel(update::UpdateService& service, QString osText, QObject* parent = nullptr);
    ~UpdateModel() override;

    QString version() const;
    QString osLabel() const { return QStringLiteral("OS"); }
    QString osText() const { return osText_; }
    // Empty before the first check the user started.
    QString lastCheckedText() const;
    bool canCheck() const;
    UpdateSection* section() { return &section_; }
    UpdateBanner* banner() { return &banner_; }

    Q_INVOKABLE void checkForUpdates();
    // "Install Update", "Install & Restart", the banner's "update" and "restart".
    Q_INVOKABLE void install();
    Q_INVOKABLE void skip();
    Q_INVOKABLE void dismiss();

Q_SIGNALS:
    void changed();

private:
    void showState();

    update::UpdateService& service_;
    UpdateSection section_{this};
    UpdateBanner banner_{this};
    QString osText_;
    Observable::Token token_ = 0;
    QTimer clock_;  // keeps "last checked" current while shown
};

// The distribution's name and version from /etc/os-release ("Debian GNU/Linux 12"), else the
// version the service reads.
QString operatingSystemText(const update::UpdateService& service);

}  // namespace vq::app
