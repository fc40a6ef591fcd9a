#pragma once
// One QGuiApplication per test process, offscreen with the software scene graph.

#include <QGuiApplication>
#include <QQuickWindow>
#include <QSGRendererInterface>

namespace apptest {

inline QGuiApplication& qtApp() {
    static QGuiApplication* app = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
        static int argc = 1;
        static char name[] = "app_qt_tests";
        static char* argv[] = {name, nullptr};
        return new QGuiApplication(argc, argv);
    }();
    return *app;
}

}  // namespace apptest
