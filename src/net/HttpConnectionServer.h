#pragma once
// A loopback HTTP server that answers exactly one request per connection: the connection layer
// (ConnectionLoop) on a network thread of its own, listening on 127.0.0.1 and ::1. It hands each
// whole request to the owner's callback and writes the reply the owner gives back later from any
// thread; after the reply it shuts its sending side, drains what the client still sends for a
// moment, and closes.
//
// Defences (the loop's): the assembler's strict framing rules and its header and body caps (the
// owner answers a framing failure with bytes of its choice), a deadline for the whole request from
// accept to its last byte (a late request is closed without a reply), a deadline for writing a
// reply, and a cap on open connections: at the cap the oldest connection still waiting for its
// request is dropped, so a flood of idle connections never locks out a client that sends its
// request. Running out of memory for one connection answers it with the owner's bytes for
// FramingError::outOfMemory (or closes it), never ends the network thread.
//
// Thread-safety: start() and stop() from the owning thread (never from a callback); reply() and
// the read-only getters from any thread, also while the server stops. Callbacks run on the
// network thread and must not block.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "net/ConnectionLoop.h"
#include "net/HttpRequestAssembler.h"
#include "net/LoopbackListener.h"

namespace vq::net {

struct ConnectionServerOptions {
    HttpLimits limits;                                 // strictFraming is always on for a socket
    std::chrono::milliseconds requestDeadline{30000};  // accept to the request's last byte
    std::chrono::milliseconds writeDeadline{30000};    // a reply that cannot be written by then is dropped
    std::chrono::milliseconds drainTime{500};          // reading and dropping after our reply
    std::size_t maxConnections = 256;
};

class HttpConnectionServer {
public:
    // A whole request; answer it later with reply(id, ...).
    using RequestHandler = std::function<void(ConnectionId id, HttpRequest request)>;
    // The reply bytes for a request that cannot be framed; empty: close without a reply.
    using FailureReply = std::function<std::string(FramingError error)>;
    // Called once per accepted connection when it is closed, whatever the reason.
    using ClosedHandler = std::function<void(ConnectionId id)>;

    HttpConnectionServer(ConnectionServerOptions options, RequestHandler onRequest, FailureReply onFailure,
                         ClosedHandler onClosed = {});
    ~HttpConnectionServer();
    HttpConnectionServer(const HttpConnectionServer&) = delete;
    HttpConnectionServer& operator=(const HttpConnectionServer&) = delete;

    // Listens on the loopback port and starts the network thread; false with the reason.
    bool start(int port, std::string& error);
    // Closes the listener and every connection (replies not yet written are dropped) and joins
    // the network thread. Safe to call twice.
    void stop();

    // Sends the reply of a request handed out by the RequestHandler; ignored when that connection
    // is gone. Any thread.
    void reply(ConnectionId id, std::string bytes);

    bool isRunning() const { return running_.load(); }
    int port() const { return port_.load(); }
    std::size_t openConnections() const;

private:
    ConnectionServerOptions options_;
    RequestHandler onRequest_;
    FailureReply onFailure_;
    ClosedHandler onClosed_;
    LoopbackListener listener_;
    std::thread thread_;
    std::atomic<bool> running_{false};
    std::atomic<int> port_{0};
    // The loop of the current run; replaced by start(), read by reply() and the getters from any
    // thread under loopMutex_.
    mutable std::mutex loopMutex_;
    std::unique_ptr<ConnectionLoop> loop_;
};

}  // namespace vq::net
