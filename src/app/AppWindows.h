#pragma once
// The application's windows besides the tray panel: one declaration each, a row of the table of
// windowTable() (AppWindows.cpp) that carries the window's traits (title, size, buttons, whether
// "menu bar only" takes it off the taskbar, its view's QML file) and how its view starts: the
// function that, given the application's objects and the properties the window was asked with,
// returns the view's initial properties and, for a window with a model of its own, that model.
// The window manager opens them (at most one of each kind) and the application builds them from
// the row alone, with no case of its own per kind.
//
// Adding a window touches exactly two places: its name in WindowKind (moving `last` when it is
// added at the end) and its row in the table. Two more come only when they are wanted: a member
// of WindowObjects when its view needs an application object no other window hands out yet, and
// an action that opens it (a row of kAppActions and its case in VelquarionApp::perform) when the
// tray menu, a button or a URL should reach it. Main thread only.

#include <QObject>
#include <QSize>
#include <QString>
#include <QUrl>
#include <QVariantMap>

#include <array>
#include <functional>
#include <memory>
#include <optional>

namespace vq::app {

class AccountPaneModel;
class AuthGateModel;
class DashboardModel;
class IntegrationGuideModel;
class LanguageServerSettingsModel;
class ProjectEditing;
class ServiceSetupModel;
class SettingsModel;
class UpdateModel;

// `last` names the final kind, so the count below follows the enum without a hand-kept number.
enum class WindowKind { setup, integration, addProject, excludePatterns, dashboard, about, account, last = account };
inline constexpr std::size_t kWindowKinds = static_cast<std::size_t>(WindowKind::last) + 1;

// The application's objects a window's view may be handed (VelquarionApp owns them all); each
// outlives every window.
struct WindowObjects {
    ProjectEditing& editing;
    ServiceSetupModel& serviceSetup;
    IntegrationGuideModel& integrationGuide;
    DashboardModel& dashboard;
    AuthGateModel& authGate;
    SettingsModel& settings;
    UpdateModel& updates;
    LanguageServerSettingsModel& languageServers;
    AccountPaneModel& accountPane;
};

// How a new window's view starts.
struct WindowView {
    QVariantMap properties;
    // A model made for this window alone: parented to the window, it lives as long as the window.
    std::unique_ptr<QObject> ownedModel = {};
    // Heard each time the window is hidden (closed by its user or by a screen's button).
    std::function<void()> hidden = {};
};
// Given the application's objects and the properties the window was asked with, how its view
// starts; nothing when no window can be built for those properties (an editor of an unknown
// project). It runs once for each new window, so a shared model starts over here.
using ViewMaker = std::optional<WindowView> (*)(const WindowObjects& objects, const QVariantMap& properties);

struct WindowTraits {
    WindowKind kind;
    QString title = {};
    // The property of the call whose text follows the title (the edited project's name); none if empty.
    QString titleSuffix = {};
    QSize size;
    std::optional<QSize> minimumSize = std::nullopt;
    bool minimizable = false;
    bool resizable = false;
    // "Menu bar only" takes it off the taskbar (see WindowManager::setHiddenFromTaskbar).
    bool leavesTaskbar = false;
    QString view;  // the QML file of the window's content, a screen of the Velquarion.App module
    // Null: the view takes the call's properties as they are.
    ViewMaker makeView = nullptr;
};
// One row per kind, in any order.
const std::array<WindowTraits, kWindowKinds>& windowTable();
const WindowTraits& windowTraits(WindowKind kind);

// Where a screen's QML file (a bare file name such as "PanelWindow.qml") is compiled in.
QUrl screenUrl(const QString& file);

}  // namespace vq::app
