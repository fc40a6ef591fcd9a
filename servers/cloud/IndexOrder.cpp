/*
 * Admits operations on an index in turn. write() and alone() both go through take(), which blocks
 * until the entry's counters let the caller in and returns a Hold, whose destructor calls give().
 * The counters are guarded by mutex_, which is held while a turn is taken or given back, not while
 * the operation itself runs.
 */
#include "IndexOrder.h"

#include "Accounts.h"

namespace vqcloud {

IndexOrder::Hold::~Hold() {
    // A Hold that was moved from has a null order_, so a turn is given back once.
    if (order_) order_->give(id_, alone_);
}

IndexOrder::Hold IndexOrder::write(const std::string& indexId) { return take(indexId, false); }

IndexOrder::Hold IndexOrder::alone(const std::string& indexId) { return take(indexId, true); }

IndexOrder::Hold IndexOrder::take(const std::string& indexId, bool alone) {
    std::unique_lock lock(mutex_);
    auto& slot = entries_[indexId];
    if (!slot) slot = std::make_unique<Entry>();
    Entry& e = *slot;
    // A lone operation does not look at aloneWaiting: if it did, two of them waiting would block
    // each other for good.
    const auto free = [&] {
        return alone ? !e.aloneRunning && e.writers == 0 : !e.aloneRunning && e.aloneWaiting == 0;
    };
    if (!free()) {
        if (e.waiting >= maxWaiting_) throw ApiFailure{503, "This index is busy; try again shortly", {}};
        ++e.waiting;
        if (alone) ++e.aloneWaiting;
        // The entry stays while anyone waits for it, so the reference holds.
        e.turn.wait(lock, free);
        --e.waiting;
        if (alone) --e.aloneWaiting;
    }
    if (alone) {
        e.aloneRunning = true;
    } else {
        ++e.writers;
    }
    return Hold(this, indexId, alone);
}

void IndexOrder::give(const std::string& indexId, bool alone) {
    std::lock_guard lock(mutex_);
    const auto it = entries_.find(indexId);
    if (it == entries_.end()) return;
    Entry& e = *it->second;
    if (alone) {
        e.aloneRunning = false;
    } else {
        --e.writers;
    }
    if (e.writers == 0 && !e.aloneRunning && e.waiting == 0) {
        entries_.erase(it);
        return;
    }
    e.turn.notify_all();
}

}  // namespace vqcloud
