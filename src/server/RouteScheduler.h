#pragma once
// How one project server's route handlers reach the route workers, which every project server
// shares. Two rules keep one busy project from stalling the others:
//  - Handlers that take a tool component's lock (the shell, file edits, memories...) form a lane
//    per component: a lane's next handler is handed to the workers only once the one before it
//    has finished. So a worker never sits waiting for a lock another worker holds, and twenty slow
//    shell commands occupy one worker, not twenty. The lane keeps its handlers in arrival order.
//  - At most `maxRunning` handlers of one server are on the workers at once; the rest wait here,
//    holding no thread.
// Waiting handlers are bounded by the server's connection limit (one request per connection).
//
// Thread-safe. The scheduler's state travels with its handlers, so the scheduler may be destroyed
// (with its server) while handlers run; those already handed over or waiting still run.

#include <cstddef>
#include <functional>
#include <memory>
#include <string_view>

namespace vq {

class ThreadPool;

class RouteScheduler {
public:
    // `workers` must outlive every handler given here.
    RouteScheduler(ThreadPool& workers, std::size_t maxRunning);
    ~RouteScheduler();
    RouteScheduler(const RouteScheduler&) = delete;
    RouteScheduler& operator=(const RouteScheduler&) = delete;

    // Runs `handler` on a worker, after the earlier handlers of `lane` (empty: no lane) have
    // finished. An exception out of the handler is logged and dropped.
    void submit(std::string_view lane, std::function<void()> handler);

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace vq
