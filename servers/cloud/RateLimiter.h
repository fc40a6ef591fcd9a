#pragma once
// Fixed-window request counters per client address and route family (sign-in routes count apart).
// Windows that have ended are dropped as time goes on, and the table holds at most `maxClients`
// addresses: past that, newcomers share one counter until old windows end, so a sender of many
// addresses costs a bounded table, never an unbounded one.
// Thread safety: an actor (one mutex); any thread.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

namespace vqcloud {

class RateLimiter {
public:
    RateLimiter(int limit, int authLimit, int windowSeconds, std::size_t maxClients = 100000)
        : limit_(limit), authLimit_(authLimit), window_(windowSeconds), maxClients_(maxClients) {}
    // Seconds to wait when the request is over the limit; 0 when it may go on.
    int admit(const std::string& client, bool authRoute);

private:
    struct Window {
        std::int64_t start = 0;
        int count = 0;
    };
    void dropEndedWindows(std::int64_t now);

    int limit_, authLimit_, window_;
    std::size_t maxClients_;
    std::mutex mutex_;
    std::unordered_map<std::string, Window> windows_;
    std::int64_t lastSweep_ = 0;
};

// The address a request comes from. Behind a reverse proxy every connection comes from the proxy,
// which appends the address it saw to X-Forwarded-For: with `trustProxy`, the last entry of that
// header is the client (the ones before it are whatever the client sent). Without it, the peer.
std::string clientAddress(const std::string& forwardedFor, const std::string& peer, bool trustProxy);

}  // namespace vqcloud
