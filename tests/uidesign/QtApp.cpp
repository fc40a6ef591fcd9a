#include "QtApp.h"

#include "support/OffscreenQt.h"
#include "ui/design/Typography.h"

namespace vqtest {

QGuiApplication& qtApp() {
    static QGuiApplication& app = [&]() -> QGuiApplication& {
        QGuiApplication& a = offscreenQtApp();
        vq::ui::FontRegistry::instance().registerBundledFonts(vq::ui::FontRegistry::defaultResourceRoots());
        return a;
    }();
    return app;
}

}  // namespace vqtest

// Fontconfig keeps the patterns of application fonts for the life of the process and never frees
// them; LeakSanitizer would report that library's bookkeeping as our leak.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
