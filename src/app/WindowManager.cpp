/*
 * Each window kind indexes one slot of guarded pointers, so a window destroyed elsewhere reads
 * back as null. A show request either reuses the slot's window or has the builder make one, which
 * is then given flags, title, size and position before it is first shown. The taskbar setting is
 * stored as well as applied to open windows, because later builds read it.
 */
#include "app/WindowManager.h"

#include <QGuiApplication>
#include <QScreen>

namespace vq::app {

WindowManager::~WindowManager() {
    for (auto& w : windows_)
        if (w) delete w.data();
}

QQuickWindow* WindowManager::show(WindowKind kind, const QVariantMap& properties) {
    auto& slot = windows_[static_cast<std::size_t>(kind)];
    // A minimised window is still this kind's window: restore it rather than building a second.
    if (slot && (slot->isVisible() || (slot->windowStates() & Qt::WindowMinimized))) {
        bringForward(*slot);
        return slot;
    }
    const WindowTraits& traits = windowTraits(kind);
    QQuickWindow* window = builder_(kind, traits, properties);
    if (!window) return nullptr;
    // Reached with a filled slot only when the old window is hidden and not minimised. It is
    // discarded after the builder has succeeded, so a null result leaves the slot as it was.
    if (slot) slot->deleteLater();
    slot = window;

    Qt::WindowFlags flags = Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint;
    if (traits.minimizable) flags |= Qt::WindowMinimizeButtonHint;
    if (traits.resizable) flags |= Qt::WindowMaximizeButtonHint;
    if (hiddenFromTaskbar_ && traits.leavesTaskbar) flags |= Qt::Tool;
    window->setFlags(flags);
    window->setTitle(traits.titleSuffix.isEmpty() ? traits.title
                                                  : traits.title + properties.value(traits.titleSuffix).toString());
    window->resize(traits.size);
    if (traits.minimumSize)
        window->setMinimumSize(*traits.minimumSize);
    else if (!traits.resizable) {
        // Equal minimum and maximum sizes are what fix the size.
        window->setMinimumSize(traits.size);
        window->setMaximumSize(traits.size);
    }
    if (const QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        // Centres by the row's size: in an area of 1920 by 1040 at the origin, a 400 by 300 window
        // goes to (759, 369).
        window->setPosition(area.center() - QPoint(traits.size.width() / 2, traits.size.height() / 2));
    }
    bringForward(*window);
    return window;
}

void WindowManager::close(WindowKind kind) {
    auto& slot = windows_[static_cast<std::size_t>(kind)];
    if (!slot) return;
    slot->close();
    // Deferred deletion lets a handler running inside the window call this; the slot is cleared at
    // once.
    slot->deleteLater();
    slot = nullptr;
}

void WindowManager::setHiddenFromTaskbar(bool hidden) {
    hiddenFromTaskbar_ = hidden;
    for (const WindowTraits& row : windowTable())
        if (QQuickWindow* w = row.leavesTaskbar ? window(row.kind) : nullptr) {
            // A window whose flags change is hidden by the platform: an open one stays open.
            const bool shown = w->isVisible();
            // Only the window type bits are swapped, so the title and button flags chosen at build
            // time survive.
            w->setFlags((w->flags() & ~Qt::WindowType_Mask) | (hidden ? Qt::Tool : Qt::Window));
            if (shown) w->show();
        }
}

void WindowManager::bringForward(QQuickWindow& window) {
    if (window.windowStates() & Qt::WindowMinimized)
        window.setWindowStates(window.windowStates() & ~Qt::WindowMinimized);
    window.show();
    window.raise();
    window.requestActivate();
}

}  // namespace vq::app
