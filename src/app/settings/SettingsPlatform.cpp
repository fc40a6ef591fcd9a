/*
 * Connects the settings screens to the Qt desktop. Folder and clipboard requests go straight to
 * Qt, the menu bar switch goes to the callback given at construction, and the file choice is
 * answered later, from the dialog's signals. Callers get the implementation as the interface and
 * don't see the concrete type.
 */
#include "app/settings/SettingsPlatform.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QGuiApplication>
#include <QUrl>

namespace vq::app::settings {

namespace {
class QtSettingsPlatform final : public SettingsPlatform {
public:
    explicit QtSettingsPlatform(std::function<void(bool)> menuBarOnly) : menuBarOnly_(std::move(menuBarOnly)) {}

    void openFolder(const QString& path) override { QDesktopServices::openUrl(QUrl::fromLocalFile(path)); }
    void copyText(const QString& text) override {
        if (QClipboard* clipboard = QGuiApplication::clipboard()) clipboard->setText(text);
    }
    void setMenuBarOnly(bool on) override {
        // An empty callback makes the switch do nothing; calling an empty std::function would
        // throw.
        if (menuBarOnly_) menuBarOnly_(on);
    }
    void chooseExecutable(std::function<void(const std::optional<QString>&)> picked) override {
        // Non-modal: the event loop goes on while the dialog is up.
        auto* dialog =
            new QFileDialog(nullptr, QStringLiteral("Choose the language server's executable"), QDir::homePath());
        dialog->setFileMode(QFileDialog::ExistingFile);
        // The dialog has no parent to delete it, so it deletes itself on closing.
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        // Shared by both slots, which outlive this call: finished reports nullopt only when no
        // selection has set the flag before it.
        auto answered = std::make_shared<bool>(false);
        QObject::connect(dialog, &QFileDialog::fileSelected, dialog, [picked, answered](const QString& file) {
            *answered = true;
            picked(file);
        });
        QObject::connect(dialog, &QFileDialog::finished, dialog, [picked, answered](int) {
            if (!*answered) picked(std::nullopt);
        });
        dialog->open();
    }

private:
    std::function<void(bool)> menuBarOnly_;
};
}  // namespace

std::unique_ptr<SettingsPlatform> makeQtSettingsPlatform(std::function<void(bool)> setMenuBarOnly) {
    return std::make_unique<QtSettingsPlatform>(std::move(setMenuBarOnly));
}

}  // namespace vq::app::settings
