#include "ui/design/DesignModule.h"

#include <QtQml/qqmlextensionplugin.h>
#include <QQmlEngine>

#include "ui/design/Typography.h"

Q_IMPORT_QML_PLUGIN(VelquarionDesignPlugin)

namespace vq::ui {

void prepareDesignEngine(QQmlEngine& engine) {
    FontRegistry::instance().registerBundledFonts(FontRegistry::defaultResourceRoots());
    // The module's files are compiled into the program under this resource prefix.
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
}

}  // namespace vq::ui
