#pragma once
// The desktop as the settings screens use it, behind an interface so tests use a fake and never
// open a folder, touch the clipboard or block on a dialog. The application's implementation
// (QtSettingsPlatform) opens folders with QDesktopServices, copies with QClipboard and picks files
// with a non-modal QFileDialog. Main thread only.

#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace vq::app::settings {

class SettingsPlatform {
public:
    virtual ~SettingsPlatform() = default;
    virtual void openFolder(const QString& path) = 0;
    virtual void copyText(const QString& text) = 0;
    // "Menu bar only": with no Dock on Linux, the dashboard's windows leave the taskbar.
    virtual void setMenuBarOnly(bool on) = 0;
    // Asks for one file (any file; executables first); `picked` gets its path, or nothing when
    // the user cancels. Returns at once.
    virtual void chooseExecutable(std::function<void(const std::optional<QString>& path)> picked) = 0;
};

// `setMenuBarOnly` is handed to the application, which owns the windows.
std::unique_ptr<SettingsPlatform> makeQtSettingsPlatform(std::function<void(bool)> setMenuBarOnly);

}  // namespace vq::app::settings
