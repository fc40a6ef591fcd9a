/*
 * Runs one ConnectionLoop on a thread of its own and lets other threads reach it through a pointer
 * guarded by a mutex. start() opens the listener and the loop before it launches the thread, so a
 * failure there goes back to the caller. stop() asks the loop to end, joins the thread and only
 * then destroys the loop.
 */
#include "net/HttpConnectionServer.h"

namespace vq::net {

HttpConnectionServer::HttpConnectionServer(ConnectionServerOptions options, RequestHandler onRequest,
                                           FailureReply onFailure, ClosedHandler onClosed)
    : options_(options),
      onRequest_(std::move(onRequest)),
      onFailure_(std::move(onFailure)),
      onClosed_(std::move(onClosed)) {}

HttpConnectionServer::~HttpConnectionServer() { stop(); }

bool HttpConnectionServer::start(int port, std::string& error) {
    // While running, another start() succeeds and ignores the port it is given.
    if (running_.load()) return true;
    if (!listener_.open(port, error)) return false;

    // One request per connection, whole by its deadline from accept; a late one is closed
    // without a reply, and stopping drops the replies not yet written.
    ConnectionLoopOptions o;
    o.limits = options_.limits;
    o.headDeadline = options_.requestDeadline;
    o.requestDeadline = options_.requestDeadline;
    o.writeDeadline = options_.writeDeadline;
    o.drainTime = options_.drainTime;
    o.maxConnections = options_.maxConnections;
    o.evictWhileReadingBody = true;
    ConnectionLoop::Handlers handlers;
    handlers.onRequest = [this](ConnectionId id, HttpRequest request, const std::string&) {
        onRequest_(id, std::move(request));
    };
    handlers.onFailure = onFailure_;
    handlers.onClosed = onClosed_;
    auto loop = std::make_unique<ConnectionLoop>(o, std::move(handlers));
    if (!loop->open(error)) {
        listener_.close();
        return false;
    }
    {
        std::lock_guard lock(loopMutex_);
        loop_ = std::move(loop);
    }
    port_ = listener_.port();
    running_ = true;
    // The raw pointer needs no lock here: stop() resets loop_ only after the join.
    thread_ = std::thread([this, loop = loop_.get()] {
        loop->run(listener_.fds());
        listener_.close();
    });
    return true;
}

void HttpConnectionServer::stop() {
    if (!thread_.joinable()) return;
    {
        std::lock_guard lock(loopMutex_);
        // The lock is released before the join, because a callback on the network thread may be
        // waiting for it in reply(); joining while holding it would deadlock.
        loop_->stop();
    }
    thread_.join();
    {
        std::lock_guard lock(loopMutex_);
        loop_.reset();
    }
    running_ = false;
}

void HttpConnectionServer::reply(ConnectionId id, std::string bytes) {
    std::lock_guard lock(loopMutex_);
    // loop_ is null before the first start() and after stop(); the bytes are then dropped.
    if (loop_) loop_->reply(id, std::move(bytes));
}

std::size_t HttpConnectionServer::openConnections() const {
    std::lock_guard lock(loopMutex_);
    return loop_ ? loop_->openConnections() : 0;
}

}  // namespace vq::net
