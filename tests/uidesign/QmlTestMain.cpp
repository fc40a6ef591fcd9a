// Qt Quick Test runner for the design module's controls.
#include <QObject>
#include <QQmlEngine>
#include <QtQuickTest>

#include "ui/design/DesignModule.h"

class DesignTestSetup : public QObject {
    Q_OBJECT
public Q_SLOTS:
    void qmlEngineAvailable(QQmlEngine* engine) { vq::ui::prepareDesignEngine(*engine); }
};

// Fontconfig keeps the patterns of application fonts for the life of the process and never frees
// them; LeakSanitizer would report that library's bookkeeping as our leak.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

QUICK_TEST_MAIN_WITH_SETUP(uidesign, DesignTestSetup)

#include "QmlTestMain.moc"
