#pragma once
// The tray item's picture, drawn in code for each state (no theme icons are assumed to exist).
// Main thread (QPixmap).

#include <QIcon>

#include "core/state/AppState.h"

namespace vq::app {

enum class TrayIconState { updateAvailable, indexing, ready, idle };

// An available update wins over the projects; then any indexing project, then any ready one.
TrayIconState trayIconState(bool updateAvailable, OverallStatus projects);

QIcon drawTrayIcon(TrayIconState state);

}  // namespace vq::app
