#pragma once
// Moves the points an older velquarion-cloud kept in its SQLite file into the vector database,
// once, in the background: the server answers from its first moment, and an index still being
// moved answers 503 on its point routes. While the database is unreachable the mover waits and
// tries again; nothing is deleted from SQLite before it is stored in the database. An index whose
// old points cannot be stored (vectors of different lengths) is marked for re-indexing instead,
// and its searches tell the client so.
//
// Owns one thread, started by `start` and joined by the destructor (or `stop`).

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "VectorIndex.h"

namespace vqcloud {

class LegacyPointMover {
public:
    explicit LegacyPointMover(VectorIndex& indexes, std::chrono::milliseconds retryEvery = std::chrono::seconds(2))
        : indexes_(indexes), retryEvery_(retryEvery) {}
    ~LegacyPointMover() { stop(); }
    LegacyPointMover(const LegacyPointMover&) = delete;
    LegacyPointMover& operator=(const LegacyPointMover&) = delete;

    void start();
    void stop();

private:
    void run(std::stop_token stop);

    VectorIndex& indexes_;
    std::chrono::milliseconds retryEvery_;
    std::mutex mutex_;
    std::condition_variable_any wake_;
    std::jthread thread_;
};

}  // namespace vqcloud
