// velquarion: the desktop application. A second launch hands its URL (or a reopen) to the running
// one and exits.

#include <QApplication>

#include <iostream>

#include "app/SingleInstance.h"
#include "app/VelquarionApp.h"

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Velquarion"));
    QApplication::setApplicationVersion(QStringLiteral(VQ_APP_VERSION));
    QApplication::setQuitOnLastWindowClosed(false);

    QString error;
    const auto options = vq::app::parseCommandLine(QApplication::arguments(), &error);
    if (!options) {
        std::cerr << error.toStdString() << std::endl;
        return 2;
    }
    const QString socket = vq::app::instanceSocketPath();
    if (vq::app::SingleInstance::forwardToRunning(socket, options->urls.value(0))) return 0;

    vq::app::VelquarionApp app(*options);
    auto instance = vq::app::SingleInstance::listen(socket, [&app](const QString& url) { app.handleLaunchRequest(url); });
    app.start();
    return QApplication::exec();
}
