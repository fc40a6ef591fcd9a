#pragma once
// Gives the memory that large requests freed back to the system once they have stopped for a
// while. glibc keeps what a request frees in its arenas for the next allocation, so a burst of
// uploads (each body, the points read from it, the requests made of them) would otherwise leave
// the server as large as at its peak for good; giving it back after every request instead would
// make the next one fault in fresh pages for all it writes, which costs more than the work itself.
// So: once no large request has been answered for `quiet`, what is free goes back (malloc_trim).
// Thread safety: an actor; any thread. Owns one thread, joined by the destructor.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>

namespace vqcloud {

class MemoryReturn {
public:
    // Bodies of at least this many bytes make a request large.
    static constexpr std::size_t kLargeBody = 1024 * 1024;

    explicit MemoryReturn(std::chrono::milliseconds quiet = std::chrono::seconds(1));
    ~MemoryReturn();
    MemoryReturn(const MemoryReturn&) = delete;
    MemoryReturn& operator=(const MemoryReturn&) = delete;

    // Counts a request with a body of this size from its construction to its end.
    class Mark {
    public:
        Mark(MemoryReturn* owner, std::size_t bodyBytes);
        ~Mark();
        Mark(const Mark&) = delete;
        Mark& operator=(const Mark&) = delete;

    private:
        MemoryReturn* owner_;  // null: not large, or nobody to tell
    };

private:
    void run(std::stop_token stop);

    std::chrono::milliseconds quiet_;
    std::mutex mutex_;
    std::condition_variable_any changed_;
    int answering_ = 0;
    bool owed_ = false;  // large requests ended since the last return
    std::chrono::steady_clock::time_point lastEnd_;
    std::jthread thread_;  // last: it starts once the rest is made
};

}  // namespace vqcloud
