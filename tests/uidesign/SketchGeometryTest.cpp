/*
 * Checks the geometry behind the drawn components against coordinates worked out by hand: sketched
 * rectangles, icons, sparklines, the sine placeholder, paper dots, progress fill and shadow
 * profiles. The functions under test return plain paths, points or numbers, and toPainterPath
 * converts a path, with scale and offset, where a test needs bounds, points along a curve or
 * pixels. As usual in Qt, y grows downwards, so a larger y is lower on the screen. The tests share
 * no state; the last one paints into a QImage and looks at the pixels.
 */
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <cmath>

#include "ui/design/PaintedItems.h"
#include "ui/design/SketchGeometry.h"

namespace vq::ui {
namespace {

using K = PathElement::Kind;

// Short builders for expected elements. The end point comes first in each, followed by up to two
// control points; those that a kind doesn't use are left empty.
PathElement mv(double x, double y) { return {K::moveTo, {x, y}, {}, {}}; }
PathElement ln(double x, double y) { return {K::lineTo, {x, y}, {}, {}}; }
// End point first, then control point, the reverse of the argument order of QPainterPath::quadTo.
PathElement qd(double x, double y, double cx, double cy) { return {K::quadTo, {x, y}, {cx, cy}, {}}; }
PathElement cl() { return {K::close, {}, {}, {}}; }

TEST(SketchyRect, OutlineOfA100By40Rectangle) {
    // Clockwise from the top left, each corner has its own radius: 8 at the top right (92 to 100),
    // 5 at the bottom right (35 to 40), 9 at the bottom left and 6 at the top left. The control
    // point of each curve is the true corner of the rectangle.
    const Path expected = {
        mv(6, 0),  ln(92, 0),        qd(100, 8, 100, 0), ln(100, 35),    qd(95, 40, 100, 40),
        ln(9, 40), qd(0, 31, 0, 40), ln(0, 6),           qd(6, 0, 0, 0), cl(),
    };
    EXPECT_EQ(sketchyRectPath(100, 40), expected);
}

TEST(SketchyRect, CornersDoNotScaleAndAreNotClamped) {
    const Path big = sketchyRectPath(400, 300);
    // The same radii at a larger size: 400 - 8 = 392 along the top and 300 - 5 = 295 down the
    // right side.
    EXPECT_EQ(big[1], ln(392, 0));
    EXPECT_EQ(big[3], ln(400, 295));
    // Below 14 x 15 the straight edges run backwards and the outline crosses itself.
    const Path tiny = sketchyRectPath(10, 10);
    // The top edge starts at x = 6 and ends at 10 - 8 = 2, so it runs to the left.
    EXPECT_EQ(tiny[1], ln(2, 0));
    EXPECT_LT(tiny[1].to.x, tiny[0].to.x);
    // The bottom edge runs from 10 - 5 = 5 to 9, to the right instead of the left.
    EXPECT_EQ(tiny[5], ln(9, 10));
    EXPECT_EQ(tiny[6], qd(0, 1, 0, 10));
}

TEST(SketchyRect, PainterPathKeepsTheOutlineAndOffset) {
    const QPainterPath p = toPainterPath(sketchyRectPath(100, 40), 1.0, QPointF(2, 3));
    // The offset is added to the scaled point: 6 * 1 + 2 = 8 across and 0 + 3 = 3 down.
    EXPECT_EQ(p.elementAt(0).x, 8);
    EXPECT_EQ(p.elementAt(0).y, 3);
    EXPECT_EQ(p.boundingRect(), QRectF(2, 3, 100, 40));
}

TEST(Icons, EveryIconHasElementsInsideTheGrid) {
    // The index is cast to IconType, so the enumerators must run from 0 to kIconCount - 1 without
    // gaps.
    for (int i = 0; i < kIconCount; ++i) {
        SCOPED_TRACE(i);
        const auto elements = iconElements(IconType(i));
        ASSERT_FALSE(elements.empty());
        for (const auto& e : elements) {
            ASSERT_FALSE(e.path.empty());
            // A path needs a starting point of its own; a QPainterPath that opens with a line
            // would draw it from the origin.
            EXPECT_EQ(e.path.front().kind == K::moveTo || e.path.front().kind == K::ellipse, true);
            for (const auto& pe : e.path) {
                // A close element carries no point, so there is nothing to compare with the grid.
                if (pe.kind == K::close) continue;
                // Only the end point is held to the 24 by 24 grid; control points aren't checked
                // and may lie outside.
                EXPECT_GE(pe.to.x, 0);
                EXPECT_LE(pe.to.x, 24);
                EXPECT_GE(pe.to.y, 0);
                EXPECT_LE(pe.to.y, 24);
            }
        }
    }
}

TEST(Icons, OnlyTheDotIsFilled) {
    for (int i = 0; i < kIconCount; ++i) {
        for (const auto& e : iconElements(IconType(i))) {
            if (IconType(i) == IconType::dot) {
                EXPECT_EQ(e.stroke, IconStroke::fill);
                ASSERT_EQ(e.path.size(), 1u);
                EXPECT_EQ(e.path[0], (PathElement{K::ellipse, {7, 7}, {10, 10}, {}}));
            } else {
                EXPECT_NE(e.stroke, IconStroke::fill) << i;
            }
        }
    }
}

// A stroke width depends on the stroke alone and takes no icon size, so lines keep their thickness
// while the path shrinks or grows. The path's scale is the size over the grid: 12 / 24 = 0.5.
TEST(Icons, StrokeWidthsAreFixedPoints) {
    EXPECT_DOUBLE_EQ(iconStrokeWidth(IconStroke::thin), 1.6);
    EXPECT_DOUBLE_EQ(iconStrokeWidth(IconStroke::medium), 1.8);
    EXPECT_DOUBLE_EQ(iconStrokeWidth(IconStroke::bold), 2.0);
    EXPECT_DOUBLE_EQ(iconScale(24), 1.0);
    EXPECT_DOUBLE_EQ(iconScale(12), 0.5);
}

TEST(Icons, TableEntries) {
    struct Case {
        IconType icon;
        std::vector<IconStroke> strokes;
        Point firstMove;
    };
    using S = IconStroke;
    const Case cases[] = {
        {IconType::logo, {S::thin, S::thin}, {3.3, 4.1}},
        {IconType::play, {S::thin}, {7, 4.5}},
        {IconType::retry, {S::thin, S::thin}, {20, 12}},
        {IconType::power, {S::thin, S::bold}, {8, 5}},
        {IconType::plus, {S::medium}, {12, 4}},
        {IconType::close, {S::medium}, {5, 5}},
        {IconType::check, {S::bold}, {4.5, 12.5}},
        {IconType::copy, {S::thin, S::thin}, {8, 8}},
        {IconType::trash, {S::thin}, {4.5, 6.5}},
        {IconType::upload, {S::medium}, {12, 16}},
        {IconType::download, {S::medium}, {12, 3.5}},
        {IconType::gear, {S::thin, S::thin}, {8.8, 8.8}},
        {IconType::search, {S::thin, S::bold}, {4.3, 4.3}},
        {IconType::folder, {S::thin}, {3, 6.5}},
        {IconType::chevronRight, {S::medium}, {9, 5}},
        {IconType::chevronDown, {S::medium}, {5, 9}},
        {IconType::eye, {S::thin, S::thin}, {2, 12}},
        {IconType::pulse, {S::thin}, {2.5, 12}},
        {IconType::spark, {S::thin}, {12, 3}},
        {IconType::bolt, {S::thin}, {13.5, 2}},
        {IconType::database, {S::thin, S::thin, S::thin}, {4.5, 3}},
        {IconType::link, {S::thin, S::thin}, {10, 14}},
        {IconType::terminal, {S::thin, S::thin}, {3, 5}},
        {IconType::warning, {S::thin, S::bold}, {12, 3.5}},
        {IconType::info, {S::thin, S::bold}, {3, 3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.icon));
        const auto elements = iconElements(c.icon);
        // Must hold before the loop, which uses one index for both lists.
        ASSERT_EQ(elements.size(), c.strokes.size());
        for (std::size_t i = 0; i < elements.size(); ++i) EXPECT_EQ(elements[i].stroke, c.strokes[i]);
        // Compares the point of the first element whatever its kind, so for an icon that opens
        // with an ellipse this is the ellipse's point and not a move.
        EXPECT_EQ(elements[0].path[0].to, c.firstMove);
    }
    // The retry arc runs from (20, 12) up through the upper right to (12, 4), as a circle of radius 8.
    const auto retry = iconElements(IconType::retry)[0].path;
    ASSERT_EQ(retry.size(), 2u);
    EXPECT_EQ(retry[1].kind, K::cubicTo);
    EXPECT_EQ(retry[1].to, (Point{12, 4}));
    const QPainterPath arc = toPainterPath(retry);
    // One cubic can only approximate a quarter circle; at radius 8 a good fit strays by about
    // 0.002, well within the tolerance. The two comparisons after it keep the points in the upper
    // right quarter, so an arc bent through another quarter fails.
    for (double t : {0.25, 0.5, 0.75}) {
        const QPointF p = arc.pointAtPercent(t);
        EXPECT_NEAR(std::hypot(p.x() - 12, p.y() - 12), 8, 0.02);
        EXPECT_GT(p.x(), 12);
        EXPECT_LT(p.y(), 12);
    }
    // Warning and info dots are very short bold strokes.
    const auto warning = iconElements(IconType::warning)[1].path;
    EXPECT_EQ(warning.back(), ln(12, 17.5));
}

TEST(Icons, HalfSizeHalvesTheGeometry) {
    // Compares bounds at scales 1.0 and 0.5; the left edge is included because a scaling about any
    // point but the origin could halve the width and still move the icon.
    const QRectF full = toPainterPath(iconElements(IconType::folder)[0].path, iconScale(24)).boundingRect();
    const QRectF half = toPainterPath(iconElements(IconType::folder)[0].path, iconScale(12)).boundingRect();
    EXPECT_NEAR(half.width() * 2, full.width(), 1e-9);
    EXPECT_NEAR(half.left() * 2, full.left(), 1e-9);
}

TEST(Sparkline, ThreeValuesIn100By40) {
    const auto s = sparklinePaths({0, 5, 10}, 100, 40);
    ASSERT_EQ(s.points.size(), 3u);
    // Values are measured from zero against the largest, between 3 from the bottom and 3 from the
    // top: 40 - 3 = 37 for 0, 37 - 34 * 5 / 10 = 20 for 5, and 3 for 10. The points are spread
    // evenly over the width.
    EXPECT_EQ(s.points[0], (Point{0, 37}));
    EXPECT_EQ(s.points[1], (Point{50, 20}));
    EXPECT_EQ(s.points[2], (Point{100, 3}));
    ASSERT_EQ(s.line.size(), 3u);
    EXPECT_EQ(s.line[0], mv(0, 37));
    // Area: down to the bottom edge at both ends, closed.
    EXPECT_EQ(s.area[0], mv(0, 40));
    // The area starts at the bottom edge, so its elements sit one place later than those of the
    // line.
    EXPECT_EQ(s.area[1], ln(0, 37));
    EXPECT_EQ(s.area[s.area.size() - 2], ln(100, 40));
    EXPECT_EQ(s.area.back().kind, K::close);
    // Catmull-Rom controls with clamped neighbours.
    const auto& first = s.line[1];
    EXPECT_EQ(first.kind, K::cubicTo);
    // The first control point is the start plus a sixth of the way from the previous point to the
    // next. The start has no previous point and stands in for it, giving 0 + 50 / 6, about 8.33.
    EXPECT_DOUBLE_EQ(first.c1.x, 0 + (50 - 0) / 6.0);
    EXPECT_DOUBLE_EQ(first.c1.y, 37 + (20 - 37) / 6.0);
    // The second control point steps back from the end by a sixth of the way between its own
    // neighbours, here the first and third points: 50 - 100 / 6, about 33.33, and 20 + 34 / 6,
    // about 25.67.
    EXPECT_DOUBLE_EQ(first.c2.x, 50 - (100 - 0) / 6.0);
    EXPECT_DOUBLE_EQ(first.c2.y, 20 - (3 - 37) / 6.0);
}

TEST(Sparkline, TwoValuesHaveControlsOneSixthAlong) {
    const auto s = sparklinePaths({2, 4}, 60, 26);
    ASSERT_EQ(s.line.size(), 2u);
    const Point a = s.points[0], b = s.points[1];
    // With two points, both missing neighbours are replaced by the ends themselves, so the
    // controls lie on the segment and the curve is a straight line.
    EXPECT_DOUBLE_EQ(s.line[1].c1.x, a.x + (b.x - a.x) / 6);
    EXPECT_DOUBLE_EQ(s.line[1].c1.y, a.y + (b.y - a.y) / 6);
    EXPECT_DOUBLE_EQ(s.line[1].c2.x, b.x - (b.x - a.x) / 6);
    EXPECT_DOUBLE_EQ(s.line[1].c2.y, b.y - (b.y - a.y) / 6);
}

TEST(Sparkline, NothingToDraw) {
    // A line needs two values, and a scale needs a largest value above zero: all zeros would
    // divide by zero, and all negatives would have no positive height to fill. Both paths then
    // come back empty.
    EXPECT_TRUE(sparklinePaths({}, 100, 40).line.empty());
    EXPECT_TRUE(sparklinePaths({7}, 100, 40).line.empty());
    EXPECT_TRUE(sparklinePaths({0, 0, 0}, 100, 40).line.empty());
    EXPECT_TRUE(sparklinePaths({-1, -3}, 100, 40).area.empty());
    // A negative value among positive ones falls below the baseline.
    const auto s = sparklinePaths({-5, 10}, 100, 40);
    // There is no clamping at zero: by the rule of the three-value test, -5 against 10 lands at 37
    // + 17 = 54, below the box of height 40.
    EXPECT_GT(s.points[0].y, 37);
}

TEST(SinePlaceholder, FourPeriodsStartingDownwardsFromTheMidLine) {
    const auto pts = sinePlaceholderPoints(200, 40);
    // One point every half unit, with both ends included: 200 * 2 segments make 401 points.
    ASSERT_EQ(pts.size(), 401u);
    // The mid-line lies at 0.55 of the height, so 40 gives 22, a little below the centre.
    EXPECT_EQ(pts.front(), (Point{0, 22}));
    EXPECT_DOUBLE_EQ(pts.back().x, 200);
    EXPECT_NEAR(pts.back().y, 22, 1e-9);
    // A quarter period in (12.5 points, 25 segments), the wave is at its lowest: mid-line plus 0.18 h.
    EXPECT_NEAR(pts[25].y, 22 + 7.2, 1e-9);
    // Three quarters into the first period of 50 units the wave is at its highest, 22 - 7.2 =
    // 14.8.
    EXPECT_NEAR(pts[75].y, 22 - 7.2, 1e-9);
    // The number of segments is cut to a whole number: 0.4 * 2 = 0.8 leaves none and no points at
    // all, while 10.7 * 2 = 21.4 leaves 21 segments and 22 points.
    EXPECT_EQ(sinePlaceholderPoints(0.4, 40).size(), 0u);
    EXPECT_EQ(sinePlaceholderPoints(10.7, 40).size(), 22u);
}

TEST(PaperDots, GridFromEightInSteps) {
    EXPECT_EQ(paperDotCentres(20, 20), (std::vector<Point>{{8, 8}}));
    // Centres lie 16 apart and are listed column by column, with y running fastest.
    EXPECT_EQ(paperDotCentres(30, 30), (std::vector<Point>{{8, 8}, {8, 24}, {24, 8}, {24, 24}}));
    // A centre must lie strictly inside the size: 8 isn't below 8, so no column fits.
    EXPECT_TRUE(paperDotCentres(8, 100).empty());
    EXPECT_TRUE(paperDotCentres(100, 8).empty());
    // A width of 40.5 admits 8, 24 and 40, and a height of 9 only 8, which makes three dots.
    EXPECT_EQ(paperDotCentres(40.5, 9).size(), 3u);
}

TEST(ProgressBar, FillWidthClampsTheValue) {
    struct Case {
        double value, width, expected;
    };
    // Values outside 0 to 1 are pulled to the nearer end. NaN needs its own answer, since its
    // comparisons are all false and a plain clamp could let it through; it counts as empty.
    const Case cases[] = {{-0.3, 200, 0}, {0, 200, 0},     {0.25, 200, 50},
                          {1, 200, 200},  {1.7, 200, 200}, {std::nan(""), 200, 0}};
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(progressFillWidth(c.value, c.width), c.expected) << c.value;
}

// The shadow of [36, 76) blurred by a radius of 24 (deviation 12) in 112 pixels: half strength at
// the edges, nearly full in the middle, gone three deviations out; without blur, the box itself.
TEST(Shadow, ProfileOfABlurredBox) {
    EXPECT_EQ(shadowDeviation(24), 12);
    // The reach is three deviations plus the larger offset by absolute value: 3 * 12 + 8 = 44.
    // Without blur the offsets -3 and 1 leave 3.
    EXPECT_EQ(shadowReach(24, 0, 8), 44);
    EXPECT_EQ(shadowReach(0, -3, 1), 3);
    // The box has 36 pixels on either side, exactly three deviations, so the shadow fades out
    // within the array.
    const auto p = shadowProfile(112, 36, 76, 12);
    ASSERT_EQ(p.size(), 112u);
    EXPECT_NEAR(p[36], 0.5, 0.05);  // the pixel centred half a point inside the edge
    EXPECT_NEAR(p[75], 0.5, 0.05);
    EXPECT_NEAR(p[55], p[56], 1e-9) << "symmetric about the middle";
    // The box is only 40 wide, so even its middle loses some strength to the blur: about 0.90, not
    // 1.
    EXPECT_GT(p[55], 0.85);
    // The first pixel's centre is 35.5 from the edge, almost three deviations, where about 0.0015
    // is left.
    EXPECT_LT(p[0], 0.005);
    EXPECT_LT(p[20], p[30]);
    // A deviation of zero can't be divided by and has to give a hard step, with the end of the box
    // excluded: pixels 2 and 3 of [2, 4).
    const auto sharp = shadowProfile(6, 2, 4, 0);
    EXPECT_EQ(sharp, (std::vector<double>{0, 0, 1, 1, 0, 0}));
    EXPECT_TRUE(shadowProfile(0, 0, 1, 2).empty());
}

TEST(Icons, DrawnInOneColourOnly) {
    // Paint every icon the way the item does and check that only the requested colour appears.
    QImage img(48, 48, QImage::Format_ARGB32_Premultiplied);
    for (int i = 0; i < kIconCount; ++i) {
        img.fill(Qt::transparent);
        QPainter p(&img);
        // Smoothed edges would leave partly transparent pixels, which would fail the exact
        // comparison below; without smoothing a pixel is either the full colour or clear.
        p.setRenderHint(QPainter::Antialiasing, false);
        for (const auto& e : iconElements(IconType(i))) {
            const QPainterPath path = toPainterPath(e.path, iconScale(48));
            if (e.stroke == IconStroke::fill)
                p.fillPath(path, QColor(0xE7, 0x4C, 0x3C));
            else
                p.strokePath(path, QPen(QColor(0xE7, 0x4C, 0x3C), iconStrokeWidth(e.stroke)));
        }
        p.end();
        int painted = 0;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x) {
                const QRgb px = img.pixel(x, y);
                if (qAlpha(px) == 0) continue;
                ++painted;
                EXPECT_EQ(px, qRgb(0xE7, 0x4C, 0x3C)) << i;
            }
        // An icon that painted nothing would pass the colour check, since clear pixels are
        // skipped.
        EXPECT_GT(painted, 10) << i;
        // Outline icons stay transparent inside.
        if (IconType(i) == IconType::folder) {
            // At this size a pixel is half a grid unit, so (24, 26) is grid point (12, 13), inside
            // the folder's outline.
            EXPECT_EQ(qAlpha(img.pixel(24, 26)), 0);
        }
        if (IconType(i) == IconType::bolt) {
            // Grid point (13, 15), inside the bolt.
            EXPECT_EQ(qAlpha(img.pixel(26, 30)), 0);
        }
        if (IconType(i) == IconType::dot) {
            // The centre of the grid, which the filled dot must cover.
            EXPECT_EQ(img.pixel(24, 24), qRgb(0xE7, 0x4C, 0x3C));
        }
    }
}

}  // namespace
}  // namespace vq::ui
