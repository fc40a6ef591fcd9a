#pragma once
// Renders one screen offscreen (software scene graph) from its QML file and fixture state, keeps the
// picture as build/test-artifacts/screens/NAME.png and fails the running test when the QML did not
// load, printed a warning, or drew nothing but the background. Every screen test goes through here
// so that the pictures CI keeps are made and judged one way. Test thread only (the Qt main thread).

#include <QImage>
#include <QObject>
#include <QQuickItem>
#include <QQuickView>
#include <QSize>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <string>

namespace vqtest {

// Where the screen pictures are written: <build>/test-artifacts/screens.
std::string screenArtifactFolder();

class ScreenView {
public:
    // `prepare` runs on the fresh engine after the design module is set up and before the screen
    // loads (for example to expose the application model to it).
    explicit ScreenView(std::function<void(QQmlEngine&)> prepare = {});
    ~ScreenView();
    ScreenView(const ScreenView&) = delete;
    ScreenView& operator=(const ScreenView&) = delete;

    // Loads the screen's root item with its initial (required) properties, sized to `size` in
    // device-independent pixels, and shows it. Adds a test failure and answers false when the
    // file does not load.
    bool load(const QUrl& url, const QVariantMap& properties, QSize size);

    QQuickView& view() { return *view_; }
    QQuickItem* root() const { return view_->rootObject(); }
    // The item or object named `objectName` under the root, or null.
    QObject* find(const QString& objectName) const;

    // Lets bindings and animations settle, then grabs the window, saves it as NAME.png and checks
    // it: not blank (enough pixels away from the dominant colour) and no QML warning so far.
    QImage capture(const std::string& name);

    // The warnings QML printed since the view was made (errors in bindings, type errors, loops).
    const QStringList& warnings() const { return warnings_; }

private:
    std::unique_ptr<QQuickView> view_;
    QStringList warnings_;
};

// Share of pixels that differ clearly from the picture's most common colour (0..1).
double inkedShare(const QImage& image);

// The visible texts under `root` that a reader cannot read whole on screen: a line longer than its
// item (no eliding or wrapping took care of it), a text elided or cut to fewer lines, or a line
// reaching sideways out of the window or out of an ancestor that clips it. Each as
// "objectName: first characters". Vertical room is not judged: a page that scrolls has its bar.
QStringList cutTexts(QQuickItem* root);

}  // namespace vqtest
