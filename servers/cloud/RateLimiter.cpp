#include "RateLimiter.h"

#include <algorithm>

namespace vqcloud {

namespace {

constexpr const char* kOverflow = "*";  // the shared counter of newcomers to a full table

std::int64_t steadyMillis() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

void RateLimiter::dropEndedWindows(std::int64_t now) {
    const std::int64_t window = std::int64_t(window_) * 1000;
    for (auto it = windows_.begin(); it != windows_.end();) {
        if (now - it->second.start >= window)
            it = windows_.erase(it);
        else
            ++it;
    }
    lastSweep_ = now;
}

int RateLimiter::admit(const std::string& client, bool authRoute) {
    const int limit = authRoute ? authLimit_ : limit_;
    if (limit <= 0) return 0;
    const std::int64_t now = steadyMillis();
    const std::int64_t window = std::int64_t(window_) * 1000;
    std::lock_guard lock(mutex_);
    // A sweep once a window keeps the table to the addresses of about one window.
    if (now - lastSweep_ >= window) dropEndedWindows(now);
    std::string key = client + (authRoute ? "|auth" : "|api");
    if (!windows_.count(key) && windows_.size() >= maxClients_) {
        dropEndedWindows(now);
        if (windows_.size() >= maxClients_) key = std::string(kOverflow) + (authRoute ? "|auth" : "|api");
    }
    auto& w = windows_[key];
    if (w.count == 0 || now - w.start >= window) w = {now, 0};
    if (++w.count <= limit) return 0;
    return static_cast<int>(std::max<std::int64_t>(1, (w.start + window - now + 999) / 1000));
}

std::string clientAddress(const std::string& forwardedFor, const std::string& peer, bool trustProxy) {
    if (!trustProxy || forwardedFor.empty()) return peer;
    std::string last =
        forwardedFor.substr(forwardedFor.rfind(',') == std::string::npos ? 0 : forwardedFor.rfind(',') + 1);
    const auto b = last.find_first_not_of(" \t");
    const auto e = last.find_last_not_of(" \t");
    if (b == std::string::npos) return peer;
    last = last.substr(b, e - b + 1);
    // An address is short; anything else in the header is not one.
    return last.size() <= 64 ? last : peer;
}

}  // namespace vqcloud
