#pragma once
// The one HTTP/1.1 connection layer of our servers: an epoll loop on the calling thread accepts
// connections, reads and frames requests (HttpRequestAssembler, strict rules), hands each whole
// request to its owner, and writes the reply bytes the owner gives back later from any thread. The
// project server (HttpConnectionServer) and the stand-in servers' listener (servers/http) are both
// this loop with different options; neither reads or writes a socket of its own.
//
// Defences, all on the loop thread:
// - each request has deadlines: its head within `headDeadline` of the start of its wait, its body
//   within `requestDeadline` of the same start and/or at `minBodyBytesPerSecond` after a grace of
//   `headDeadline`; a connection that sent nothing is closed, one that sent part of a request gets
//   the owner's late reply (or is closed);
// - memory follows the bytes that arrive (the assembler's caps), never the length announced; a
//   failed allocation answers that connection with the owner's outOfMemory bytes, never ends the loop;
// - a cap on open connections: at the cap (or out of descriptors) the connection waiting longest
//   for its request is dropped for the newcomer, so a flood of idle connections never locks out a
//   client that sends its request;
// - a reply not written within `writeDeadline` is dropped; after the last reply of a connection our
//   side is shut and what the client still sends is read and dropped for `drainTime`, so closing
//   with unread bytes never resets the connection under the reply.
// A head can be judged before any byte of its body is kept (Handlers::onHead).
//
// Thread rules: open(), run() and the handlers on the loop thread (one thread; handlers must not
// block); stop(), reply() and the getters from any thread, before, during or after run().

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "net/HttpRequestAssembler.h"

namespace vq::net {

using ConnectionId = std::uint64_t;

struct ConnectionLoopOptions {
    HttpLimits limits;  // strictFraming is always on for a socket
    // From the start of a request's wait (accept, or the previous reply on a kept connection) to
    // its blank line.
    std::chrono::milliseconds headDeadline{30000};
    // From the same start to the request's last byte; zero: no such deadline.
    std::chrono::milliseconds requestDeadline{0};
    // After the head, once `headDeadline` has passed again: the body must have kept arriving at this
    // rate since the head; zero: no rate rule.
    std::size_t minBodyBytesPerSecond = 0;
    std::chrono::milliseconds writeDeadline{30000};  // a reply that cannot be written by then is dropped
    std::chrono::milliseconds drainTime{500};        // reading and dropping after our last reply
    // After stop(): how long requests already handed out may still be answered and written.
    std::chrono::milliseconds stopGrace{0};
    std::size_t maxConnections = 256;
    // Whether a connection whose body is still arriving may be dropped to make room (besides those
    // waiting for a head and those draining).
    bool evictWhileReadingBody = false;
};

// The owner's judgement of a head, before its body is read.
struct HeadVerdict {
    std::string refusal;  // non-empty: the whole answer; the connection ends after it
    std::string interim;  // sent at once when the body is still to come (100 Continue)
};

class ConnectionLoop {
public:
    struct Handlers {
        // A whole request and the peer's address; answer with reply(). Required.
        std::function<void(ConnectionId id, HttpRequest request, const std::string& peer)> onRequest;
        // The head once its blank line is in (the assembler's `announcedLength` beside it), before
        // any byte of the body is kept. Also called for a head that announces more than the cap,
        // whose framing failure (bodyTooLarge) follows unless the verdict refuses first.
        std::function<HeadVerdict(ConnectionId id, const HttpRequest& head, std::optional<long long> announcedLength,
                                  const std::string& peer)>
            onHead;
        // The reply bytes for a request that cannot be framed; empty: close without a reply.
        std::function<std::string(FramingError error)> onFailure;
        // The reply bytes for a request begun but not whole by its deadline; empty or unset: close.
        std::function<std::string()> onLate;
        // After each read of a body still incomplete: its bytes so far (the view lasts for the call).
        std::function<void(ConnectionId id, std::string_view bodySoFar)> onBody;
        // Once per accepted connection when it is closed, whatever the reason.
        std::function<void(ConnectionId id)> onClosed;
    };

    ConnectionLoop(ConnectionLoopOptions options, Handlers handlers);
    ~ConnectionLoop();
    ConnectionLoop(const ConnectionLoop&) = delete;
    ConnectionLoop& operator=(const ConnectionLoop&) = delete;

    // Makes the loop's own descriptors; false with the system's reason. Call once, before run().
    bool open(std::string& error);
    // Serves the listening sockets (non-blocking; not owned) until stop(), then lets requests
    // already handed out finish within `stopGrace`, closes every connection and returns. A stop()
    // that came before run() makes it return at once. Call once.
    void run(const std::vector<int>& listenFds);
    void stop();

    // Sends the reply of a request handed out by onRequest: `keepOpen` reads the next request on
    // the same connection after it (a stopping loop ends the connection regardless). Ignored when
    // the connection is gone or the loop has ended. Any thread. What the socket takes at once is
    // written on the calling thread, so the client need not wait for the loop to wake; the loop
    // writes the rest and goes on with the connection (woken only when there is a rest).
    void reply(ConnectionId id, std::string bytes, bool keepOpen = false);

    bool running() const { return running_.load(); }
    bool stopping() const { return stopping_.load(); }
    std::size_t openConnections() const { return open_.load(); }

private:
    struct Connection;
    struct ReplySlot;
    struct PendingReply;
    using Clock = std::chrono::steady_clock;

    void acceptAll(int listenFd);
    void serve(Connection& c, std::uint32_t events);
    void refuseForWantOfMemory(ConnectionId id);
    void readFrom(Connection& c);
    void process(Connection& c);
    bool judgeHead(Connection& c);
    void refuseFraming(Connection& c, FramingError error);
    void dispatch(Connection& c);
    void beginWrite(Connection& c, std::string bytes, bool keepOpen, std::size_t sent = 0);
    void writeTo(Connection& c);
    // `rewatched`: the replying thread has watched the socket for the next request already.
    void finishWrite(Connection& c, bool rewatched = false);
    void drain(Connection& c);
    void takePendingReplies();
    void checkDeadlines();
    void beginStopping();
    bool busy() const;
    bool evictOldest();
    void watch(const Connection& c, std::uint32_t events);
    void closeConnection(ConnectionId id);
    void wake();

    ConnectionLoopOptions options_;
    Handlers handlers_;
    int epollFd_ = -1;
    int wakeFd_ = -1;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> running_{false};
    std::atomic<std::size_t> open_{0};

    std::mutex pendingMutex_;
    bool accepting_ = true;  // replies are taken; false once run() has ended (under pendingMutex_)
    std::vector<PendingReply> pending_;
    // The sockets of requests handed out and not yet answered, for reply()'s own write.
    std::unordered_map<ConnectionId, std::shared_ptr<ReplySlot>> dispatched_;

    // Loop thread only.
    std::unordered_map<ConnectionId, std::unique_ptr<Connection>> connections_;
    std::vector<int> listenFds_;
    ConnectionId nextId_ = 1;
    Clock::time_point stopBy_{};
};

}  // namespace vq::net
