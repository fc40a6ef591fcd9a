/*
 * Picks the tray picture for the application's state, paints it at four sizes and works out where
 * the panel opens. trayIconState reduces the update flag and the projects' status to one state,
 * which drawTrayIcon renders into a single QIcon; panelPosition is plain arithmetic on rectangles.
 */
#include "app/TrayIcon.h"

#include <QPainter>

#include <QPainterPath>
#include <QPixmap>
#include <algorithm>

namespace vq::app {

TrayIconState trayIconState(bool updateAvailable, OverallStatus projects) {
    if (updateAvailable) return TrayIconState::updateAvailable;
    switch (projects) {
        case OverallStatus::indexing:
            return TrayIconState::indexing;
        case OverallStatus::ready:
            return TrayIconState::ready;
        case OverallStatus::idle:
            return TrayIconState::idle;
    }
    return TrayIconState::idle;
}

QIcon drawTrayIcon(TrayIconState state) {
    QIcon icon;
    for (int size : {16, 22, 32, 64}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter p(&pixmap);
        p.setRenderHint(QPainter::Antialiasing);
        // The shapes are laid out on a 22 by 22 grid and scaled: at 64 pixels s is about 2.9, so
        // the 2-unit pen comes out nearly 6 pixels wide.
        const double s = size / 22.0;
        p.scale(s, s);
        QPen pen(QColor(0x2b, 0x2a, 0x26), 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        p.setPen(pen);
        switch (state) {
            case TrayIconState::updateAvailable:  // a circle with a downward arrow
                p.drawEllipse(QRectF(2, 2, 18, 18));
                p.drawLine(QPointF(11, 6), QPointF(11, 15));
                p.drawPolyline(QPolygonF({QPointF(7, 11.5), QPointF(11, 15.5), QPointF(15, 11.5)}));
                break;
            case TrayIconState::indexing: {  // two arcs chasing each other
                // Qt counts arc angles in sixteenths of a degree, hence the factor 16: start at 30
                // degrees, sweep 130.
                p.drawArc(QRectF(3, 3, 16, 16), 30 * 16, 130 * 16);
                p.drawArc(QRectF(3, 3, 16, 16), 210 * 16, 130 * 16);
                p.drawPolyline(QPolygonF({QPointF(2.5, 6), QPointF(4.5, 9.5), QPointF(8, 7.5)}));
                p.drawPolyline(QPolygonF({QPointF(19.5, 16), QPointF(17.5, 12.5), QPointF(14, 14.5)}));
                break;
            }
            case TrayIconState::ready:  // </>
                p.drawPolyline(QPolygonF({QPointF(7, 6), QPointF(2.5, 11), QPointF(7, 16)}));
                p.drawPolyline(QPolygonF({QPointF(15, 6), QPointF(19.5, 11), QPointF(15, 16)}));
                p.drawLine(QPointF(12.5, 4.5), QPointF(9.5, 17.5));
                break;
            case TrayIconState::idle:
                p.drawEllipse(QRectF(3, 3, 16, 16));
                break;
        }
        p.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

QPoint panelPosition(const QRect& anchor, const QRect& area, const QSize& panel) {
    constexpr int gap = 4;
    // right() is the last column inside the area, hence the + 1. With columns 0 to 1919, a panel
    // 360 wide and an anchor centred at 1900, the wish for 1720 is clamped to 1560. The max keeps
    // the upper bound from falling below the lower one, which std::clamp requires; a panel wider
    // than the area starts at its left edge.
    const int x = std::clamp(anchor.center().x() - panel.width() / 2, area.left(),
                             std::max(area.left(), area.right() + 1 - panel.width()));
    // An anchor whose bottom row is 23 puts the panel at 28, leaving rows 24 to 27 free.
    int y = anchor.center().y() < area.center().y() ? anchor.bottom() + 1 + gap : anchor.top() - gap - panel.height();
    y = std::clamp(y, area.top(), std::max(area.top(), area.bottom() + 1 - panel.height()));
    return {x, y};
}

}  // namespace vq::app
