#pragma once
// Opens every window besides the tray panel (the kinds of AppWindows.h): at most one of each kind.
// A window of that kind that is still open (shown, or minimised) is restored and brought forward;
// otherwise the builder makes a new one with new view objects, and its row's traits set its title,
// size, buttons and taskbar entry. Main thread only.

#include <QPointer>
#include <QQuickWindow>
#include <QVariantMap>

#include <array>
#include <functional>

#include "app/AppWindows.h"

namespace vq::app {

class WindowManager {
public:
    // Builds a new, not yet shown window of a kind from its row (the application's builder makes its view
    // through the row's makeView); `properties` are the call's (for example the project whose
    // exclude patterns are edited). Null: no window for those properties.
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
