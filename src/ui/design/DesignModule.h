#pragma once
// Prepares a QML engine for `import Velquarion.Design`. Main thread, after the QGuiApplication exists.
//
// QML files import QtQuick at version 2.15: QtQuick has a type named Palette as well (from 6.0),
// and the engine and qmllint disagree on which of two imports offering one name wins; the
// versioned import leaves only ours.

class QQmlEngine;

namespace vq::ui {

// Registers the 13 font files once for the process (later calls are silent no-ops) and makes the
// module importable from the engine.
void prepareDesignEngine(QQmlEngine& engine);

}  // namespace vq::ui
