#pragma once
// Opens every window besides the tray panel: at most one of each kind. A window of that kind that
// is still open (shown, or minimised) is restored and brought forward; otherwise a new one with new
// view objects is built. Main thread only.

#include <QPointer>
#include <QQuickWindow>
#include <QSize>
#include <QString>
#include <QUrl>
#include <QVariantMap>

#include <array>
#include <functional>
#include <optional>

namespace vq::app {

// The kinds of window; each has one row in the table of windowTable() (WindowManager.cpp), which is
// all a new kind needs besides this name and, if its view takes a model, the builder's case.
enum class WindowKind { setup, integration, addProject, excludePatterns, dashboard, about, account };
inline constexpr std::size_t kWindowKinds = 7;

struct WindowTraits {
    WindowKind kind;
    QString title = {};
    QSize size;
    std::optional<QSize> minimumSize = std::nullopt;
    bool minimizable = false;
    bool resizable = false;
    // "Menu bar only" takes it off the taskbar (see setHiddenFromTaskbar).
    bool leavesTaskbar = false;
    QString view;  // the QML file of the window's content, a screen of the Velquarion.App module
};
// One row per kind, in any order.
const std::array<WindowTraits, kWindowKinds>& windowTable();
const WindowTraits& windowTraits(WindowKind kind);

// Where a screen's QML file (a bare file name such as "PanelWindow.qml") is compiled in.
QUrl screenUrl(const QString& file);

class WindowManager {
public:
    // Builds a new, not yet shown window of a kind; `properties` go to the view (for example the
    // project whose exclude patterns are edited).
    using Builder =
        std::function<QQuickWindow*(WindowKind kind, const WindowTraits& traits, const QVariantMap& properties)>;
    explicit WindowManager(Builder builder) : builder_(std::move(builder)) {}
    ~WindowManager();
    WindowManager(const WindowManager&) = delete;
    WindowManager& operator=(const WindowManager&) = delete;

    // Shows the window of a kind (see above). The properties are used only when a new window is built:
    // an open editor of one project stays as it is when the editor is asked for another.
    QQuickWindow* show(WindowKind kind, const QVariantMap& properties = {});
    // Closes the window of a kind, when there is one, and forgets it; the next show builds anew.
    void close(WindowKind kind);
    QQuickWindow* window(WindowKind kind) const { return windows_[static_cast<std::size_t>(kind)]; }
    // "Menu bar only": the windows their row marks so, open or built later, leave the taskbar.
    void setHiddenFromTaskbar(bool hidden);

private:
    void bringForward(QQuickWindow& window);

    Builder builder_;
    std::array<QPointer<QQuickWindow>, kWindowKinds> windows_;
    bool hiddenFromTaskbar_ = false;
};

}  // namespace vq::app
