/*
 * Trims the heap after large requests. Each one holds a Mark, which raises answering_ and on its
 * end lowers it, sets owed_ and stamps lastEnd_. The thread in run() reads these under the same
 * mutex_.
 */
#include "MemoryReturn.h"

#include <malloc.h>

namespace vqcloud {

MemoryReturn::MemoryReturn(std::chrono::milliseconds quiet)
    : quiet_(quiet), thread_([this](std::stop_token stop) { run(stop); }) {}

MemoryReturn::~MemoryReturn() {
    thread_.request_stop();
    thread_.join();
}

MemoryReturn::Mark::Mark(MemoryReturn* owner, std::size_t bodyBytes)
    : owner_(owner && bodyBytes >= kLargeBody ? owner : nullptr) {
    if (!owner_) return;
    std::lock_guard lock(owner_->mutex_);
    ++owner_->answering_;
}

MemoryReturn::Mark::~Mark() {
    if (!owner_) return;
    {
        std::lock_guard lock(owner_->mutex_);
        --owner_->answering_;
        owner_->owed_ = true;
        owner_->lastEnd_ = std::chrono::steady_clock::now();
    }
    owner_->changed_.notify_all();
}

void MemoryReturn::run(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    while (!stop.stop_requested()) {
        if (!owed_ || answering_ > 0) {
            changed_.wait(lock, stop, [this] { return owed_ && answering_ == 0; });
            continue;
        }
        const auto due = lastEnd_ + quiet_;
        if (std::chrono::steady_clock::now() < due) {
            // The predicate stays false, so only the due time or a stop ends this wait; lastEnd_
            // is then read again, as a later request may have moved it.
            changed_.wait_until(lock, stop, due, [] { return false; });
            continue;
        }
        // Cleared before unlocking, so a request that ends during the trim earns another one.
        owed_ = false;
        lock.unlock();
        malloc_trim(0);
        lock.lock();
    }
}

}  // namespace vqcloud
