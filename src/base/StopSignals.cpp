/*
 * Turns SIGINT and SIGTERM into readable data on a signalfd, so the stop action runs as ordinary
 * code on a waiting thread rather than in a signal handler. That thread polls the signalfd
 * together with an eventfd, and whichever becomes readable first ends the wait.
 */
#include "base/StopSignals.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace vq {

namespace {

sigset_t stopSet() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

}  // namespace

StopSignals::StopSignals() {
    const sigset_t set = stopSet();
    pthread_sigmask(SIG_BLOCK, &set, &previousMask_);
    signalFd_ = ::signalfd(-1, &set, SFD_CLOEXEC);
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC);
}

StopSignals::~StopSignals() {
    stop();
    if (signalFd_ >= 0) ::close(signalFd_);
    if (wakeFd_ >= 0) ::close(wakeFd_);
    pthread_sigmask(SIG_SETMASK, &previousMask_, nullptr);
}

void StopSignals::start(std::function<void()> onSignal) {
    waiter_ = std::thread([this, onSignal = std::move(onSignal)] {
        pollfd fds[2] = {{signalFd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
        while (true) {
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                return;  // no descriptor to wait on: the program ends by its own means
            }
            // Checked before the signal, so when both are ready stop() wins and onSignal is not
            // run.
            if (fds[1].revents) return;  // stop(): the program is ending without a signal
            if (fds[0].revents) break;
        }
        signalfd_siginfo info{};
        [[maybe_unused]] const auto n = ::read(signalFd_, &info, sizeof info);
        onSignal();
    });
}

void StopSignals::stop() {
    // Makes a second call, or one without start(), do nothing; the destructor relies on this after
    // an explicit stop().
    if (!waiter_.joinable()) return;
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto n = ::write(wakeFd_, &one, sizeof one);
    waiter_.join();
}

}  // namespace vq
