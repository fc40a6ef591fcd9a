#pragma once
// Where, in the 900 x 600 dashboard window, the end-to-end test clicks the items it cannot find
// by name (the real application is a process of its own, seen only through the X server). The
// screens test finds each item by its object name and checks that the point lies on it, so a
// layout that moves one fails there, naming the item, instead of a click landing beside it.

namespace dashpoints {

struct Point {
    int x;
    int y;
};

// "+ Add first project" on the empty dashboard.
inline constexpr Point kAddFirst{612, 391};
// "Re-index" in a project's detail pane while its server runs (no "Start" beside it).
inline constexpr Point kReindex{831, 52};

}  // namespace dashpoints
