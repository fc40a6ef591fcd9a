#pragma once
// The tray item's picture, drawn in code for each state (no theme icons are assumed to exist).
// Main thread (QPixmap).

#include <QIcon>
#include <QPoint>
#include <QRect>
#include <QSize>

#include "core/state/AppState.h"

namespace vq::app {

enum class TrayIconState { updateAvailable, indexing, ready, idle };

// An available update wins over the projects; then any indexing project, then any ready one.
TrayIconState trayIconState(bool updateAvailable, OverallStatus projects);

QIcon drawTrayIcon(TrayIconState state);

// Where the panel goes for a tray item at `anchor`: centred under an item in the top half of the
// screen, over one in the bottom half, always inside the screen's free area.
QPoint panelPosition(const QRect& anchor, const QRect& area, const QSize& panel);

}  // namespace vq::app
