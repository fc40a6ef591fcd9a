#pragma once
// Fixed-window counters: requests per client address and route family (sign-in routes count apart),
// and sign-in attempts per account, so that many addresses guessing one account's password share
// that account's count. Windows that have ended are dropped as time goes on, and each table holds
// at most its bound of keys: past that, newcomers share one counter until old windows end, so a
// sender of many addresses (or of many account names) costs a bounded table, never an unbounded one.
// Thread safety: an actor (one mutex per table); any thread.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

namespace vqcloud {

struct AccountLimits {
    int attempts = 10;        // failed sign-ins per account and window; 0: no limit
    int windowSeconds = 900;  // an account's window
    std::size_t maxAccounts = 100000;
};

class RateLimiter {
public:
    RateLimiter(int limit, int authLimit, int windowSeconds, std::size_t maxClients = 100000,
                AccountLimits accounts = {})
        : limit_(limit),
          authLimit_(authLimit),
          clients_(windowSeconds, maxClients, steadyMillis),
          accountAttempts_(accounts.attempts),
          accounts_(accounts.windowSeconds, accounts.maxAccounts, wallMillis) {}
    // Seconds to wait when the request is over the limit; 0 when it may go on.
    int admit(const std::string& client, bool authRoute);
    // Counts a sign-in attempt for an account, named by its address in compared form whether or not
    // it has an account (so the answer tells nothing about which addresses do): seconds to wait
    // when the account's attempts of this window are used up; 0 when it may go on.
    int admitSignIn(const std::string& account);
    // The owner signed in: the attempts counted against the account are forgotten.
    void signedIn(const std::string& account);

private:
    static std::int64_t steadyMillis();
    // The server's clock (unixNow), which tests move forward instead of waiting out an account's
    // window of a quarter of an hour.
    static std::int64_t wallMillis();

    class Table {
    public:
        // `now` in milliseconds.
        Table(int windowSeconds, std::size_t maxKeys, std::int64_t (*now)())
            : window_(std::int64_t(windowSeconds) * 1000), maxKeys_(maxKeys), now_(now) {}
        // Counts one for the key (or for `overflow` when the table is full): seconds to wait when
        // the count is past `limit`; 0 otherwise.
        int count(const std::string& key, int limit, const std::string& overflow);
        void forget(const std::string& key);

    private:
        struct Window {
            std::int64_t start = 0;
            int count = 0;
        };
        void dropEndedWindows(std::int64_t now);

        std::int64_t window_;  // milliseconds
        std::size_t maxKeys_;
        std::int64_t (*now_)();
        std::mutex mutex_;
        std::unordered_map<std::string, Window> windows_;
        std::int64_t lastSweep_ = 0;
    };

    int limit_, authLimit_;
    Table clients_;
    int accountAttempts_;
    Table accounts_;
};

// The address a request comes from. Behind a reverse proxy every connection comes from the proxy,
// which appends the address it saw to X-Forwarded-For: with `trustProxy`, the last entry of that
// header is the client (the ones before it are whatever the client sent). Without it, the peer.
std::string clientAddress(const std::string& forwardedFor, const std::string& peer, bool trustProxy);

}  // namespace vqcloud
