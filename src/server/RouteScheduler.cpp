/*
 * Runs handlers on a shared thread pool, at most maxRunning at once and one at a time per named
 * lane. submit queues a handler and calls dispatch, which moves whatever may run to the pool; each
 * finished task frees its place and dispatches again, so the queue drains without a thread of its
 * own. The mutex guards the queue, the busy lanes, the running count and the stopped flag.
 */
#include "server/RouteScheduler.h"

#include <deque>
#include <exception>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/Log.h"
#include "base/ThreadPool.h"

namespace vq {

struct RouteScheduler::State : std::enable_shared_from_this<RouteScheduler::State> {
    struct Waiting {
        std::string lane;
        std::function<void(std::stop_token)> handler;
    };

    // A limit of 0 becomes 1, since dispatch would otherwise never hand anything over.
    State(ThreadPool& w, std::size_t max) : workers(w), maxRunning(max == 0 ? 1 : max) {}

    // Hands over every waiting handler that may run now: the first of each free lane, in
    // arrival order, while the server is below its share of the workers.
    void dispatch() {
        std::vector<Waiting> ready;
        {
            std::lock_guard lock(mutex);
            for (auto it = waiting.begin(); it != waiting.end() && running < maxRunning;) {
                // With a limit of 2 and lanes A, A, B waiting, the first A and B start and the
                // second A stays queued. An empty lane name is never marked busy, so such handlers
                // are held back only by the limit.
                if (!it->lane.empty() && busyLanes.count(it->lane)) {
                    ++it;
                    continue;
                }
                if (!it->lane.empty()) busyLanes.insert(it->lane);
                ++running;
                ready.push_back(std::move(*it));
                it = waiting.erase(it);
            }
        }
        for (auto& w : ready) {
            // The task owns a reference to State, so it can finish after the RouteScheduler is
            // gone. The pool is held by plain reference and must outlive this.
            workers.submit([self = shared_from_this(), lane = std::move(w.lane), handler = std::move(w.handler),
                            stop = stopSource.get_token()] {
                try {
                    handler(stop);
                } catch (const std::exception& e) {
                    logError("MCPServer", std::string("Route handler failed: ") + e.what());
                } catch (...) {
                    logError("MCPServer", "Route handler failed");
                }
                {
                    // Reached after a throw as well; otherwise the lane and its place would stay
                    // taken. The lock ends before dispatch, which takes the same mutex.
                    std::lock_guard lock(self->mutex);
                    --self->running;
                    if (!lane.empty()) self->busyLanes.erase(lane);
                }
                self->dispatch();
            });
        }
    }

    ThreadPool& workers;
    const std::size_t maxRunning;
    std::mutex mutex;
    std::deque<Waiting> waiting;
    std::set<std::string, std::less<>> busyLanes;
    std::size_t running = 0;
    bool stopped = false;
    std::stop_source stopSource;
};

RouteScheduler::RouteScheduler(ThreadPool& workers, std::size_t maxRunning)
    : state_(std::make_shared<State>(workers, maxRunning)) {}

RouteScheduler::~RouteScheduler() = default;

void RouteScheduler::submit(std::string_view lane, std::function<void(std::stop_token)> handler) {
    {
        std::lock_guard lock(state_->mutex);
        // After stop() a handler is dropped without being run or reported.
        if (state_->stopped) return;
        state_->waiting.push_back({std::string(lane), std::move(handler)});
    }
    state_->dispatch();
}

void RouteScheduler::submit(std::string_view lane, std::function<void()> handler) {
    submit(lane, [handler = std::move(handler)](std::stop_token) { handler(); });
}

void RouteScheduler::stop() {
    std::deque<State::Waiting> dropped;
    {
        std::lock_guard lock(state_->mutex);
        state_->stopped = true;
        dropped.swap(state_->waiting);
    }
    // Handlers already given to the pool still run and see the stop only through their token;
    // stop() doesn't wait for them. Stop callbacks run on this thread, hence outside the lock.
    state_->stopSource.request_stop();
    // `dropped` goes here, outside the lock: what the handlers hold may take locks of its own.
}

}  // namespace vq
