#pragma once
// A small HTTP/1.1 server on 127.0.0.1 for the bridge tests: it answers each connection's one
// request through a handler and records what arrived, so tests can check both what the bridge sent
// and how it reads every kind of reply (errors, odd framing, silence).

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace bridgetest {

struct ReceivedRequest {
    std::string method;
    std::string path;
    std::map<std::string, std::string> headers;  // names in lower case
    std::optional<std::string> body;             // present when a Content-Length header came
};

class LoopbackServer {
public:
    // The raw bytes to send back; "" closes the connection without a reply; nothing keeps the
    // connection open and silent until the server stops.
    using Handler = std::function<std::optional<std::string>(const ReceivedRequest&)>;

    explicit LoopbackServer(Handler handler);
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    int port() const { return port_; }
    std::vector<ReceivedRequest> requests() const;

    // Answers `path` with `head` and then `bodyBytes` of padding (as 64 KiB chunks when `chunked`),
    // written a block at a time and never held whole: a reply larger than any cap. The handler
    // answers every other path.
    void stream(std::string path, std::string head, std::uint64_t bodyBytes, bool chunked);
    // The bytes of the streamed reply the peer took before it hung up (or all of them).
    std::uint64_t streamedBytes() const { return streamed_; }

    // A reply framed the way the project's server frames its replies.
    static std::string reply(int status, const std::string& body);

private:
    void serve();

    Handler handler_;
    int listenFd_ = -1;
    int stopPipe_[2] = {-1, -1};
    int port_ = 0;
    std::vector<int> held_;
    mutable std::mutex mutex_;
    std::vector<ReceivedRequest> requests_;
    struct Stream {
        std::string path, head;
        std::uint64_t bodyBytes = 0;
        bool chunked = false;
    };
    std::optional<Stream> stream_;  // guarded by mutex_
    std::atomic<std::uint64_t> streamed_{0};
    std::thread thread_;
};

}  // namespace bridgetest
