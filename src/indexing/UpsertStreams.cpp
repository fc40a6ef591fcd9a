/*
 * Hands batches from one producer to storing threads through a bounded queue, and separately
 * splits a long point list into limited requests. push() queues closures; run() takes several at
 * once, builds their points and calls the store with the lock released; finish() waits until
 * nothing is queued or in work. One mutex guards the queue, the busy count, the closing flag and
 * the first error. All waits share one condition variable, so state changes wake every waiter and
 * each rechecks its own condition.
 */
#include "indexing/UpsertStreams.h"

#include <algorithm>
#include <iterator>

namespace vq {

namespace {

// One upsert request's limits.
constexpr std::size_t kMaxRequestPoints = 400;
constexpr std::size_t kMaxRequestBytes = 8u * 1024 * 1024;

// Roughly what a point adds to an upsert body.
std::size_t encodedSizeOf(const VectorPoint& point) {
    // An estimate, not a measurement: with a 10-byte id and no payload, 1536 elements give 64 + 10
    // + 21504 = 21578 bytes, so the byte limit ends a request after 388 points. With 768 elements
    // (10826 bytes) the 400-point limit comes first.
    std::size_t bytes = 64 + point.id.size() + point.vector.size() * 14;
    for (const auto& [key, value] : point.payload) {
        bytes += key.size() + 8;
        if (const std::string* text = value.string()) bytes += text->size() + text->size() / 8;
    }
    return bytes;
}

}  // namespace

void upsertInRequests(VectorStoreProtocol& store, const std::vector<VectorPoint>& points) {
    for (std::size_t from = 0; from < points.size();) {
        std::size_t to = from, bytes = 0;
        while (to < points.size() && to - from < kMaxRequestPoints) {
            const std::size_t next = encodedSizeOf(points[to]);
            // The first point is taken whatever its size; otherwise an oversized one would leave
            // to equal to from and the outer loop would never advance.
            if (to > from && bytes + next > kMaxRequestBytes) break;
            bytes += next;
            ++to;
        }
        // When everything fits in one request, the caller's vector is passed on without copying
        // the points.
        if (from == 0 && to == points.size()) {
            store.upsertPoints(points);
        } else {
            store.upsertPoints(std::vector<VectorPoint>(points.begin() + static_cast<std::ptrdiff_t>(from),
                                                        points.begin() + static_cast<std::ptrdiff_t>(to)));
        }
        from = to;
    }
}

// The threads start in the body, after the members run() uses are initialised. At least one batch
// per upsert is forced, since with zero run() would take nothing and spin on a filled queue.
UpsertStreams::UpsertStreams(int streams, std::size_t capacity, std::size_t batchesPerUpsert, Store store)
    : capacity_(capacity), batchesPerUpsert_(std::max<std::size_t>(1, batchesPerUpsert)), store_(std::move(store)) {
    for (int i = 0; i < streams; ++i) threads_.emplace_back([this] { run(); });
}

UpsertStreams::~UpsertStreams() { abandon(); }

void UpsertStreams::push(Batch batch) {
    std::unique_lock lock(m_);
    // An error must end this wait too: after a failure the streams take nothing more, so a full
    // queue would never drain.
    changed_.wait(lock, [&] { return error_ || queue_.size() < capacity_; });
    if (error_) std::rethrow_exception(error_);
    queue_.push_back(std::move(batch));
    changed_.notify_all();
}

void UpsertStreams::finish() {
    std::unique_lock lock(m_);
    // An empty queue alone is not enough, because batches leave it before they are stored; busy_
    // covers those.
    changed_.wait(lock, [&] { return error_ || (queue_.empty() && busy_ == 0); });
    if (error_) {
        // Nothing that started may still be writing once the failure is reported.
        queue_.clear();
        changed_.wait(lock, [&] { return busy_ == 0; });
        std::rethrow_exception(error_);
    }
}

void UpsertStreams::abandon() {
    {
        std::lock_guard lock(m_);
        closing_ = true;
        queue_.clear();
        changed_.notify_all();
    }
    // Joined without the lock, which run() needs again after its store call. A repeated call, such
    // as the destructor's after an explicit abandon(), finds no joinable thread.
    for (auto& t : threads_)
        if (t.joinable()) t.join();
}

void UpsertStreams::run() {
    std::unique_lock lock(m_);
    for (;;) {
        // After an error the threads sleep here until closing_ is set, even if batches are queued.
        changed_.wait(lock, [&] { return closing_ || (!error_ && !queue_.empty()); });
        if (closing_) return;
        std::vector<Batch> taken;
        while (!queue_.empty() && taken.size() < batchesPerUpsert_) {
            taken.push_back(std::move(queue_.front()));
            queue_.pop_front();
        }
        // Raised under the same lock that emptied the queue, so finish() can't see an idle moment
        // between taking and storing.
        ++busy_;
        changed_.notify_all();
        lock.unlock();
        std::exception_ptr failed;
        try {
            std::vector<VectorPoint> points;
            for (auto& batch : taken) {
                auto more = batch();
                points.insert(points.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
            }
            taken.clear();
            store_(points);
        } catch (...) {
            failed = std::current_exception();
        }
        // Covers the path where a batch threw; the closures and their captures are destroyed
        // before the lock is retaken.
        taken.clear();
        lock.lock();
        --busy_;
        if (failed && !error_) error_ = failed;
        changed_.notify_all();
    }
}

}  // namespace vq
