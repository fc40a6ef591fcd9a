/*
 * Runs the core's tasks and timers by handing each one to Qt's event queue on the application's
 * thread. Timer calls made on another thread are posted over first, so timers_ is touched on one
 * thread and needs no lock. Ids are handed out before that hop, which lets startTimer answer at
 * once wherever it is called.
 */
#include "app/QtMainLoop.h"

#include <QCoreApplication>
#include <QThread>
#include <QTimer>

namespace vq::app {

QtMainLoop::QtMainLoop() {
    // Tasks are queued to this object, which must live on the thread Qt runs its loop on.
    moveToThread(QCoreApplication::instance()->thread());
}

QtMainLoop::~QtMainLoop() {
    // The timers are also children of this object; deleting one takes it off the child list, so
    // QObject's destructor does not delete it again.
    for (auto& [id, timer] : timers_) delete timer;
}

void QtMainLoop::post(std::function<void()> task) {
    // Queued even from the main thread, so the task does not run inside this call.
    QMetaObject::invokeMethod(
        this, [task = std::move(task)] { task(); }, Qt::QueuedConnection);
}

void QtMainLoop::postAfter(std::chrono::milliseconds delay, std::function<void()> task) {
    // QTimer::singleShot needs a thread with an event loop; hop first when called from a worker.
    auto schedule = [this, delay, task = std::move(task)]() mutable {
        QTimer::singleShot(delay, this, [task = std::move(task)] { task(); });
    };
    if (isMainThread())
        schedule();
    else
        post(std::move(schedule));
}

TimerId QtMainLoop::startTimer(std::chrono::milliseconds interval, std::function<void()> task) {
    const TimerId id = nextTimer_++;
    if (isMainThread())
        startTimerOnMain(id, interval, std::move(task));
    else
        post([this, id, interval, task = std::move(task)]() mutable {
            startTimerOnMain(id, interval, std::move(task));
        });
    return id;
}

void QtMainLoop::startTimerOnMain(TimerId id, std::chrono::milliseconds interval, std::function<void()> task) {
    auto* timer = new QTimer(this);
    timer->setInterval(interval);
    connect(timer, &QTimer::timeout, this, [task = std::move(task)] { task(); });
    timers_[id] = timer;
    timer->start();
}

void QtMainLoop::cancelTimer(TimerId id) {
    auto cancel = [this, id] {
        // An unknown or already cancelled id is ignored.
        auto it = timers_.find(id);
        if (it == timers_.end()) return;
        it->second->stop();
        // A task may cancel its own timer, so the QTimer has to outlive the timeout call it is in.
        it->second->deleteLater();
        timers_.erase(it);
    };
    if (isMainThread())
        cancel();
    else
        post(cancel);
}

bool QtMainLoop::isMainThread() const { return QThread::currentThread() == thread(); }

}  // namespace vq::app
