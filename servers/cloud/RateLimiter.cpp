/*
 * Counts requests and sign-in attempts in fixed windows and answers with the seconds to wait, 0
 * meaning go on. admit() and admitSignIn() pick a key, a limit and an overflow key, and
 * Table::count() does the counting under its table's mutex. signedIn() erases the account's
 * window, so its next attempt counts as the first.
 */
#include "RateLimiter.h"

#include <algorithm>

#include "Accounts.h"

namespace vqcloud {

namespace {

// The shared counters of newcomers to a full table: no client address or compared e-mail address
// holds a control character.
const std::string kOverflowApi =
                      "\x01"
                      "api",
                  kOverflowAuth =
                      "\x01"
                      "auth",
                  kOverflowAccount =
                      "\x01"
                      "account";

}  // namespace

std::int64_t RateLimiter::steadyMillis() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::int64_t RateLimiter::wallMillis() { return unixNow() * 1000; }

void RateLimiter::Table::dropEndedWindows(std::int64_t now) {
    for (auto it = windows_.begin(); it != windows_.end();) {
        if (now - it->second.start >= window_)
            it = windows_.erase(it);
        else
            ++it;
    }
    lastSweep_ = now;
}

int RateLimiter::Table::count(const std::string& key, int limit, const std::string& overflow) {
    const std::int64_t now = now_();
    std::lock_guard lock(mutex_);
    // A sweep once a window keeps the table to the keys of about one window.
    if (now - lastSweep_ >= window_) dropEndedWindows(now);
    const std::string* counted = &key;
    // A key already in the table keeps its own counter even when the table is full. For a new key,
    // ended windows are dropped first, since that may make room.
    if (!windows_.count(key) && windows_.size() >= maxKeys_) {
        dropEndedWindows(now);
        if (windows_.size() >= maxKeys_) counted = &overflow;
    }
    auto& w = windows_[*counted];
    // A count of 0 marks an entry that the line above has just created.
    if (w.count == 0 || now - w.start >= window_) w = {now, 0};
    if (++w.count <= limit) return 0;
    // Rounds up to whole seconds: 1500 ms left gives (1500 + 999) / 1000 = 2. Refused calls are
    // counted too, but do not move the window's start.
    return static_cast<int>(std::max<std::int64_t>(1, (w.start + window_ - now + 999) / 1000));
}

void RateLimiter::Table::forget(const std::string& key) {
    std::lock_guard lock(mutex_);
    windows_.erase(key);
}

int RateLimiter::admit(const std::string& client, bool authRoute) {
    const int limit = authRoute ? authLimit_ : limit_;
    if (limit <= 0) return 0;
    // The suffix gives one client separate counters for the two route families in the same table.
    return clients_.count(client + (authRoute ? "|auth" : "|api"), limit, authRoute ? kOverflowAuth : kOverflowApi);
}

int RateLimiter::admitSignIn(const std::string& account) {
    return accountAttempts_ > 0 ? accounts_.count(account, accountAttempts_, kOverflowAccount) : 0;
}

void RateLimiter::signedIn(const std::string& account) { accounts_.forget(account); }

std::string clientAddress(const std::string& forwardedFor, const std::string& peer, bool trustProxy) {
    if (!trustProxy || forwardedFor.empty()) return peer;
    // Takes what follows the last comma, or the whole header if there is none: "a, b" gives " b",
    // trimmed below to "b".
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
