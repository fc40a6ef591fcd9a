#pragma once
// The order of the operations on one index. Writes of points (uploads, deletes of points) may run
// beside each other; deleting or clearing the index runs alone, after every write that came before
// it has finished and before any that comes after it starts. Without it, an upload that began
// before a delete could make the dropped collection again, leaving points no route reaches, and one
// that began before a clear could store points the cleared record no longer counts.
//
// Fair: an operation that must run alone is waited for by the writes that come after it, so a
// stream of uploads never holds a delete off. At most `maxWaiting` operations wait for one index;
// one more is refused (503), so requests to one busy index cannot take every worker of the server.
// Entries exist only while an operation holds or waits for them.
// Thread safety: an actor (one mutex); any thread. A Hold is released on the thread that has it.

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace vqcloud {

class IndexOrder {
    struct Entry;

public:
    explicit IndexOrder(std::size_t maxWaiting = 16) : maxWaiting_(maxWaiting) {}
    IndexOrder(const IndexOrder&) = delete;
    IndexOrder& operator=(const IndexOrder&) = delete;

    // One operation's turn on an index, given back when it goes.
    class Hold {
    public:
        Hold(Hold&& other) noexcept : order_(other.order_), id_(std::move(other.id_)), alone_(other.alone_) {
            other.order_ = nullptr;
        }
        Hold& operator=(Hold&&) = delete;
        ~Hold();

    private:
        friend class IndexOrder;
        Hold(IndexOrder* order, std::string id, bool alone) : order_(order), id_(std::move(id)), alone_(alone) {}
        IndexOrder* order_;
        std::string id_;
        bool alone_;
    };

    // A write of points: runs beside other writes, never beside a delete or clear. Throws
    // ApiFailure 503 when too many operations already wait for the index.
    Hold write(const std::string& indexId);
    // A delete or clear of the whole index: runs alone. Throws as write() does.
    Hold alone(const std::string& indexId);

private:
    Hold take(const std::string& indexId, bool alone);
    void give(const std::string& indexId, bool alone);

    struct Entry {
        std::condition_variable turn;
        std::size_t writers = 0;       // writes running
        bool aloneRunning = false;     // a delete or clear running
        std::size_t aloneWaiting = 0;  // deletes and clears waiting: later writes wait behind them
        std::size_t waiting = 0;       // every operation waiting
    };
    std::size_t maxWaiting_;
    std::mutex mutex_;
    std::unordered_map<std::string, std::unique_ptr<Entry>> entries_;
};

}  // namespace vqcloud
