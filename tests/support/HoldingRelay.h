#pragma once
// An HTTP relay on a loopback port of its own in front of one of our servers: every request and
// every answer passes through unchanged, except that a request the armed hold matches waits (and
// its connection with it) until the test releases it. A test stops a client at a chosen request
// this way, and looks at what the client shows meanwhile, however fast the client is.
//
// Each connection carries one request, framed by its Content-Length: the relay adds
// "Connection: close", so the server closes after its answer and the client opens a new connection
// for its next request, and it connects to the server only once the request has passed the hold
// (a request held long never meets the server's end of an idle connection). A connection whose
// bytes are no request is closed. Every method may be called from any thread; destruction ends
// every connection and joins every thread the relay started.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vqtest {

class HoldingRelay {
public:
    // Which requests the hold stops: the method and the target exactly as sent.
    using Match = std::function<bool(const std::string& method, const std::string& target)>;

    explicit HoldingRelay(int upstreamPort);
    ~HoldingRelay();
    HoldingRelay(const HoldingRelay&) = delete;
    HoldingRelay& operator=(const HoldingRelay&) = delete;

    int port() const { return port_; }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

    // From now on, requests MATCH accepts wait until release(); a hold in place before is released.
    void hold(Match match);
    // True once a request waits at the hold; false when none came within LIMIT.
    bool waitUntilHeld(std::chrono::milliseconds limit);
    // Disarms the hold: the waiting requests go on, and no later one waits.
    void release();

private:
    struct Connection;
    void acceptLoop();
    // One request of the client's connection, held if it matches, and the server's answer.
    void relayOne(Connection& c);
    // Waits while the hold stops this request; false when the relay is ending.
    bool passHold(const std::string& method, const std::string& target);

    int upstreamPort_;
    int listener_ = -1;
    int port_ = 0;
    std::mutex mutex_;
    std::condition_variable changed_;
    Match match_;
    std::uint64_t holdNumber_ = 0;  // changes at each hold and release: who waits goes on
    int arrived_ = 0;               // requests stopped by the present hold
    bool ending_ = false;
    std::vector<std::unique_ptr<Connection>> connections_;
    std::thread acceptor_;
};

}  // namespace vqtest
