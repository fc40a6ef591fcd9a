#pragma once
// What the application as a whole can be asked to do from outside a screen's own work: the tray
// menu's entries, the menu-bar window's and the dashboard's buttons, the onboarding's last step,
// velquarion:// URLs and the second launch all name one of these actions, and the application
// performs each in one place (VelquarionApp::perform). The table below is the one list of them:
// its name (the log and, for three windows, the test hook VQ_OPEN_WINDOW use it) and, for those
// the tray menu offers, the entry's label in the menu's order. Plain data, any thread; performing
// is main thread only.

#include <array>
#include <functional>
#include <optional>
#include <string_view>

namespace vq::app {

enum class AppAction {
    openPanel,         // the tray's panel, brought up at the tray item
    dashboard,         // the dashboard window, on whatever page it shows
    settings,          // the dashboard on its settings page: the one place the settings are shown
    addProject,        // the add-project window
    serviceSetup,      // the local services' set-up window
    integrationGuide,  // the agents' configuration guide
    about,             // the About window
    account,           // the account pane's window
    quit,              // stops the project servers, then quits
};

struct AppActionEntry {
    AppAction action;
    std::string_view name;
    // The tray menu's label; empty for an action the tray menu does not offer.
    std::string_view trayLabel = {};
    // A separator goes before the entry in the tray menu.
    bool separatorBefore = false;
};

// In the tray menu's order.
inline constexpr std::array kAppActions = {
    AppActionEntry{.action = AppAction::openPanel, .name = "panel", .trayLabel = "Open Velquarion"},
    AppActionEntry{.action = AppAction::settings, .name = "settings", .trayLabel = "Settings"},
    AppActionEntry{.action = AppAction::serviceSetup, .name = "setup", .trayLabel = "Service Setup"},
    AppActionEntry{.action = AppAction::integrationGuide, .name = "integration", .trayLabel = "Integration Guide"},
    AppActionEntry{.action = AppAction::about, .name = "about", .trayLabel = "About Velquarion"},
    AppActionEntry{.action = AppAction::quit, .name = "quit", .trayLabel = "Quit", .separatorBefore = true},
    AppActionEntry{.action = AppAction::dashboard, .name = "dashboard"},
    AppActionEntry{.action = AppAction::addProject, .name = "addProject"},
    AppActionEntry{.action = AppAction::account, .name = "account"},
};

// The action of that name; nullopt for a name no row has.
constexpr std::optional<AppAction> appActionNamed(std::string_view name) {
    for (const AppActionEntry& row : kAppActions)
        if (row.name == name) return row.action;
    return std::nullopt;
}

// The action the test hook VQ_OPEN_WINDOW names: only the three windows the end-to-end tests open
// at launch ("settings", "setup", "integration"); any other name, "quit" included, is none, so the
// variable can open a window and do nothing else.
constexpr std::optional<AppAction> launchWindowNamed(std::string_view name) {
    const auto action = appActionNamed(name);
    if (action == AppAction::settings || action == AppAction::serviceSetup || action == AppAction::integrationGuide)
        return action;
    return std::nullopt;
}

// How a model asks for an action: the application hands each its router.
using ActionRouter = std::function<void(AppAction)>;

}  // namespace vq::app
