#pragma once
// Prepares a QML engine for `import Velquarion.Design`. Main thread, after the QGuiApplication exists.

class QQmlEngine;

namespace vq::ui {

// Registers the 13 font files once for the process (later calls are silent no-ops) and makes the
// module importable from the engine.
void prepareDesignEngine(QQmlEngine& engine);

}  // namespace vq::ui
