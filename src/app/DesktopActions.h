#pragma once
// The desktop things a screen asks for — putting text on the clipboard, opening a file with the
// application the desktop associates with it — behind small interfaces, so models are tested with
// fakes and never reach the real clipboard or start an editor. Main thread only.

#include <QString>

#include <filesystem>

namespace vq::app {

class ClipboardWriter {
public:
    virtual ~ClipboardWriter() = default;
    virtual void setText(const QString& text) = 0;
};

class FileOpener {
public:
    virtual ~FileOpener() = default;
    virtual void open(const std::filesystem::path& file) = 0;
};

// The application's clipboard (QGuiApplication::clipboard()).
class SystemClipboard : public ClipboardWriter {
public:
    void setText(const QString& text) override;
};

// QDesktopServices::openUrl with the file's URL; the outcome is not reported.
class DesktopFileOpener : public FileOpener {
public:
    void open(const std::filesystem::path& file) override;
};

}  // namespace vq::app
