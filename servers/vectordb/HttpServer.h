#pragma once
// A small HTTP/1.1 server: one thread per connection, keep-alive, Content-Length bodies read in
// large pieces (vector uploads are around a megabyte each), a cap on body size.

#include <atomic>
#include <chrono>
#include <functional>
#include <string>

namespace vqdb {

struct HttpAnswer {
    int status = 200;
    std::string body;
    std::string contentType = "application/json";
};

class HttpServer {
public:
    using Handler = std::function<HttpAnswer(const std::string& method, const std::string& target, const std::string& body)>;

    HttpServer(Handler handler, size_t maxBodyBytes, std::function<HttpAnswer()> tooLarge);
    ~HttpServer();
    // Binds and listens; answers false with the reason in `error`.
    bool bind(const std::string& host, int port, std::string& error);
    // Accepts connections until stop() is called.
    void run();
    void stop();
    // After run() returns: waits (up to the time-out) for requests being handled to finish.
    bool waitIdle(std::chrono::milliseconds timeout);

private:
    Handler handler_;
    size_t maxBody_;
    std::function<HttpAnswer()> tooLarge_;
    int listenFd_ = -1;
    std::atomic<bool> stopping_{false};
    std::atomic<int> connections_{0};
    std::atomic<int> inFlight_{0};

    void serve(int fd);
};

}  // namespace vqdb
