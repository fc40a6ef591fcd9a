#pragma once
// QML items that paint the geometry of SketchGeometry.h: the sketch rectangle, the icons, the
// sparkline, its sine placeholder, the dotted paper and a soft shadow. Main thread (QML engine); paint() runs
// where the scene graph asks for it, reading only values copied at update.

#include <QtQml/qqmlregistration.h>
#include <QColor>
#include <QList>
#include <QPainterPath>
#include <QQuickPaintedItem>

#include "ui/design/SketchGeometry.h"

namespace vq::ui {

// A path in item coordinates, each point scaled and then moved by the offset.
QPainterPath toPainterPath(const Path& path, double scale = 1.0, QPointF offset = {});

// The sketch rectangle, filled and/or stroked. `inset` lays the outline that far inside the item,
// so a stroke centred on it is not cut at the item's edge (wrappers make the item larger by as much).
class SketchyShapeItem : public QQuickPaintedItem {
    Q_OBJECT
    QML_NAMED_ELEMENT(SketchyShape)
    Q_PROPERTY(QColor fillColor READ fillColor WRITE setFillColor NOTIFY appearanceChanged)
    Q_PROPERTY(QColor strokeColor READ strokeColor WRITE setStrokeColor NOTIFY appearanceChanged)
    Q_PROPERTY(qreal strokeWidth READ strokeWidth WRITE setStrokeWidth NOTIFY appearanceChanged)
    Q_PROPERTY(qreal inset READ inset WRITE setInset NOTIFY appearanceChanged)
    // The outline drawn 8 points, blank 4 (a drop zone waiting for a drag).
    Q_PROPERTY(bool dashed READ dashed WRITE setDashed NOTIFY appearanceChanged)
public:
    explicit SketchyShapeItem(QQuickItem* parent = nullptr);
    void paint(QPainter* painter) override;

    QColor fillColor() const { return fill_; }
    void setFillColor(const QColor& c);
    QColor strokeColor() const { return stroke_; }
    void setStrokeColor(const QColor& c);
    qreal strokeWidth() const { return strokeWidth_; }
    void setStrokeWidth(qreal w);
    qreal inset() const { return inset_; }
    void setInset(qreal v);
    bool dashed() const { return dashed_; }
    void setDashed(bool v);

Q_SIGNALS:
    void appearanceChanged();

private:
    QColor fill_ = Qt::transparent;
    QColor stroke_ = Qt::transparent;
    qreal strokeWidth_ = 0;
    qreal inset_ = 0;
    bool dashed_ = false;
};

namespace VelqIconTypeNs {
Q_NAMESPACE
QML_NAMED_ELEMENT(VelqIconType)
// The icon set in the order of IconType.
enum Kind {
    Logo,
    Play,
    Retry,
    Power,
    Dot,
    Plus,
    Close,
    Check,
    Copy,
    Trash,
    Upload,
    Download,
    Gear,
    Search,
    Folder,
    ChevronRight,
    ChevronDown,
    Eye,
    Pulse,
    Spark,
    Bolt,
    Database,
    Link,
    Terminal,
    Warning,
    Info,
};
Q_ENUM_NS(Kind)
}  // namespace VelqIconTypeNs
static_assert(int(VelqIconTypeNs::Info) + 1 == kIconCount && int(IconType::info) + 1 == kIconCount);

// One icon, `size` x `size`, in `color` (the text colour where it stands by default).
class VelqIconItem : public QQuickPaintedItem {
    Q_OBJECT
    QML_NAMED_ELEMENT(VelqIcon)
    Q_PROPERTY(int icon READ icon WRITE setIcon NOTIFY appearanceChanged)
    Q_PROPERTY(qreal size READ size WRITE setIconSize NOTIFY sizeChanged)
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY appearanceChanged)
public:
    explicit VelqIconItem(QQuickItem* parent = nullptr);
    void paint(QPainter* painter) override;

    int icon() const { return icon_; }
    void setIcon(int icon);
    qreal size() const { return size_; }
    void setIconSize(qreal s);
    QColor color() const { return color_; }
    void setColor(const QColor& c);

Q_SIGNALS:
    void appearanceChanged();
    void sizeChanged();

private:
    int icon_ = VelqIconTypeNs::Dot;
    qreal size_ = 16;
    QColor color_ = QColor(0x1A, 0x1A, 0x1A);
};

