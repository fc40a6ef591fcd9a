#pragma once
// Choosing a folder, behind an interface so that the forms' tests answer with a fake and never
// wait on a dialog. The application's picker is Qt's folder dialog, shown without blocking the
// event loop. Main thread only.

#include <QString>

#include <functional>

namespace vq::app {

class FolderPicker {
public:
    virtual ~FolderPicker() = default;
    // Shows the picker and returns at once. `chosen` runs later on the main thread with the chosen
    // folder's path; it never runs when the user cancels.
    virtual void pickFolder(const QString& title, const QString& acceptLabel,
                            std::function<void(const QString& folder)> chosen) = 0;
};

// Qt's folder dialog (folders only, one at a time); it deletes itself when answered.
class QtFolderPicker final : public FolderPicker {
public:
    void pickFolder(const QString& title, const QString& acceptLabel,
                    std::function<void(const QString& folder)> chosen) override;
};

}  // namespace vq::app
