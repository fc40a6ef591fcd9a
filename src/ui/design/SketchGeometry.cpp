/*
 * Computes outlines as plain lists of path elements, for a sketch rectangle, icons and a
 * sparkline, along with point lists, shadow coverage and a progress width. PathBuilder collects
 * elements in call order and take() hands the finished list over, so a builder serves one path.
 * iconElements picks the icon's case, which draws in place or calls a helper, and pairs each path
 * with a stroke kind. No state outlives a call.
 */
#include "ui/design/SketchGeometry.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace vq::ui {
namespace {

// A small path builder so the icon table below reads like the drawing it describes.
class PathBuilder {
public:
    // Starts a new subpath. Points an element does not use stay at (0, 0), which keeps
    // PathElement's memberwise equality meaningful.
    PathBuilder& move(double x, double y) { return add({PathElement::Kind::moveTo, {x, y}, {}, {}}); }
    PathBuilder& line(double x, double y) { return add({PathElement::Kind::lineTo, {x, y}, {}, {}}); }
    // The end point comes first and the control point second, the reverse of QPainterPath::quadTo.
    PathBuilder& quad(double x, double y, double cx, double cy) {
        return add({PathElement::Kind::quadTo, {x, y}, {cx, cy}, {}});
    }
    PathBuilder& cubic(Point to, Point c1, Point c2) { return add({PathElement::Kind::cubicTo, to, c1, c2}); }
    PathBuilder& close() { return add({PathElement::Kind::close, {}, {}, {}}); }
    // Stores the top-left corner in the end point and the size in the first control point, so a
    // reader of the path must check the kind before using either.
    PathBuilder& ellipse(double x, double y, double w, double h) {
        return add({PathElement::Kind::ellipse, {x, y}, {w, h}, {}});
    }
    PathBuilder& circle(double cx, double cy, double r) { return ellipse(cx - r, cy - r, 2 * r, 2 * r); }
    // A straight stroke of its own subpath.
    PathBuilder& segment(double x1, double y1, double x2, double y2) { return move(x1, y1).line(x2, y2); }
    // The first point is a move and the rest are lines, so a polyline never joins on to what was
    // drawn before it. An empty list adds nothing.
    PathBuilder& polyline(std::initializer_list<Point> pts) {
        bool first = true;
        for (Point p : pts) {
            if (first)
                move(p.x, p.y);
            else
                line(p.x, p.y);
            first = false;
        }
        return *this;
    }
    // Moves the elements out, so this is the last call on a builder.
    Path take() { return std::move(path_); }

private:
    PathBuilder& add(PathElement e) {
        path_.push_back(e);
        return *this;
    }
    Path path_;
};

// Empties the builder through take(); each element therefore needs a builder of its own.
IconElement element(IconStroke stroke, PathBuilder& b) { return {stroke, b.take()}; }

}  // namespace

// Runs from the end of the top-left corner along the top, right, bottom and left edges. Each
// corner is a quadratic curve whose control point is the true corner of the rectangle. At 100 x 50
// the top edge goes from x = 6 to 92 and then bends to (100, 8) around (100, 0). The four sizes
// differ, which gives the uneven look.
Path sketchyRectPath(double w, double h) {
    PathBuilder b;
    b.move(kSketchCornerTopLeft, 0)
        .line(w - kSketchCornerTopRight, 0)
        .quad(w, kSketchCornerTopRight, w, 0)
        .line(w, h - kSketchCornerBottomRight)
        .quad(w - kSketchCornerBottomRight, h, w, h)
        .line(kSketchCornerBottomLeft, h)
        .quad(0, h - kSketchCornerBottomLeft, 0, h)
        .line(0, kSketchCornerTopLeft)
        .quad(kSketchCornerTopLeft, 0, 0, 0)
        .close();
    return b.take();
}

double iconStrokeWidth(IconStroke stroke) {
    switch (stroke) {
        case IconStroke::thin:
            return 1.6;
        case IconStroke::medium:
            return 1.8;
        case IconStroke::bold:
            return 2.0;
        // A filled element has no outline to stroke.
        case IconStroke::fill:
            return 0.0;
    }
    // Reached only by a value that is none of the enumerators, such as one cast from an integer.
    return 0.0;
}

