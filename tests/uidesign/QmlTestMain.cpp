// Qt Quick Test runner for the design module's controls.
#include <QObject>
#include <QQmlEngine>
#include <QtQuickTest>

#include "ui/design/DesignModule.h"

class DesignTestSetup : public QObject {
    Q_OBJECT
public slots:
    void qmlEngineAvailable(QQmlEngine* engine) { vq::ui::prepareDesignEngine(*engine); }
};

QUICK_TEST_MAIN_WITH_SETUP(uidesign, DesignTestSetup)

#include "QmlTestMain.moc"
