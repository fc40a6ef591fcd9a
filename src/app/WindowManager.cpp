#include "app/WindowManager.h"

#include <QGuiApplication>
#include <QScreen>

#include <algorithm>

namespace vq::app {

const std::array<WindowTraits, kWindowKinds>& windowTable() {
    static const std::array<WindowTraits, kWindowKinds> rows = {{
        {.kind = WindowKind::setup,
         .title = QStringLiteral("Service Setup"),
         .size = {420, 580},
         .minimizable = true,
         .view = QStringLiteral("ServiceSetupView.qml")},
        {.kind = WindowKind::integration,
         .title = QStringLiteral("Connect to AI Tools"),
         .size = {700, 550},
         .minimumSize = QSize(600, 450),
         .minimizable = true,
         .resizable = true,
         .view = QStringLiteral("IntegrationGuideView.qml")},
        {.kind = WindowKind::addProject,
         .title = QStringLiteral("Add Project"),
         .size = {450, 400},
         .view = QStringLiteral("AddProjectSheet.qml")},
        {.kind = WindowKind::excludePatterns,
         .title = QStringLiteral("Exclude Patterns - "),
         .size = {520, 580},
         .view = QStringLiteral("ExcludePatternsSheet.qml")},
        // The settings are a page of the dashboard, not a window of their own.
        {.kind = WindowKind::dashboard,
         .size = {900, 600},
         .minimumSize = QSize(800, 560),
         .minimizable = true,
         .resizable = true,
         .leavesTaskbar = true,
         .view = QStringLiteral("DashboardView.qml")},
        {.kind = WindowKind::about,
         .title = QStringLiteral("About Velquarion"),
         .size = {300, 320},
         .view = QStringLiteral("AboutWindowView.qml")},
        // The account pane on its own, reached by its link.
        {.kind = WindowKind::account,
         .title = QStringLiteral("Account"),
         .size = {460, 620},
         .minimizable = true,
         .resizable = true,
         .view = QStringLiteral("AccountWindowView.qml")},
    }};
    return rows;
}

const WindowTraits& windowTraits(WindowKind kind) {
    // Each row names its kind, so the table's order is free and a row cannot stand for another kind.
    const auto& rows = windowTable();
    const auto row = std::find_if(rows.begin(), rows.end(), [kind](const WindowTraits& s) { return s.kind == kind; });
    if (row == rows.end()) qFatal("A window kind has no row in the table of windows");
    return *row;
}

QUrl screenUrl(const QString& file) { return QUrl(QStringLiteral("qrc:/qt/qml/Velquarion/App/") + file); }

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
    if (slot) slot->deleteLater();
    slot = window;

    Qt::WindowFlags flags = Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint;
    if (traits.minimizable) flags |= Qt::WindowMinimizeButtonHint;
    if (traits.resizable) flags |= Qt::WindowMaximizeButtonHint;
    if (hiddenFromTaskbar_ && traits.leavesTaskbar) flags |= Qt::Tool;
    window->setFlags(flags);
    window->setTitle(kind == WindowKind::excludePatterns
                         ? traits.title + properties.value(QStringLiteral("projectName")).toString()
                         : traits.title);
    window->resize(traits.size);
    if (traits.minimumSize)
        window->setMinimumSize(*traits.minimumSize);
    else if (!traits.resizable) {
        window->setMinimumSize(traits.size);
        window->setMaximumSize(traits.size);
    }
    if (const QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        window->setPosition(area.center() - QPoint(traits.size.width() / 2, traits.size.height() / 2));
    }
    bringForward(*window);
    return window;
}

void WindowManager::close(WindowKind kind) {
    auto& slot = windows_[static_cast<std::size_t>(kind)];
    if (!slot) return;
    slot->close();
    slot->deleteLater();
    slot = nullptr;
}

void WindowManager::setHiddenFromTaskbar(bool hidden) {
    hiddenFromTaskbar_ = hidden;
    for (const WindowTraits& row : windowTable())
        if (QQuickWindow* w = row.leavesTaskbar ? window(row.kind) : nullptr) {
            // A window whose flags change is hidden by the platform: an open one stays open.
            const bool shown = w->isVisible();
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
