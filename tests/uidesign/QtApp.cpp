#include "QtApp.h"

#include <QGuiApplication>
#include <QQuickWindow>
#include <QSGRendererInterface>

#include "ui/design/Typography.h"

namespace vqtest {

QGuiApplication& qtApp() {
    static QGuiApplication* app = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
        static int argc = 1;
        static char name[] = "uidesign_tests";
        static char* argv[] = {name, nullptr};
        auto* a = new QGuiApplication(argc, argv);
        vq::ui::FontRegistry::instance().registerBundledFonts(vq::ui::FontRegistry::defaultResourceRoots());
        return a;
    }();
    return *app;
}

}  // namespace vqtest

// Fontconfig keeps the patterns of application fonts for the life of the process and never frees
// them; LeakSanitizer would report that library's bookkeeping as our leak.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
