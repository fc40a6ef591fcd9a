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
// (with its server) while handlers run; those already handed over or waiting still run, unless
// stop() came first.
//
// stop() is how a server that stops leaves its calls: the waiting handlers are dropped (their
// connections are closed with the listener) and the running ones see their stop token requested,
// so a handler that checks it in a long loop ends early instead of holding a shared worker, and
// with it the program's exit, for as long as its input allows.

#include <cstddef>
#include <functional>
#include <memory>
#include <stop_token>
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
    // finished, with the scheduler's stop token. An exception out of the handler is logged and
    // dropped. Dropped at once after stop().
    void submit(std::string_view lane, std::function<void(std::stop_token)> handler);
    void submit(std::string_view lane, std::function<void()> handler);

    // Drops the waiting handlers and requests stop on the token of those running. For good.
    void stop();

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace vq
