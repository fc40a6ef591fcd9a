/*
 * Draws the design's hand-made shapes as Qt Quick painted items. The geometry comes from helper
 * functions as plain paths, points or profiles; each paint() asks for it at the item's current
 * size, converts it with toPainterPath where it is a path, and fills or strokes it. Setters share
 * one pattern: store the value, signal the change and request a repaint. The shadow differs from
 * the rest, as it computes its pixels itself and draws them as an image.
 */
#include "ui/design/PaintedItems.h"

#include <QImage>
#include <QPainter>

#include <algorithm>
#include <cmath>

#include "ui/design/Palette.h"

namespace vq::ui {

QPainterPath toPainterPath(const Path& path, double scale, QPointF offset) {
    QPainterPath out;
    // Scaling comes first, so the offset is in item units: (2, 3) at scale 2 with offset (1, 1)
    // becomes (5, 7).
    auto pt = [&](Point p) { return QPointF(p.x * scale, p.y * scale) + offset; };
    for (const PathElement& e : path) {
        switch (e.kind) {
            case PathElement::Kind::moveTo:
                out.moveTo(pt(e.to));
                break;
            case PathElement::Kind::lineTo:
                out.lineTo(pt(e.to));
                break;
            case PathElement::Kind::quadTo:
                out.quadTo(pt(e.c1), pt(e.to));
                break;
            case PathElement::Kind::cubicTo:
                out.cubicTo(pt(e.c1), pt(e.c2), pt(e.to));
                break;
            case PathElement::Kind::close:
                out.closeSubpath();
                break;
            case PathElement::Kind::ellipse:
                // For an ellipse, `to` is the top left corner of its bounding box and c1 holds
                // width and height, so c1 is scaled but not moved.
                out.addEllipse(QRectF(pt(e.to), QSizeF(e.c1.x * scale, e.c1.y * scale)));
                break;
        }
    }
    return out;
}

namespace {

QPen pen(const QColor& c, qreal width, Qt::PenCapStyle cap, Qt::PenJoinStyle join) {
    QPen p(c, width, Qt::SolidLine, cap, join);
    // Qt's default limit is 2, which would cut off sharp mitred corners much sooner.
    p.setMiterLimit(10);
    return p;
}

}  // namespace

// The return leaves the calling setter, so nothing after the macro runs when the value is
// unchanged; this also spares the signal and the repaint. The field is assigned before the signal,
// so handlers already read the new value.
#define VQ_SET(field, value, signal)    \
    do {                                \
        if ((field) == (value)) return; \
        (field) = (value);              \
        Q_EMIT signal();                \
        update();                       \
    } while (0)

SketchyShapeItem::SketchyShapeItem(QQuickItem* parent) : QQuickPaintedItem(parent) { setAntialiasing(true); }
void SketchyShapeItem::setFillColor(const QColor& c) { VQ_SET(fill_, c, appearanceChanged); }
void SketchyShapeItem::setStrokeColor(const QColor& c) { VQ_SET(stroke_, c, appearanceChanged); }
void SketchyShapeItem::setStrokeWidth(qreal w) { VQ_SET(strokeWidth_, w, appearanceChanged); }
void SketchyShapeItem::setDashed(bool v) { VQ_SET(dashed_, v, appearanceChanged); }
void SketchyShapeItem::setInset(qreal v) { VQ_SET(inset_, v, appearanceChanged); }

void SketchyShapeItem::paint(QPainter* painter) {
    // The inset is taken off both sides: an item 102 wide with inset 1 gets a path 100 wide that
    // starts at x = 1.
    const QPainterPath path =
        toPainterPath(sketchyRectPath(width() - 2 * inset_, height() - 2 * inset_), 1.0, QPointF(inset_, inset_));
    painter->setRenderHint(QPainter::Antialiasing, true);
    // Filled first, so that the inner half of the outline lies on top of the fill.
    if (fill_.alpha() > 0) painter->fillPath(path, fill_);
    // A positive width is also what the division for the dash pattern below relies on. At width 2
    // the pattern is {4, 2}, which Qt multiplies back to 8 and 4. The flat cap keeps the dashes
    // from growing into the gaps.
    if (strokeWidth_ > 0 && stroke_.alpha() > 0) {
        QPen outline = pen(stroke_, strokeWidth_, Qt::FlatCap, Qt::MiterJoin);
        // Qt measures dashes in pen widths; the pattern is 8 points drawn, 4 blank.
        if (dashed_) outline.setDashPattern({8 / strokeWidth_, 4 / strokeWidth_});
        painter->strokePath(path, outline);
    }
}

VelqIconItem::VelqIconItem(QQuickItem* parent) : QQuickPaintedItem(parent) {
    setAntialiasing(true);
    setImplicitSize(size_, size_);
}
void VelqIconItem::setIcon(int icon) { VQ_SET(icon_, icon, appearanceChanged); }
void VelqIconItem::setColor(const QColor& c) { VQ_SET(color_, c, appearanceChanged); }
// Not done with VQ_SET, because the item's geometry has to follow. paint() scales by width(), so
// the actual size is set as well as the implicit one, both before sizeChanged tells the listeners.
void VelqIconItem::setIconSize(qreal s) {
    if (size_ == s) return;
    size_ = s;
    setImplicitSize(s, s);
    QQuickItem::setSize(QSizeF(s, s));
    Q_EMIT sizeChanged();
    update();
}

void VelqIconItem::paint(QPainter* painter) {
    // The number comes from QML unchecked, so it is tested before the cast to IconType; one out of
    // range paints nothing.
    if (icon_ < 0 || icon_ >= kIconCount) return;
    painter->setRenderHint(QPainter::Antialiasing, true);
    // Only the path is scaled. The pen width comes from iconStrokeWidth as it is, so lines do not
    // get thicker with a larger icon.
    const double s = iconScale(width());
    for (const IconElement& e : iconElements(IconType(icon_))) {
        const QPainterPath path = toPainterPath(e.path, s);
        if (e.stroke == IconStroke::fill)
            painter->fillPath(path, color_);
        else
            painter->strokePath(path, pen(color_, iconStrokeWidth(e.stroke), Qt::RoundCap, Qt::RoundJoin));
    }
}

SketchySparklineItem::SketchySparklineItem(QQuickItem* parent)
    : QQuickPaintedItem(parent), line_(palette<"accent">()), area_(palette<"accentSoft">()) {
    setAntialiasing(true);
}
void SketchySparklineItem::setData(const QList<qreal>& d) { VQ_SET(data_, d, appearanceChanged); }
void SketchySparklineItem::setLineColor(const QColor& c) { VQ_SET(line_, c, appearanceChanged); }
void SketchySparklineItem::setAreaColor(const QColor& c) { VQ_SET(area_, c, appearanceChanged); }

void SketchySparklineItem::paint(QPainter* painter) {
    const std::vector<double> values(data_.begin(), data_.end());
    const SparklinePaths paths = sparklinePaths(values, width(), height());
    // Without a line there is nothing to show, and the area is not painted either.
    if (paths.line.empty()) return;
    painter->setRenderHint(QPainter::Antialiasing, true);
    // The area goes first so the line stays fully visible along its upper edge.
    painter->fillPath(toPainterPath(paths.area), area_);
    painter->strokePath(toPainterPath(paths.line), pen(line_, 1.5, Qt::RoundCap, Qt::RoundJoin));
}

SketchySinePlaceholderItem::SketchySinePlaceholderItem(QQuickItem* parent) : QQuickPaintedItem(parent) {
    setAntialiasing(true);
    color_ = palette<"inkMuted">();
    // A fifth of the palette colour's own alpha. This applies to the default only: a colour given
    // to setColor is used exactly as passed.
    color_.setAlphaF(color_.alphaF() * 0.2f);
}
void SketchySinePlaceholderItem::setColor(const QColor& c) { VQ_SET(color_, c, appearanceChanged); }

void SketchySinePlaceholderItem::paint(QPainter* painter) {
    const auto pts = sinePlaceholderPoints(width(), height());
    // A line needs two points, and the check also protects the access to pts[0].
    if (pts.size() < 2) return;
    QPainterPath path;
    path.moveTo(pts[0].x, pts[0].y);
    for (std::size_t i = 1; i < pts.size(); ++i) path.lineTo(pts[i].x, pts[i].y);
    painter->setRenderHint(QPainter::Antialiasing, true);
    painter->strokePath(path, pen(color_, 1.5, Qt::RoundCap, Qt::RoundJoin));
}

PaperDotBackgroundItem::PaperDotBackgroundItem(QQuickItem* parent) : QQuickPaintedItem(parent) {
    setAntialiasing(true);
    color_ = palette<"inkMuted">();
    // The default is faded to 30 percent of its alpha; as with the sine wave, setColor does not
    // fade what it gets.
    color_.setAlphaF(color_.alphaF() * 0.3f);
}
void PaperDotBackgroundItem::setColor(const QColor& c) { VQ_SET(color_, c, appearanceChanged); }

void PaperDotBackgroundItem::paint(QPainter* painter) {
    painter->setRenderHint(QPainter::Antialiasing, true);
    // Without this the painter's pen would outline each dot and make it larger than
    // kPaperDotDiameter.
    painter->setPen(Qt::NoPen);
    painter->setBrush(color_);
    // The points are centres while drawEllipse takes a bounding box, so each box starts one radius
    // up and to the left.
    const double r = kPaperDotDiameter / 2;
    for (const Point& c : paperDotCentres(width(), height()))
        painter->drawEllipse(QRectF(c.x - r, c.y - r, kPaperDotDiameter, kPaperDotDiameter));
}

BoxShadowItem::BoxShadowItem(QQuickItem* parent) : QQuickPaintedItem(parent) {}
void BoxShadowItem::setColor(const QColor& c) { VQ_SET(color_, c, appearanceChanged); }
void BoxShadowItem::setRadius(qreal r) { VQ_SET(radius_, r, appearanceChanged); }
void BoxShadowItem::setHorizontalOffset(qreal v) { VQ_SET(dx_, v, appearanceChanged); }
void BoxShadowItem::setVerticalOffset(qreal v) { VQ_SET(dy_, v, appearanceChanged); }
// Computed from radius and offsets on each call, not stored. Their setters emit appearanceChanged,
// which is also the notify signal of reach, so bindings to it are evaluated again.
qreal BoxShadowItem::reach() const { return shadowReach(radius_, dx_, dy_); }

void BoxShadowItem::paint(QPainter* painter) {
    // Rounded up so that a fractional last column or row still gets pixels.
    const int w = static_cast<int>(std::ceil(width()));
    const int h = static_cast<int>(std::ceil(height()));
    if (w <= 0 || h <= 0 || color_.alpha() == 0) return;
    const double r = reach();
    // A negative radius counts as 0 here.
    const double deviation = shadowDeviation(std::max<qreal>(0, radius_));
    // The shadow's left and right edges in item coordinates: with width 120, reach 10 and dx_ 2
    // they lie at 12 and 112. The offset moves both edges alike, so the size stays the same.
    const auto across = shadowProfile(w, r + dx_, width() - r + dx_, deviation);
    const auto down = shadowProfile(h, r + dy_, height() - r + dy_, deviation);
    // One pass over the pixels: the blurred rectangle is the product of its two axes.
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < h; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < w; ++x) {
            // Where both profiles are at one half, the pixel gets a quarter of the colour's alpha.
            const double a = color_.alphaF() * across[static_cast<std::size_t>(x)] * down[static_cast<std::size_t>(y)];
            // The image format expects colour channels already multiplied by alpha. White at a =
            // 0.5 gives 128 in every channel, alpha included; an unmultiplied 255 would exceed its
            // alpha and be invalid.
            const auto premultiplied = [a](double c) { return static_cast<int>(std::lround(c * a * 255)); };
            line[x] = qRgba(premultiplied(color_.redF()), premultiplied(color_.greenF()), premultiplied(color_.blueF()),
                            static_cast<int>(std::lround(a * 255)));
        }
    }
    painter->drawImage(QRectF(0, 0, w, h), image);
}

}  // namespace vq::ui