// Filled and stroked sparkline of `data`, oldest first.
class SketchySparklineItem : public QQuickPaintedItem {
    Q_OBJECT
    QML_NAMED_ELEMENT(SketchySparkline)
    Q_PROPERTY(QList<qreal> data READ data WRITE setData NOTIFY appearanceChanged)
    Q_PROPERTY(QColor lineColor READ lineColor WRITE setLineColor NOTIFY appearanceChanged)
    Q_PROPERTY(QColor areaColor READ areaColor WRITE setAreaColor NOTIFY appearanceChanged)
public:
    explicit SketchySparklineItem(QQuickItem* parent = nullptr);
    void paint(QPainter* painter) override;

    QList<qreal> data() const { return data_; }
    void setData(const QList<qreal>& d);
    QColor lineColor() const { return line_; }
    void setLineColor(const QColor& c);
    QColor areaColor() const { return area_; }
    void setAreaColor(const QColor& c);

Q_SIGNALS:
    void appearanceChanged();

private:
    QList<qreal> data_;
    QColor line_;
    QColor area_;
};

// The faint sine wave shown where a sparkline has nothing to show.
class SketchySinePlaceholderItem : public QQuickPaintedItem {
    Q_OBJECT
    QML_NAMED_ELEMENT(SketchySinePlaceholder)
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY appearanceChanged)
public:
    explicit SketchySinePlaceholderItem(QQuickItem* parent = nullptr);
    void paint(QPainter* painter) override;
    QColor color() const { return color_; }
    void setColor(const QColor& c);

Q_SIGNALS:
    void appearanceChanged();

private:
    QColor color_;
};

// The dotted paper behind a screen's content.
class PaperDotBackgroundItem : public QQuickPaintedItem {
    Q_OBJECT
    QML_NAMED_ELEMENT(PaperDotBackground)
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY appearanceChanged)
public:
    explicit PaperDotBackgroundItem(QQuickItem* parent = nullptr);
    void paint(QPainter* painter) override;
    QColor color() const { return color_; }
    void setColor(const QColor& c);

Q_SIGNALS:
    void appearanceChanged();

private:
    QColor color_;
};

// The soft shadow of a rectangle, painted here rather than by a shader effect so that every scene
// graph draws it, the software one of the screen pictures included. The shadow's rectangle is the
// item's own, inset by `reach` on every side and moved by the offset: VelqShadow.qml lays the item
// that much larger than the card that casts it.
class BoxShadowItem : public QQuickPaintedItem {
    Q_OBJECT
    QML_NAMED_ELEMENT(BoxShadow)
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY appearanceChanged)
    Q_PROPERTY(qreal radius READ radius WRITE setRadius NOTIFY appearanceChanged)
    Q_PROPERTY(qreal horizontalOffset READ horizontalOffset WRITE setHorizontalOffset NOTIFY appearanceChanged)
    Q_PROPERTY(qreal verticalOffset READ verticalOffset WRITE setVerticalOffset NOTIFY appearanceChanged)
    Q_PROPERTY(qreal reach READ reach NOTIFY appearanceChanged)
public:
    explicit BoxShadowItem(QQuickItem* parent = nullptr);
    void paint(QPainter* painter) override;

    QColor color() const { return color_; }
    void setColor(const QColor& c);
    qreal radius() const { return radius_; }
    void setRadius(qreal r);
    qreal horizontalOffset() const { return dx_; }
    void setHorizontalOffset(qreal v);
    qreal verticalOffset() const { return dy_; }
    void setVerticalOffset(qreal v);
    qreal reach() const;

Q_SIGNALS:
    void appearanceChanged();

private:
    QColor color_ = QColor(0, 0, 0, 31);
    qreal radius_ = 0;
    qreal dx_ = 0;
    qreal dy_ = 0;
};

// Geometry the QML components ask for while laying out.
class GeometryObject : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(Geometry)
    QML_SINGLETON
public:
    using QObject::QObject;
    Q_INVOKABLE qreal progressFillWidth(qreal value, qreal width) const {
        return vq::ui::progressFillWidth(value, width);
    }
};

}  // namespace vq::ui
