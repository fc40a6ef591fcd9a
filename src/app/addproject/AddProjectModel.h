#pragma once
// The model both add-project forms read (the window's sheet and the dashboard's inline panel):
// the name and folder as the user edits them, the suggested port, the banner text and whether
// "Add" may be pressed, over the rules of AddProjectForm. It stores nothing and starts nothing:
// confirm() hands the finished Project to the host's add action, cancel() calls the host's cancel
// action. A fresh model is made for each form that opens. Main thread only.

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

#include "app/addproject/AddProjectForm.h"
#include "app/addproject/FolderPicker.h"

namespace vq::app {

// The texts both forms show the same way.
class AddProjectTexts : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The add-project model makes its texts")
    Q_PROPERTY(QString pathPlaceholder READ pathPlaceholder CONSTANT)
    Q_PROPERTY(QString namePlaceholder READ namePlaceholder CONSTANT)
    Q_PROPERTY(QString nameHint READ nameHint CONSTANT)
    Q_PROPERTY(QString browse READ browse CONSTANT)
    Q_PROPERTY(QString bannerTitle READ bannerTitle CONSTANT)
public:
    using QObject::QObject;
    QString pathPlaceholder() const { return QStringLiteral("Project Path"); }
    QString namePlaceholder() const { return QStringLiteral("Project Name"); }
    QString nameHint() const { return QStringLiteral("A friendly name for this project (e.g., \"backend-api\")"); }
    QString browse() const { return QStringLiteral("Browse..."); }
    QString bannerTitle() const { return QStringLiteral("Validation"); }
};

class AddProjectModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the application for each add-project form")
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY changed)
    Q_PROPERTY(QString path READ path WRITE setPath NOTIFY changed)
    Q_PROPERTY(QString validationError READ validationError NOTIFY changed)
    Q_PROPERTY(bool hasPort READ hasPort NOTIFY changed)
    Q_PROPERTY(QString portText READ portText NOTIFY changed)
    Q_PROPERTY(bool valid READ valid NOTIFY changed)
    // Empty: no banner.
    Q_PROPERTY(QString bannerText READ bannerText NOTIFY changed)
    Q_PROPERTY(vq::app::AddProjectTexts* texts READ texts CONSTANT)

public:
    struct Host {
        std::function<void(const Project& project)> add;
        std::function<void()> cancel;
    };
    AddProjectModel(AppSettings settings, std::shared_ptr<FolderPicker> picker, Host host, QObject* parent = nullptr);

    QString name() const { return QString::fromStdString(form_.name()); }
    QString path() const { return QString::fromStdString(form_.path()); }
    void setName(const QString& name);
    void setPath(const QString& path);
    QString validationError() const;
    bool hasPort() const { return form_.suggestedPort().has_value(); }
    QString portText() const;
    bool valid() const { return form_.isValid(); }
    QString bannerText() const;
    AddProjectTexts* texts() { return &texts_; }
    const AddProjectForm& form() const { return form_; }

    // Opens the folder picker; the chosen folder fills the path, and the name unless the user typed
    // one (a typed path fills it the same way).
    Q_INVOKABLE void browse();
    // The add step: builds the project and hands it to the host. Answers whether it did; a refused
    // form shows "Please fill in all fields correctly" in its banner instead.
    Q_INVOKABLE bool confirm();
    Q_INVOKABLE void cancel();

Q_SIGNALS:
    void changed();

private:
    AddProjectForm form_;
    std::shared_ptr<FolderPicker> picker_;
    Host host_;
    AddProjectTexts texts_{this};
};

}  // namespace vq::app
