#pragma once
// Reading ends of pipes whose writers are still running after we stopped listening: a server a
// shell command left in the background keeps the command's output pipes. Closing them would make
// its next write fail (SIGPIPE ends most programs), and leaving them unread would block it once the
// pipe buffer is full; so they come here, and what arrives is read and dropped until the last
// writer closes its end.
//
// At most `maxPipes` are kept: a further one pushes out the one held longest, whose writers then
// see a closed pipe, as they would had their terminal gone. The pipes are read by one thread of
// this object, started with the first pipe and joined by the destructor, which closes whatever is
// still held. Any thread.

#include <cstddef>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace vq {

class PipeDrain {
public:
    static constexpr std::size_t kDefaultMaxPipes = 32;

    explicit PipeDrain(std::size_t maxPipes = kDefaultMaxPipes);
    PipeDrain(const PipeDrain&) = delete;
    PipeDrain& operator=(const PipeDrain&) = delete;
    ~PipeDrain();

    // Takes over the descriptor (a pipe's reading end; closed here in every case).
    void adopt(int fd);
    // Pipes still held, those just handed over included.
    std::size_t held() const;

private:
    void run();
    void wake();

    const std::size_t maxPipes_;
    mutable std::mutex mutex_;
    std::vector<int> arriving_;  // handed over, not yet watched
    std::size_t watched_ = 0;    // watched by the thread
    bool stopping_ = false;
    int wakeFd_ = -1;
    std::thread thread_;
    // Owned by the thread while it runs, oldest first.
    std::deque<int> pipes_;
};

}  // namespace vq
