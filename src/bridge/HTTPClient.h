#pragma once
// The bridge's only network code: one blocking HTTP/1.1 exchange at a time with a project's local
// HTTP server, over plain POSIX sockets. The bridge links nothing of the application, so it carries
// this small client of its own instead of the application's libcurl wrapper.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace vqmcp {

class HTTPError {
public:
    enum class Kind { connectionFailed, httpError, invalidURL, invalidResponse, timeout, noData, tooLarge };

    static HTTPError connectionFailed(std::string message) {
        return HTTPError(Kind::connectionFailed, 0, std::move(message));
    }
    static HTTPError httpError(int status, std::string body) {
        return HTTPError(Kind::httpError, status, std::move(body));
    }
    static HTTPError invalidURL() { return HTTPError(Kind::invalidURL, 0, {}); }
    static HTTPError invalidResponse() { return HTTPError(Kind::invalidResponse, 0, {}); }
    static HTTPError timeout() { return HTTPError(Kind::timeout, 0, {}); }
    static HTTPError noData() { return HTTPError(Kind::noData, 0, {}); }
    static HTTPError tooLarge() { return HTTPError(Kind::tooLarge, 0, {}); }

    Kind kind() const { return kind_; }
    int status() const { return status_; }
    // The transport message (connectionFailed) or the reply body (httpError).
    const std::string& text() const { return text_; }
    // What a person reads: the session loop puts this into tool results and diagnostics.
    std::string description() const;

private:
    HTTPError(Kind k, int status, std::string text) : kind_(k), status_(status), text_(std::move(text)) {}
    Kind kind_;
    int status_;
    std::string text_;
};

// Either the reply body (2xx, possibly empty) or the error.
using HTTPResult = std::variant<std::string, HTTPError>;

class HTTPClient {
public:
    // The largest reply body the bridge takes in: far above any useful tool answer, and small
    // enough that a runaway reply cannot make the agent's helper process huge. A larger reply is
    // refused (tooLarge) having read no more than this.
    static constexpr std::size_t kMaxReplyBytes = 8u * 1024 * 1024;
    // The most bytes the status line and headers may take.
    static constexpr std::size_t kMaxHeadBytes = 64u * 1024;

    HTTPClient(std::string host, std::int64_t port, double timeoutSeconds);

    const std::string& host() const { return host_; }
    std::int64_t port() const { return port_; }
    double timeout() const { return timeout_; }

    // One exchange: method, a path beginning with "/" (sent exactly as given) and an optional JSON
    // body. Blocks until the reply has arrived or the time-out has passed.
    HTTPResult request(const std::string& method, const std::string& path,
                       const std::optional<std::string>& body) const;

private:
    std::string host_;
    std::int64_t port_;
    double timeout_;
};

}  // namespace vqmcp