namespace {

// The icons drawn with more than a few strokes, each on its own.
std::vector<IconElement> logoIcon() {
    using S = IconStroke;
    PathBuilder a, b;
    // The corners are deliberately a little off from one another, such as 3.3 against 3 on the
    // left side, so the frame looks drawn by hand.
    a.move(3.3, 4.1)
        .quad(4, 3.2, 3, 3.1)
        .line(19.8, 3)
        .quad(20.8, 4.2, 20.9, 3.1)
        .line(21, 19.9)
        .quad(19.8, 20.9, 20.9, 20.9)
        .line(4.2, 20.8)
        .quad(3.2, 19.8, 3.1, 20.9)
        .close();
    // The initial "V": two slightly bowed strokes meeting at the foot.
    b.move(8, 7.2).quad(12, 16.8, 10.3, 12.3).quad(16, 7, 13.8, 12.1);
    return {element(S::thin, a), element(S::thin, b)};
}

std::vector<IconElement> copyIcon() {
    using S = IconStroke;
    PathBuilder a, b;
    // The rear sheet is left open: it starts at (8, 8) on the front sheet's top edge and ends at
    // (16, 15.2) on its right edge, so the covered part is not drawn. Moving the front sheet means
    // moving both ends.
    a.move(8, 8)
        .line(8, 3.5)
        .quad(8.8, 2.8, 8, 2.8)
        .line(19.5, 2.8)
        .quad(20.2, 3.5, 20.2, 2.8)
        .line(20.2, 14.5)
        .quad(19.5, 15.2, 20.2, 15.2)
        .line(16, 15.2);
    b.move(3.8, 8)
        .line(15.2, 8)
        .quad(16, 8.8, 16, 8)
        .line(16, 20.5)
        .quad(15.2, 21.2, 16, 21.2)
        .line(3.8, 21.2)
        .quad(3, 20.5, 3, 21.2)
        .line(3, 8.8)
        .quad(3.8, 8, 3, 8)
        .close();
    return {element(S::thin, a), element(S::thin, b)};
}

std::vector<IconElement> trashIcon() {
    using S = IconStroke;
    PathBuilder a;
    // Lid, handle, can and two ribs are separate subpaths of one element; each begins with a move,
    // so no line connects them.
    a.segment(4.5, 6.5, 19.5, 6.5);
    a.move(9, 6.5).line(9, 4.5).quad(10, 3.5, 9, 3.5).line(14, 3.5).quad(15, 4.5, 15, 3.5).line(15, 6.5);
    a.move(6.5, 6.5).line(7.5, 20).quad(8.5, 21, 7.5, 21).line(15.5, 21).quad(16.5, 20, 16.5, 21).line(17.5, 6.5);
    a.segment(10, 10, 10.5, 17).segment(14, 10, 13.5, 17);
    return {element(S::thin, a)};
}

std::vector<IconElement> folderIcon() {
    using S = IconStroke;
    PathBuilder a;
    a.move(3, 6.5)
        .quad(4.5, 5, 3, 5)
        .line(9.5, 5)
        .line(11.5, 7)
        .line(19.5, 7)
        .quad(21, 8.5, 21, 7)
        .line(21, 18)
        .quad(19.5, 19.5, 21, 19.5)
        .line(4.5, 19.5)
        .quad(3, 18, 3, 19.5)
        .close();
    return {element(S::thin, a)};
}

std::vector<IconElement> databaseIcon() {
    using S = IconStroke;
    PathBuilder a, b, c;
    // The ellipse spans y = 3 to 8 and is widest at 5.5, which is why the sides below start at y =
    // 5.5, at x = 4.5 and 19.5.
    a.ellipse(4.5, 3, 15, 5);
    b.move(4.5, 5.5).line(4.5, 12).quad(12, 14.5, 4.5, 14.5).quad(19.5, 12, 19.5, 14.5).segment(19.5, 5.5, 19.5, 12);
    // Continues at y = 12, where the sides of the band above end, so the two bands meet without a
    // gap.
    c.move(4.5, 12).line(4.5, 18.5).quad(12, 21, 4.5, 21).quad(19.5, 18.5, 19.5, 21).segment(19.5, 12, 19.5, 18.5);
    return {element(S::thin, a), element(S::thin, b), element(S::thin, c)};
}

std::vector<IconElement> terminalIcon() {
    using S = IconStroke;
    PathBuilder a, b;
    a.move(3, 5)
        .quad(4.2, 3.8, 3, 3.8)
        .line(19.8, 3.8)
        .quad(21, 5, 21, 3.8)
        .line(21, 19)
        .quad(19.8, 20.2, 21, 20.2)
        .line(4.2, 20.2)
        .quad(3, 19, 3, 20.2)
        .close();
    // The prompt arrow and the line after it form one element, as both use the same stroke.
    b.polyline({{6.5, 9}, {10, 12}, {6.5, 15}}).segment(12, 15.5, 17, 15.5);
    return {element(S::thin, a), element(S::thin, b)};
}

}  // namespace

