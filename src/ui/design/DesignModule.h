#pragma once
// Prepares a QML engine for `import Velquarion.Design`. Main thread, after the QGuiApplication exists.
//
// QML files import the module before QtQuick: QtQuick has a type named Palette as well, and of two
// imports offering one name the earlier one wins.

class QQmlEngine;

namespace vq::ui {

// Registers the 13 font files once for the process (later calls are silent no-ops) and makes the
// module importable from the engine.
void prepareDesignEngine(QQmlEngine& engine);

}  // namespace vq::ui
