// One window per kind: shown twice is brought forward, minimised is restored, closed is rebuilt.

#include <gtest/gtest.h>

#include <QTest>

#include <algorithm>

#include "app/WindowManager.h"
#include "support/OffscreenQt.h"

namespace {

using vq::app::WindowKind;

class Windows : public testing::Test {
protected:
    void SetUp() override { vqtest::offscreenQtApp(); }
    int built = 0;
    QVariantMap lastProperties;
    vq::app::WindowManager manager{[this](WindowKind, const vq::app::WindowTraits&, const QVariantMap& properties) {
        ++built;
        lastProperties = properties;
        return new QQuickWindow();
    }};
};

TEST_F(Windows, ShowingTwiceBringsTheSameWindowForward) {
    QQuickWindow* first = manager.show(WindowKind::dashboard);
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->isVisible());
    EXPECT_EQ(first->minimumSize(), QSize(800, 560)) << "the dashboard's own minimum, not less";
    EXPECT_EQ(manager.show(WindowKind::dashboard), first);
    EXPECT_EQ(built, 1);
    // Another kind is a window of its own.
    QQuickWindow* about = manager.show(WindowKind::about);
    EXPECT_NE(about, first);
    EXPECT_EQ(about->title(), "About Velquarion");
    EXPECT_EQ(built, 2);
}

TEST_F(Windows, AMinimisedWindowIsRestoredNotDuplicated) {
    QQuickWindow* first = manager.show(WindowKind::integration);
    first->showMinimized();
    ASSERT_TRUE(first->windowStates() & Qt::WindowMinimized);
    EXPECT_EQ(manager.show(WindowKind::integration), first);
    EXPECT_EQ(built, 1);
    EXPECT_FALSE(first->windowStates() & Qt::WindowMinimized);
    EXPECT_TRUE(first->isVisible());
}

TEST_F(Windows, AClosedWindowIsBuiltAfresh) {
    QQuickWindow* first = manager.show(WindowKind::addProject);
    first->close();
    QQuickWindow* second = manager.show(WindowKind::addProject);
    EXPECT_NE(second, nullptr);
    EXPECT_EQ(built, 2);
    manager.close(WindowKind::addProject);
    EXPECT_EQ(manager.window(WindowKind::addProject), nullptr);
    manager.close(WindowKind::addProject);  // nothing left to close: nothing happens
    manager.show(WindowKind::addProject);
    EXPECT_EQ(built, 3);
}

TEST_F(Windows, AnOpenEditorStaysOnItsProject) {
    QQuickWindow* a = manager.show(WindowKind::excludePatterns, {{"projectName", "alpha"}});
    EXPECT_EQ(a->title(), "Exclude Patterns - alpha");
    EXPECT_EQ(manager.show(WindowKind::excludePatterns, {{"projectName", "beta"}}), a);
    EXPECT_EQ(a->title(), "Exclude Patterns - alpha");
    EXPECT_EQ(lastProperties.value("projectName"), "alpha");
}

TEST(WindowTable, SizesAndTitles) {
    struct Row {
        WindowKind kind;
        const char* title;
        QSize size;
    };
    const Row table[] = {{WindowKind::setup, "Service Setup", {420, 580}},
                         {WindowKind::integration, "Connect to AI Tools", {700, 550}},
                         {WindowKind::addProject, "Add Project", {450, 400}},
                         {WindowKind::excludePatterns, "Exclude Patterns - ", {520, 580}},
                         {WindowKind::dashboard, "", {900, 600}},
                         {WindowKind::about, "About Velquarion", {300, 328}}};
    for (const auto& row : table) {
        EXPECT_EQ(vq::app::windowTraits(row.kind).title, row.title);
        EXPECT_EQ(vq::app::windowTraits(row.kind).size, row.size) << row.title;
    }
    // Every kind has its own row, whatever the table's order.
    for (std::size_t k = 0; k < vq::app::kWindowKinds; ++k) {
        const auto kind = static_cast<WindowKind>(k);
        EXPECT_EQ(vq::app::windowTraits(kind).kind, kind) << k;
    }
}

// A window kind whose row went missing, or that two rows claim, is a table that lost or doubled a
// window: counted over every kind the enum has (a missing row leaves a default row behind, which
// claims the first kind a second time).
TEST(WindowTable, EveryKindHasExactlyOneRow) {
    const auto& rows = vq::app::windowTable();
    for (std::size_t k = 0; k < vq::app::kWindowKinds; ++k) {
        const auto kind = static_cast<WindowKind>(k);
        EXPECT_EQ(std::count_if(rows.begin(), rows.end(), [kind](const auto& row) { return row.kind == kind; }), 1)
            << "kind " << k;
    }
    for (const auto& row : rows) {
        EXPECT_FALSE(row.view.isEmpty()) << "every row shows a screen";
        EXPECT_TRUE(row.makeView) << row.view.toStdString() << ": every window's view takes a model";
    }
}

}  // namespace