std::vector<IconElement> iconElements(IconType icon) {
    using S = IconStroke;
    // Shared by all cases; since each case returns, a builder holds the strokes of a single icon.
    PathBuilder a, b, c;
    switch (icon) {
        case IconType::logo:
            return logoIcon();
        case IconType::play:
            a.polyline({{7, 4.5}, {19, 12}, {7, 19.5}}).close();
            return {element(S::thin, a)};
        case IconType::retry: {
            // The quarter circle of radius 8 about (12, 12) from angle 0 back to 3π/2, as one cubic.
            const double k = 8 * 4.0 / 3.0 * (std::numbers::sqrt2 - 1);
            // With k about 4.418 the control points are (20, 7.582) and (16.418, 4), and the arc
            // runs from the right of the circle to its top.
            a.move(20, 12).cubic({12, 4}, {20, 12 - k}, {12 + k, 4});
            // The arrowhead's tip is at (13, 4), one unit past the end of the arc.
            b.polyline({{9, 1.5}, {13, 4}, {9, 6.5}});
            return {element(S::thin, a), element(S::thin, b)};
        }
        case IconType::power:
            a.move(8, 5).quad(3, 13, 3, 8).quad(12, 20, 3, 20).quad(21, 13, 21, 20).quad(16, 5, 21, 8);
            b.segment(12, 3, 12, 11.5);
            return {element(S::thin, a), element(S::bold, b)};
        case IconType::dot:
            // A circle of diameter 10 centred on the grid: 7 + 10 / 2 = 12.
            a.ellipse(7, 7, 10, 10);
            return {element(S::fill, a)};
        case IconType::plus:
            a.segment(12, 4, 12, 20).segment(4, 12, 20, 12);
            return {element(S::medium, a)};
        case IconType::close:
            a.segment(5, 5, 19, 19).segment(19, 5, 5, 19);
            return {element(S::medium, a)};
        case IconType::check:
            a.polyline({{4.5, 12.5}, {10, 18}, {20, 6}});
            return {element(S::bold, a)};
        case IconType::copy:
            return copyIcon();
        case IconType::trash:
            return trashIcon();
        case IconType::upload:
            // The shaft ends exactly at the arrow's tip, (12, 3.5). The tray is the same polyline
            // as in the download icon.
            a.segment(12, 16, 12, 3.5)
                .polyline({{6, 9}, {12, 3.5}, {18, 9}})
                .polyline({{4, 17}, {4, 20.5}, {20, 20.5}, {20, 17}});
            return {element(S::medium, a)};
        case IconType::download:
            a.segment(12, 3.5, 12, 16)
                .polyline({{6, 10}, {12, 16}, {18, 10}})
                .polyline({{4, 17}, {4, 20.5}, {20, 20.5}, {20, 17}});
            return {element(S::medium, a)};
        case IconType::gear:
            // The hub is centred at 8.8 + 3.2 = 12. The upright and level teeth end at 5.2 or
            // start at 18.8, leaving 3.6 units between them and the hub.
            a.ellipse(8.8, 8.8, 6.4, 6.4);
            b.segment(12, 2.5, 12, 5.2)
                .segment(12, 18.8, 12, 21.5)
                .segment(2.5, 12, 5.2, 12)
                .segment(18.8, 12, 21.5, 12)
                .segment(5.1, 5.2, 7, 7.1)
                .segment(17, 17, 18.9, 18.8)
                .segment(18.9, 5.2, 17, 7.1)
                .segment(7, 17, 5.1, 18.8);
            return {element(S::thin, a), element(S::thin, b)};
        case IconType::search:
            // Centre (10.5, 10.5), radius 6.2, so the rim crosses the diagonal at about 14.88 and
            // the handle starting at 15 appears attached.
            a.ellipse(4.3, 4.3, 12.4, 12.4);
            b.segment(15, 15, 20, 20);
            return {element(S::thin, a), element(S::bold, b)};
        case IconType::folder:
            return folderIcon();
        case IconType::chevronRight:
            a.polyline({{9, 5}, {16, 12}, {9, 19}});
            return {element(S::medium, a)};
        case IconType::chevronDown:
            a.polyline({{5, 9}, {12, 16}, {19, 9}});
            return {element(S::medium, a)};
        case IconType::eye:
            a.move(2, 12).quad(12, 5, 7, 5).quad(22, 12, 17, 5).quad(12, 19, 17, 19).quad(2, 12, 7, 19);
            b.ellipse(9.2, 9.2, 5.6, 5.6);
            return {element(S::thin, a), element(S::thin, b)};
        case IconType::pulse:
            a.polyline({{2.5, 12}, {7, 12}, {9, 6}, {12, 18}, {14, 10}, {16, 12}, {21.5, 12}});
            return {element(S::thin, a)};
        case IconType::spark:
            a.segment(12, 3, 12, 9)
                .segment(12, 15, 12, 21)
                .segment(3, 12, 9, 12)
                .segment(15, 12, 21, 12)
                .segment(5.5, 5.5, 9, 9)
                .segment(15, 15, 18.5, 18.5)
                .segment(18.5, 5.5, 15, 9)
                .segment(9, 15, 5.5, 18.5);
            return {element(S::thin, a)};
        case IconType::bolt:
            a.polyline({{13.5, 2}, {5, 13}, {11, 13}, {10, 22}, {19, 10}, {13, 10}}).close();
            return {element(S::thin, a)};
        case IconType::database:
            return databaseIcon();
        case IconType::link:
            a.move(10, 14).quad(9, 7, 6, 10).line(11.5, 4.5).quad(18, 4, 15, 1).quad(17.5, 10.5, 21, 7).line(15, 13);
            // The first half turned by 180 degrees about (12, 12): each (x, y) becomes (24 - x, 24
            // - y), as (10, 14) becomes (14, 10). An edit to one half needs the matching edit
            // here.
            b.move(14, 10).quad(15, 17, 18, 14).line(12.5, 19.5).quad(6, 20, 9, 23).quad(6.5, 13.5, 3, 17).line(9, 11);
            return {element(S::thin, a), element(S::thin, b)};
        case IconType::terminal:
            return terminalIcon();
        case IconType::warning:
            a.polyline({{12, 3.5}, {21.5, 20}, {2.5, 20}}).close();
            // The second segment is the dot of the mark. It is only half a unit long, so its size
            // comes mainly from the bold stroke.
            b.segment(12, 9.5, 12, 14.5).segment(12, 17, 12, 17.5);
            return {element(S::thin, a), element(S::bold, b)};
        case IconType::info:
            a.ellipse(3, 3, 18, 18);
            b.segment(12, 7.5, 12, 7.8).segment(12, 11, 12, 16.5);
            return {element(S::thin, a), element(S::bold, b)};
    }
    // Only a value outside the enumerators gets here; it yields an icon with no elements.
    return {};
}

