#include "app/WindowManager.h"

#include <QGuiApplication>
#include <QScreen>

namespace vq::app {

const WindowSpec& windowSpec(WindowKind kind) {
    static const std::array<WindowSpec, kWindowKinds> specs = {{
        {QStringLiteral("Service Setup"),
         {420, 580},
         std::nullopt,
         true,
         false,
         QStringLiteral("ServiceSetupView.qml")},
        {QStringLiteral("Connect to AI Tools"),
         {700, 550},
         QSize(600, 450),
         true,
         true,
         QStringLiteral("IntegrationGuideView.qml")},
        {QStringLiteral("Add Project"), {450, 400}, std::nullopt, false, false, QStringLiteral("AddProjectSheet.qml")},
        {QStringLiteral("Exclude Patterns - "),
         {520, 580},
         std::nullopt,
         false,
         false,
         QStringLiteral("ExcludePatternsSheet.qml")},
        {QString(), {900, 600}, QSize(800, 560), true, true, QStringLiteral("DashboardView.qml")},
        {QStringLiteral("About Velquarion"),
         {300, 320},
         std::nullopt,
         false,
         false,
         QStringLiteral("AboutWindowView.qml")},
        // The account pane on its own, reached by its link.
        {QStringLiteral("Account"), {460, 620}, std::nullopt, true, true, QStringLiteral("AccountWindowView.qml")},
        {QStringLiteral("Settings"), {660, 600}, QSize(560, 480), true, true, QStringLiteral("SettingsPane.qml")},
    }};
    return specs[static_cast<std::size_t>(kind)];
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
    const WindowSpec& traits = windowSpec(kind);
    QQuickWindow* window = builder_(kind, traits, properties);
    if (!window) return nullptr;
    if (slot) slot->deleteLater();
    slot = window;

    Qt::WindowFlags flags = Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint;
    if (traits.minimizable) flags |= Qt::WindowMinimizeButtonHint;
    if (traits.resizable) flags |= Qt::WindowMaximizeButtonHint;
    if (hiddenFromTaskbar_ && (kind == WindowKind::dashboard || kind == WindowKind::settings)) flags |= Qt::Tool;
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
    for (WindowKind kind : {WindowKind::dashboard, WindowKind::settings})
        if (QQuickWindow* w = window(kind)) {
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
