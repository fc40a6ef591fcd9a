#pragma once
// The core's main loop on Qt's event loop: posted tasks and timers run on the thread of the
// QCoreApplication, so the plain C++ layers below never see Qt.

#include <QObject>

#include <atomic>
#include <map>

#include "core/system/MainLoop.h"

class QTimer;

namespace vq::app {

// Create and destroy on the main thread after the QCoreApplication exists; post() and postAfter() may be called
// from any thread, the timer calls from any thread too (they hop to the main thread).
class QtMainLoop final : public QObject, public MainLoop {
public:
    QtMainLoop();
    ~QtMainLoop() override;

    void post(std::function<void()> task) override;
    void postAfter(std::chrono::milliseconds delay, std::function<void()> task) override;
    TimerId startTimer(std::chrono::milliseconds interval, std::function<void()> task) override;
    void cancelTimer(TimerId id) override;
    bool isMainThread() const override;

private:
    void startTimerOnMain(TimerId id, std::chrono::milliseconds interval, std::function<void()> task);

    // Everything that runs on Qt's thread while this loop lives is the loop's work: a blocking entry
    // called from a view, a timer or a posted task there stops the program (ThreadChecks.h).
    const MainLoopWork onQtsThread_;
    std::atomic<TimerId> nextTimer_{1};
    std::map<TimerId, QTimer*> timers_;  // main thread only
};

}  // namespace vq::app