SparklinePaths sparklinePaths(const std::vector<double>& data, double w, double h) {
    SparklinePaths out;
    const std::size_t n = data.size();
    // With one value the spacing below would divide by n - 1 = 0, and with none there would be no
    // maximum to read.
    if (n < 2) return out;
    const double m = *std::max_element(data.begin(), data.end());
    // Written as a negation so that a NaN maximum is refused along with zero and negative ones,
    // before it is used as a divisor.
    if (!(m > 0)) return out;
    out.points.reserve(n);
    // Values map to heights with 3 units kept free above and below. For {0, 5, 10} in 100 x 30 the
    // points are (0, 27), (50, 15) and (100, 3). Negative values land below the 27 line.
    for (std::size_t k = 0; k < n; ++k)
        out.points.push_back({double(k) / double(n - 1) * w, h - (data[k] / m) * (h - 6) - 3});
    const auto& p = out.points;
    // Indices are signed because the first segment asks for -1. Clamping repeats the end points,
    // so the curve needs no neighbours beyond the data.
    auto at = [&](std::ptrdiff_t i) { return p[std::size_t(std::clamp<std::ptrdiff_t>(i, 0, std::ptrdiff_t(n) - 1))]; };
    PathBuilder line, area;
    line.move(p[0].x, p[0].y);
    area.move(p[0].x, h).line(p[0].x, p[0].y);
    for (std::ptrdiff_t i = 0; i + 1 < std::ptrdiff_t(n); ++i) {
        const Point prev = at(i - 1), cur = at(i), next = at(i + 1), after = at(i + 2);
        // Catmull-Rom to Bezier: each control point lies a sixth of the distance between the
        // neighbours away from its end. For the points above, the first segment gets (8.33, 25)
        // and (33.33, 19).
        const Point c1{cur.x + (next.x - prev.x) / 6, cur.y + (next.y - prev.y) / 6};
        const Point c2{next.x - (after.x - cur.x) / 6, next.y - (after.y - cur.y) / 6};
        // Both paths take the same cubics, so the fill's upper edge follows the line exactly.
        line.cubic(next, c1, c2);
        area.cubic(next, c1, c2);
    }
    area.line(p[n - 1].x, h).close();
    out.line = line.take();
    out.area = area.take();
    return out;
}

