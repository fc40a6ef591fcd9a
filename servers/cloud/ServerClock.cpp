// The server's clock. velquarion-cloud reads the system clock and nothing else. Its test build,
// velquarion-cloud-testclock (compiled with VQ_CLOUD_TEST_CLOCK), adds the seconds a file named by
// the environment holds (base/TestEnvironment.h), read each time, so tests move time forward
// through token lifetimes, lock-out windows and sessions' last use instead of sleeping: the
// program people run has no way for its environment to move its clock.

#include <chrono>
#include <cstdint>

#include "Accounts.h"

#ifdef VQ_CLOUD_TEST_CLOCK
#include <cstdlib>
#include <fstream>

#include "base/TestEnvironment.h"
#endif

namespace vqcloud {

namespace {

std::int64_t clockOffsetSeconds() {
#ifdef VQ_CLOUD_TEST_CLOCK
    static const char* file = std::getenv(vq::testenv::kCloudClockFile);
    if (!file || !*file) return 0;
    std::ifstream in(file);
    std::int64_t offset = 0;
    return in >> offset ? offset : 0;
#else
    return 0;
#endif
}

}  // namespace

std::int64_t unixNow() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
               .count() +
           clockOffsetSeconds();
}

}  // namespace vqcloud
