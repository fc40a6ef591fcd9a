#pragma once
// HTTP over libcurl for every plain-C++ subsystem (cloud API, embedding server, vector database,
// model downloads). Blocking calls: run them on worker threads, never on the main thread (send, get,
// postJson and download stop the program when called in a main loop's work, ThreadChecks.h).
// Safe to use from any number of threads at once (one curl handle per call). Connections are kept
// open between calls and reused by later calls to the same server, from any thread and any
// HttpClient object; a kept connection idle for kIdleLifetime is closed.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vq {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
    std::string method = "GET";  // GET, POST, PUT, DELETE, PATCH, HEAD
    std::string url;
    HttpHeaders headers;
    std::string body;  // sent as is when not empty (or always for POST/PUT/PATCH)
    // Whole exchange limit; expiry throws HttpError with Kind::TimedOut.
    std::chrono::milliseconds timeout = std::chrono::seconds(30);
    std::chrono::milliseconds connectTimeout = std::chrono::seconds(10);
    bool followRedirects = false;
    // The most body bytes the response may carry (0: no limit). A larger one, announced or
    // arriving, ends the exchange with Kind::TooLarge having kept no more than this many.
    std::size_t maxBodyBytes = 0;
    // Only https, for the address and every redirect: plain http fails (Kind::Other) before or
    // instead of sending anything.
    bool httpsOnly = false;

    // A JSON body with its Content-Type.
    static HttpRequest json(std::string method, std::string url, std::string jsonBody);
};

struct HttpResponse {
    int status = 0;
    std::string body;
    HttpHeaders headers;  // of the final response, names as the server sent them
    // First header of that name, compared without letter case.
    std::optional<std::string> header(std::string_view name) const;
    bool ok() const { return status >= 200 && status < 300; }
};

// Transport failures only: any HTTP status, 4xx and 5xx included, is a response, not an error,
// because callers map statuses to their own errors.
class HttpError : public std::runtime_error {
public:
    enum class Kind {
        CouldNotConnect,  // refused, unreachable, name not resolved
        TimedOut,
        Cancelled,  // the stop token was triggered
        BadStatus,  // only from download(): a status other than 200/206
        TooLarge,   // the body is larger than the caller's limit
        Other,      // TLS, protocol, dropped connection, local file errors...
    };
    HttpError(Kind kind, const std::string& message, int status = 0)
        : std::runtime_error(message), kind_(kind), status_(status) {}
    Kind kind() const { return kind_; }
    int status() const { return status_; }  // for BadStatus

private:
    Kind kind_;
    int status_;
};

// Bytes received so far (including an earlier partial download) and the total when known (else 0).
using DownloadProgress = std::function<void(std::uint64_t received, std::uint64_t total)>;

struct DownloadOptions {
    HttpHeaders headers;
    DownloadProgress progress;  // called on the downloading thread
    std::stop_token stop;
    std::chrono::milliseconds connectTimeout = std::chrono::seconds(15);
    // A transfer slower than 1 byte/s for this long counts as a time-out; a large file must not
    // be limited by a total time.
    std::chrono::milliseconds stallTimeout = std::chrono::seconds(60);
    // The most bytes the file may have (0: no limit); a larger one, announced or arriving, fails
    // with Kind::TooLarge, and no more than this many are written.
    std::uint64_t maxBytes = 0;
    bool httpsOnly = false;  // as HttpRequest::httpsOnly
    // Where the bytes arrive until the file is whole (and where a later call resumes from);
    // empty: partialPath(destination).
    std::filesystem::path partialFile;
};

class HttpClient {
public:
    // How long a kept connection may sit idle before it is closed: short, because a server that
    // gives each open connection a worker of its own has that worker tied up meanwhile.
    static constexpr std::chrono::seconds kIdleLifetime{2};
    // Connections kept open per server (scheme, host and port); requests beyond this many at
    // once use a connection of their own that closes when they end, so kept connections never
    // take more than half of a small server's workers (cpp-httplib has eight at least).
    static constexpr std::size_t kKeptPerOrigin = 4;

    HttpClient();  // sets curl up once per process
    // Throws HttpError on transport failure (or a stop request); a header name or value holding a
    // line break or NUL byte is refused (Kind::Other) before anything is sent.
    HttpResponse send(const HttpRequest& request, std::stop_token stop = {}) const;

    HttpResponse get(const std::string& url, const HttpHeaders& headers = {}) const;
    HttpResponse postJson(const std::string& url, const std::string& jsonBody, const HttpHeaders& headers = {}) const;

    // Downloads to `destination`. Bytes arrive in `destination` + ".part" (or the options'
    // partialFile); a later call after a
    // failure resumes from that file's size with an HTTP Range request (starting over when the
    // server does not honour it). On success the partial file is renamed onto `destination`, so
    // a half-downloaded file never sits under the final name. Throws HttpError; the partial
    // file is kept for the next attempt (also on cancel).
    void download(const std::string& url, const std::filesystem::path& destination,
                  const DownloadOptions& options = {}) const;

    static std::filesystem::path partialPath(const std::filesystem::path& destination);

    // Closes every kept connection that is idle now (of all HttpClient objects). Any thread.
    static void closeIdleConnections();
};

}  // namespace vq