std::vector<Point> sinePlaceholderPoints(double w, double h) {
    std::vector<Point> pts;
    const auto s = static_cast<std::int64_t>(std::floor(2 * w));
    // Widths below 0.5 give no segments; returning here avoids dividing by zero.
    if (s <= 0) return pts;
    // The wave swings 0.18 h about 0.55 h, so it stays between 0.37 h and 0.73 h.
    const double a = 0.18 * h, c = 0.55 * h;
    pts.reserve(std::size_t(s) + 1);
    // Inclusive, to put a last point at x = w: a width of 50 gives 100 segments and 101 points.
    for (std::int64_t i = 0; i <= s; ++i) {
        const double t = double(i) / double(s);
        pts.push_back({t * w, std::sin(t * 4 * 2 * std::numbers::pi) * a + c});
    }
    return pts;
}

std::vector<Point> paperDotCentres(double w, double h) {
    std::vector<Point> dots;
    // The bounds are strict, so no centre falls on the far edges: 40 x 24 gives (8, 8) and (24, 8)
    // only. A side of 8 or less gives none.
    for (double x = 8; x < w; x += 16)
        for (double y = 8; y < h; y += 16) dots.push_back({x, y});
    return dots;
}

double shadowReach(double radius, double dx, double dy) {
    // One margin serves all four sides, so the larger offset counts whatever its sign. Radius 10
    // with offsets 0 and 4 gives 3 * 5 + 4 = 19. A negative radius counts as zero.
    return std::ceil(3 * shadowDeviation(std::max(0.0, radius)) + std::max(std::abs(dx), std::abs(dy)));
}

std::vector<double> shadowProfile(int pixels, double from, double to, double deviation) {
    std::vector<double> out(static_cast<std::size_t>(std::max(0, pixels)), 0.0);
    // The factor that erf needs for this deviation. Zero doubles as the mark for no blur and
    // avoids a division by zero.
    const double scale = deviation > 0 ? 1 / (deviation * std::sqrt(2.0)) : 0;
    for (std::size_t i = 0; i < out.size(); ++i) {
        // Pixel i is sampled at its centre. Without blur, a box from 2 to 4 covers pixels 2 and 3
        // fully, as 2.5 and 3.5 lie inside.
        const double t = static_cast<double>(i) + 0.5;
        // The box [from, to) convolved with the Gaussian; without blur, the box itself.
        out[i] = scale > 0 ? 0.5 * (std::erf((to - t) * scale) - std::erf((from - t) * scale))
                           : (t >= from && t < to ? 1.0 : 0.0);
    }
    return out;
}

double progressFillWidth(double value, double width) {
    // NaN (a 0/0 progress) shows an empty bar rather than an undefined width.
    const double v = !(value > 0) ? 0.0 : value > 1 ? 1.0 : value;
    // 0.25 of a width of 200 gives 50, and 1.4 gives the full 200.
    return v * width;
}

}  // namespace vq::ui
