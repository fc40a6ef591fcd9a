#include "core/system/PipeDrain.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <system_error>

namespace vq {
namespace {

void closeQuietly(int fd) {
    if (fd >= 0) ::close(fd);
}

// Reads what is there and drops it; false once the writers are gone (or the pipe failed). A few
// buffers per wake at most, so one writer that never pauses cannot keep the others unread.
bool dropAvailable(int fd) {
    char buffer[65536];
    for (int round = 0; round < 16; ++round) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) continue;
        if (n < 0 && errno == EINTR) continue;
        return n < 0 && errno == EAGAIN;
    }
    return true;
}

}  // namespace

PipeDrain::PipeDrain(std::size_t maxPipes) : maxPipes_(std::max<std::size_t>(maxPipes, 1)) {}

PipeDrain::~PipeDrain() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    if (thread_.joinable()) {
        wake();
        thread_.join();
    }
    for (int fd : arriving_) closeQuietly(fd);
    for (int fd : pipes_) closeQuietly(fd);
    closeQuietly(wakeFd_);
}

void PipeDrain::adopt(int fd) {
    if (fd < 0) return;
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) return closeQuietly(fd);
    std::lock_guard lock(mutex_);
    if (stopping_) return closeQuietly(fd);
    if (!thread_.joinable()) {
        if (wakeFd_ < 0) wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        // Nothing could read the pipe: its writers get a closed pipe rather than a full one.
        if (wakeFd_ < 0) return closeQuietly(fd);
        try {
            thread_ = std::thread([this] { run(); });
        } catch (const std::system_error&) {
            return closeQuietly(fd);
        }
    }
    arriving_.push_back(fd);
    wake();
}

std::size_t PipeDrain::held() const {
    std::lock_guard lock(mutex_);
    return arriving_.size() + watched_;
}

void PipeDrain::wake() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(wakeFd_, &one, sizeof one);
}

void PipeDrain::run() {
    std::vector<pollfd> watch;
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (stopping_) return;
            pipes_.insert(pipes_.end(), arriving_.begin(), arriving_.end());
            arriving_.clear();
            while (pipes_.size() > maxPipes_) {
                closeQuietly(pipes_.front());
                pipes_.pop_front();
            }
            watched_ = pipes_.size();
        }
        watch.assign(1, pollfd{wakeFd_, POLLIN, 0});
        for (int fd : pipes_) watch.push_back(pollfd{fd, POLLIN, 0});
        if (::poll(watch.data(), static_cast<nfds_t>(watch.size()), -1) < 0) {
            // Out of memory for the poll set, say: try again shortly rather than spin.
            if (errno != EINTR) std::this_thread::sleep_for(std::chrono::milliseconds(100));
            continue;
        }
        if (watch[0].revents) {
            std::uint64_t count = 0;
            [[maybe_unused]] const auto read = ::read(wakeFd_, &count, sizeof count);
        }
        std::deque<int> open;
        for (std::size_t i = 1; i < watch.size(); ++i) {
            if (watch[i].revents == 0 || dropAvailable(watch[i].fd))
                open.push_back(watch[i].fd);
            else
                closeQuietly(watch[i].fd);
        }
        pipes_ = std::move(open);
        std::lock_guard lock(mutex_);
        watched_ = pipes_.size();
    }
}

}  // namespace vq
