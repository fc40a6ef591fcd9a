#pragma once
// Geometry of the hand-drawn look in plain numbers: the sketch rectangle, the 26 icons on their
// 24-unit grid, the sparkline, the sine placeholder, the paper dot grid and the progress fill.
// The painted items only turn these paths into pixels, so every outline exists once, here.
// Pure functions of their arguments: any thread.

#include <cstdint>
#include <string_view>
#include <vector>

namespace vq::ui {

struct Point {
    double x = 0;
    double y = 0;
    friend bool operator==(const Point&, const Point&) = default;
};

struct PathElement {
    enum class Kind { moveTo, lineTo, quadTo, cubicTo, close, ellipse };
    Kind kind;
    Point to;  // end point; for an ellipse the top-left corner of its bounding rectangle
    Point c1;  // control point (quad, first of cubic); for an ellipse (width, height)
    Point c2;  // second control point of a cubic
    friend bool operator==(const PathElement&, const PathElement&) = default;
};
using Path = std::vector<PathElement>;

// Corner sizes of every sketch rectangle, whatever its size.
inline constexpr double kSketchCornerTopLeft = 6;
inline constexpr double kSketchCornerTopRight = 8;
inline constexpr double kSketchCornerBottomRight = 5;
inline constexpr double kSketchCornerBottomLeft = 9;

// The closed sketch outline of a w x h rectangle laid at (0, 0). Corners are not clamped, so below
// 14 x 15 the outline crosses itself.
Path sketchyRectPath(double w, double h);

// The icon set, in its fixed order.
enum class IconType {
    logo,
    play,
    retry,
    power,
    dot,
    plus,
    close,
    check,
    copy,
    trash,
    upload,
    download,
    gear,
    search,
    folder,
    chevronRight,
    chevronDown,
    eye,
    pulse,
    spark,
    bolt,
    database,
    link,
    terminal,
    warning,
    info,
};
inline constexpr int kIconCount = 26;

enum class IconStroke { thin, medium, bold, fill };
// Stroke widths in points; they are not scaled with the icon.
double iconStrokeWidth(IconStroke stroke);

struct IconElement {
    IconStroke stroke;
    Path path;  // in grid units, 0..24
};
// The drawing operations of one icon, in drawing order.
std::vector<IconElement> iconElements(IconType icon);
// Grid units to points for an icon canvas of the given width.
inline double iconScale(double canvasWidth) { return canvasWidth / 24.0; }

struct SparklinePaths {
    std::vector<Point> points;
    Path line;
    Path area;
};
// Catmull-Rom sparkline of a series scaled from zero to its largest value; empty paths when there
// are fewer than two values or the largest is not positive.
SparklinePaths sparklinePaths(const std::vector<double>& data, double w, double h);

// Four sine periods across the width, two segments per point of width.
std::vector<Point> sinePlaceholderPoints(double w, double h);

// Dot centres of the paper background: a 16-point grid starting at (8, 8), columns first.
inline constexpr double kPaperDotDiameter = 1.5;
std::vector<Point> paperDotCentres(double w, double h);

// A soft shadow under a rectangle. Its blur radius is two deviations of the Gaussian that softens
// it (as CSS reads a shadow's blur); it reaches three deviations past the rectangle, plus its offset.
inline double shadowDeviation(double radius) { return radius / 2; }
double shadowReach(double radius, double dx, double dy);
// How much of the shadow of [from, to) covers each of `pixels` pixels along one axis (0..1, at
// pixel centres); a rectangle's shadow covers a pixel by the product of its two axes' values.
std::vector<double> shadowProfile(int pixels, double from, double to, double deviation);

// Width of a progress fill: the value clamped to 0..1 times the available width.
double progressFillWidth(double value, double width);

}  // namespace vq::ui
