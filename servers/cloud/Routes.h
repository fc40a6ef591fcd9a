#pragma once
// Every route of the cloud API under /api/v1, plus the browser sign-in pages.

#include <httplib.h>

#include <chrono>
#include <map>
#include <mutex>
#include <string>

#include "Accounts.h"
#include "Database.h"
#include "VectorIndex.h"

namespace vqcloud {

// A fixed-window request counter per client address and route family.
class RateLimiter {
public:
    RateLimiter(int limit, int authLimit, int windowSeconds) : limit_(limit), authLimit_(authLimit), window_(windowSeconds) {}
    // Seconds to wait when the request is over the limit; 0 when it may go on.
    int admit(const std::string& client, bool authRoute);

private:
    struct Window {
        std::int64_t start = 0;
        int count = 0;
    };
    int limit_, authLimit_, window_;
    std::mutex mutex_;
    std::map<std::string, Window> windows_;
};

struct Context {
    Database& db;
    Accounts& accounts;
    VectorIndex& indexes;
    RateLimiter& limiter;
};

void installRoutes(httplib::Server& server, Context& context);

}  // namespace vqcloud
