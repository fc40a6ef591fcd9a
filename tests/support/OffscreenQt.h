#pragma once
// One QGuiApplication per test process, offscreen with the software scene graph. For the test
// binaries that link Qt (Gui and Quick) only.

#include <errno.h>  // program_invocation_short_name

#include <QGuiApplication>
#include <QQuickWindow>
#include <QSGRendererInterface>

namespace vqtest {

// Made on the first call (on the thread that runs the tests), never destroyed.
inline QGuiApplication& offscreenQtApp() {
    static QGuiApplication* app = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
        static int argc = 1;
        static char* argv[] = {program_invocation_short_name, nullptr};
        return new QGuiApplication(argc, argv);
    }();
    return *app;
}

}  // namespace vqtest
