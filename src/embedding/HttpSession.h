#pragma once
// A small blocking HTTP/1.1 client on libcurl for the embedding clients: keeps a few connections
// alive for reuse, never follows a redirect to another host unasked, and reports transport failures
// as HttpTransportError. Private to this folder until the application-wide HTTP client takes over.

#include <chrono>
#include <memory>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

namespace vq::embeddinghttp {

struct Request {
    std::string method = "GET";
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::chrono::milliseconds timeout{60000};
};

struct Reply {
    long status = 0;
    std::string body;
};

class HttpTransportError : public std::runtime_error {
public:
    explicit HttpTransportError(const std::string& message, bool cancelled = false)
        : std::runtime_error(message), cancelled_(cancelled) {}
    bool cancelled() const { return cancelled_; }

private:
    bool cancelled_;
};

class Session {
public:
    Session();
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    // Blocks until the whole reply is in; throws HttpTransportError on any transport failure
    // (refused, time-out, reset, cancelled through stop).
    Reply send(const Request& request, std::stop_token stop = {});

private:
    struct Pool;
    std::unique_ptr<Pool> pool_;
};

// Appends a path to a base URL with exactly one slash between them.
std::string joinUrl(const std::string& base, const std::string& path);

}  // namespace vq::embeddinghttp
