#include "app/addproject/FolderPicker.h"

#include <QDir>
#include <QFileDialog>

namespace vq::app {

void QtFolderPicker::pickFolder(const QString& title, const QString& acceptLabel,
                                std::function<void(const QString& folder)> chosen) {
    auto* dialog = new QFileDialog(nullptr, title, QDir::homePath());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly);
    dialog->setLabelText(QFileDialog::Accept, acceptLabel);
    QObject::connect(dialog, &QFileDialog::fileSelected, dialog, [chosen = std::move(chosen)](const QString& folder) {
        if (!folder.isEmpty()) chosen(QDir::cleanPath(folder));
    });
    // open() is window-modal and returns at once: the event loop, and every project's work on it, go on.
    dialog->open();
}

}  // namespace vq::app
