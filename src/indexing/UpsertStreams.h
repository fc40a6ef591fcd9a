#pragma once
// The storing side of a full indexing run: threads of its own (never a pool's, whose tasks the run
// may be) take embedded batches from a bounded queue, turn them into points and upsert them,
// several waiting batches in one upsert (fewer, larger requests when the store falls behind).
// After the first failure no further upsert starts, and push() and finish() rethrow that failure.
//
// Threads: push(), finish() and abandon() are for the one thread that runs the pipeline; the
// destructor (that thread too) drops the queued batches and waits for those being stored.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "vectorstore/VectorStoreProtocol.h"

namespace vq {

class UpsertStreams {
public:
    using Batch = std::function<std::vector<VectorPoint>()>;  // builds a batch's points, on a stream
    using Store = std::function<void(const std::vector<VectorPoint>&)>;

    UpsertStreams(int streams, std::size_t capacity, std::size_t batchesPerUpsert, Store store);
    ~UpsertStreams();
    UpsertStreams(const UpsertStreams&) = delete;
    UpsertStreams& operator=(const UpsertStreams&) = delete;

    // Queues a batch, waiting while the queue is full.
    void push(Batch batch);
    // Waits until every queued batch is stored.
    void finish();
    // Drops the queued batches, waits for those being stored and ends the threads.
    void abandon();

private:
    void run();

    const std::size_t capacity_;
    const std::size_t batchesPerUpsert_;
    const Store store_;
    std::mutex m_;
    std::condition_variable changed_;
    std::deque<Batch> queue_;
    int busy_ = 0;
    bool closing_ = false;
    std::exception_ptr error_;
    std::vector<std::thread> threads_;
};

// Upserts the points in order, in requests of at most 400 points and (but for a single larger
// point) 8 MB, well below the 32 MB a Qdrant-compatible server accepts by default. Stops at the
// first failing request and rethrows its error.
void upsertInRequests(VectorStoreProtocol& store, const std::vector<VectorPoint>& points);

}  // namespace vq
