// A server's stop signals: SIGTERM runs the stop action on the owned thread, and a program that
// ends without one still joins that thread. Signals are sent inside a forked child, whose only
// thread blocks them, so no other thread of the test process can take one.

#include "base/StopSignals.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>

namespace {

// Runs `body` in a forked child and returns its exit status (-1 when it did not exit).
template <class Body>
int inChild(Body body) {
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(body());
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(StopSignals, ASignalRunsTheStopActionOnce) {
    for (int sig : {SIGTERM, SIGINT}) {
        const int status = inChild([sig] {
            std::atomic<int> calls{0};
            {
                vq::StopSignals signals;
                signals.start([&calls] { ++calls; });
                ::kill(::getpid(), sig);
                // The owned thread takes the signal; stop() then joins it.
                for (int i = 0; i < 5000 && calls.load() == 0; ++i)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                signals.stop();
            }
            return calls.load() == 1 ? 0 : 10 + calls.load();
        });
        EXPECT_EQ(status, 0) << "signal " << sig;
    }
}

TEST(StopSignals, EndingWithoutASignalJoinsTheThread) {
    const int status = inChild([] {
        bool called = false;
        {
            vq::StopSignals signals;
            signals.start([&called] { called = true; });
        }  // the destructor wakes and joins the thread
        sigset_t mask;
        pthread_sigmask(SIG_SETMASK, nullptr, &mask);
        if (sigismember(&mask, SIGTERM)) return 3;  // the mask is given back
        return called ? 2 : 0;
    });
    EXPECT_EQ(status, 0);
}

}  // namespace
