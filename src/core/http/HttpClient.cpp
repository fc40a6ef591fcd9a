#include "core/http/HttpClient.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "core/system/ThreadChecks.h"

namespace vq {
namespace {

void initCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

// Loopback services must never be reached through a proxy from the environment.
std::string noProxyList() {
    std::string list = "127.0.0.1,localhost,::1";
    for (const char* name : {"no_proxy", "NO_PROXY"}) {
        if (const char* v = std::getenv(name); v && *v) {
            list += ',';
            list += v;
        }
    }
    return list;
}

// Connections kept open between requests, so a burst of requests to one server does not pay a
// TCP (or TLS) handshake each. A kept connection holds one of the server's workers while idle (our
// servers and cpp-httplib stand-ins serve a connection on one worker until it closes), so: at most
// kKeptPerOrigin connections per server are kept at all, further concurrent requests use a
// connection of their own that closes with the request, and a kept connection idle for
// kIdleLifetime is closed by a reaper thread, not left until the next request happens to come.
// Each pooled curl handle holds at most one connection.
class ConnectionPool {
public:
    struct Lease {
        CURL* handle = nullptr;
        std::string origin;
        bool kept = false;  // counted against the origin's kept connections; back to the pool after
        curl_socket_t socket = CURL_SOCKET_BAD;  // of the handle's connection, once it has one
    };

    static ConnectionPool& instance() {
        // Never destroyed: the reaper thread may still run while static objects go away at exit.
        static ConnectionPool* pool = new ConnectionPool;
        return *pool;
    }

    Lease acquire(const std::string& origin) {
        Lease lease;
        lease.origin = origin;
        {
            std::lock_guard lock(mu_);
            std::size_t& active = active_[origin];
            if (active < HttpClient::kKeptPerOrigin) {
                ++active;
                lease.kept = true;
                // The most recently used handle first: its connection is the least likely to be stale.
                for (auto it = idle_.rbegin(); it != idle_.rend(); ++it) {
                    if (it->origin == origin) {
                        lease.handle = it->handle;
                        lease.socket = it->socket;
                        idle_.erase(std::next(it).base());
                        break;
                    }
                }
            }
        }
        if (!lease.handle) lease.handle = curl_easy_init();
        if (!lease.handle) {
            if (lease.kept) release(lease, false);
            throw HttpError(HttpError::Kind::Other, "Could not create an HTTP handle");
        }
        return lease;
    }

    // `reusable`: the exchange ended cleanly, so the connection (if still open) may carry the next one.
    void release(Lease& lease, bool reusable) {
        CURL* drop = nullptr;
        if (!lease.kept) {
            drop = lease.handle;
        } else {
            std::lock_guard lock(mu_);
            auto active = active_.find(lease.origin);
            if (active != active_.end() && --active->second == 0) active_.erase(active);
            if (reusable && lease.handle) {
                idle_.push_back({lease.handle, lease.socket, lease.origin, std::chrono::steady_clock::now()});
                if (!reaper_.joinable()) reaper_ = std::thread([this] { reap(); });
                wake_.notify_one();
            } else {
                drop = lease.handle;
            }
        }
        lease.handle = nullptr;
        if (drop) curl_easy_cleanup(drop);
    }

    // Closes every kept connection now (for tests and for callers about to fork or to wait on a server).
    void closeIdle() {
        std::deque<Idle> all;
        {
            std::lock_guard lock(mu_);
            all.swap(idle_);
        }
        for (auto& i : all) curl_easy_cleanup(i.handle);
    }

private:
    struct Idle {
        CURL* handle;
        curl_socket_t socket;
        std::string origin;
        std::chrono::steady_clock::time_point since;
    };

    ConnectionPool() = default;

    // Runs for the life of the process once a connection has been kept.
    void reap() {
        std::unique_lock lock(mu_);
        while (true) {
            if (idle_.empty()) {
                wake_.wait(lock);
                continue;
            }
            // idle_ is ordered by `since`: handles are appended when released and taken out anywhere.
            const auto due = idle_.front().since + HttpClient::kIdleLifetime;
            if (std::chrono::steady_clock::now() < due) {
                wake_.wait_until(lock, due);
                continue;
            }
            std::vector<CURL*> expired;
            const auto now = std::chrono::steady_clock::now();
            while (!idle_.empty() && idle_.front().since + HttpClient::kIdleLifetime <= now) {
                expired.push_back(idle_.front().handle);
                idle_.pop_front();
            }
            lock.unlock();
            for (CURL* h : expired) curl_easy_cleanup(h);
            lock.lock();
        }
    }

    std::mutex mu_;
    std::condition_variable wake_;
    std::deque<Idle> idle_;
    std::map<std::string, std::size_t> active_;  // kept leases out per origin
    std::thread reaper_;
};

// scheme://host:port of a URL: requests with the same origin can share a connection.
std::string originOf(const std::string& url) {
    const auto scheme = url.find("://");
    const auto start = scheme == std::string::npos ? 0 : scheme + 3;
    const auto end = url.find_first_of("/?#", start);
    std::string origin = url.substr(0, end == std::string::npos ? url.size() : end);
    for (char& c : origin) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return origin;
}

struct Easy {
    CURL* h = nullptr;
    curl_slist* headers = nullptr;
    std::optional<ConnectionPool::Lease> lease;
    bool reusable = false;

    // A handle of its own, closed with this object.
    Easy() : h(curl_easy_init()) {
        if (!h) throw HttpError(HttpError::Kind::Other, "Could not create an HTTP handle");
    }
    // A handle from the pool for `url`'s server.
    explicit Easy(const std::string& url) : lease(ConnectionPool::instance().acquire(originOf(url))) {
        h = lease->handle;
        const long idleSeconds =
            static_cast<long>(std::chrono::duration_cast<std::chrono::seconds>(HttpClient::kIdleLifetime).count());
        curl_easy_setopt(h, CURLOPT_MAXCONNECTS, 1L);
        // Never reuse a connection the reaper has not got round to closing yet.
        curl_easy_setopt(h, CURLOPT_MAXAGE_CONN, std::max(1L, idleSeconds));
        if (!lease->kept) curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
    }
    ~Easy() {
        if (lease) {
            // Drops every pointer into this call's stack (buffers, headers) but keeps the connection.
            curl_easy_reset(h);
            ConnectionPool::instance().release(*lease, reusable);
        } else {
            curl_easy_cleanup(h);
        }
        curl_slist_free_all(headers);
    }
    Easy(const Easy&) = delete;
    Easy& operator=(const Easy&) = delete;
    void addHeader(const std::string& line) {
        // A line break in a name or value (a token from a reply, say) would add header lines of its own.
        if (line.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
            throw HttpError(HttpError::Kind::Other, "Header contains a line break or NUL byte");
        curl_slist* n = curl_slist_append(headers, line.c_str());
        if (!n) throw HttpError(HttpError::Kind::Other, "Out of memory for HTTP headers");
        headers = n;
    }
};

struct Transfer {
    curl_socket_t* socket = nullptr;  // the kept connection's socket, when there is one
    HttpHeaders headers;
    std::stop_token stop;
    bool cancelled = false;
};

size_t onHeader(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::string_view line(data, size * count);
    if (line.rfind("HTTP/", 0) == 0) {
        t->headers.clear();  // a new response (after a redirect or a 100 Continue)
    } else if (line == "\r\n" || line == "\n") {
        // The headers are in; acknowledge them now. On a kept connection Linux delays that
        // acknowledgement, and a server that writes headers and body separately without
        // TCP_NODELAY (cpp-httplib's default) holds the body back until it comes: 40 ms a request.
        if (t->socket && *t->socket != CURL_SOCKET_BAD) {
            const int one = 1;
            ::setsockopt(*t->socket, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
        }
    } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
        t->headers.emplace_back(std::string(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1))));
    }
    return size * count;
}

int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* t = static_cast<Transfer*>(user);
    if (t->stop.stop_requested()) {
        t->cancelled = true;
        return 1;
    }
    return 0;
}

int onSocketCreated(void* user, curl_socket_t fd, curlsocktype) {
    *static_cast<curl_socket_t*>(user) = fd;
    return CURL_SOCKOPT_OK;
}

void setCommon(Easy& e, Transfer& t, std::chrono::milliseconds connectTimeout) {
    if (e.lease) {
        // Noted when curl opens a connection; a reused one keeps the socket noted when it was opened.
        t.socket = &e.lease->socket;
        curl_easy_setopt(e.h, CURLOPT_SOCKOPTFUNCTION, onSocketCreated);
        curl_easy_setopt(e.h, CURLOPT_SOCKOPTDATA, &e.lease->socket);
    }
    curl_easy_setopt(e.h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e.h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connectTimeout.count()));
    curl_easy_setopt(e.h, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(e.h, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(e.h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(e.h, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(e.h, CURLOPT_XFERINFODATA, &t);
    static const std::string noProxy = noProxyList();
    curl_easy_setopt(e.h, CURLOPT_NOPROXY, noProxy.c_str());
    // Our own servers do not speak "Expect: 100-continue"; waiting for it only adds delay.
    e.addHeader("Expect:");
}

[[noreturn]] void throwFor(CURLcode rc, const Transfer& t, const std::string& url, const char* errbuf) {
    using K = HttpError::Kind;
    const std::string detail = errbuf && *errbuf ? errbuf : curl_easy_strerror(rc);
    if (rc == CURLE_ABORTED_BY_CALLBACK && t.cancelled) throw HttpError(K::Cancelled, "Request cancelled: " + url);
    switch (rc) {
        case CURLE_COULDNT_CONNECT:
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
            throw HttpError(K::CouldNotConnect, "Could not connect to " + url + ": " + detail);
        case CURLE_OPERATION_TIMEDOUT:
            throw HttpError(K::TimedOut, "Request timed out: " + url + ": " + detail);
        default:
            throw HttpError(K::Other, "Request failed: " + url + ": " + detail);
    }
}

// The response body, held up to the caller's limit and not a byte beyond it.
struct BodySink {
    std::string* body = nullptr;
    std::size_t limit = 0;  // 0: none
    bool tooLarge = false;
};

size_t appendBody(char* data, size_t size, size_t count, void* user) {
    auto* sink = static_cast<BodySink*>(user);
    const size_t n = size * count;
    if (sink->limit && n > sink->limit - sink->body->size()) {
        sink->tooLarge = true;
        return CURL_WRITEFUNC_ERROR;
    }
    sink->body->append(data, n);
    return n;
}

bool isHttpsUrl(std::string_view url) { return url.size() >= 8 && equalsIgnoreCase(url.substr(0, 8), "https://"); }

// Refuses a plain-http address before curl sees it (with a clearer message than curl's) and
// keeps every redirect on https.
void restrictToHttps(CURL* h, const std::string& url) {
    if (!isHttpsUrl(url)) throw HttpError(HttpError::Kind::Other, "Only https addresses are allowed: " + url);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
}

[[noreturn]] void throwTooLarge(const std::string& url, std::uint64_t limit) {
    throw HttpError(HttpError::Kind::TooLarge,
                    "The reply from " + url + " is larger than " + std::to_string(limit) + " bytes, the most accepted");
}

}  // namespace

HttpRequest HttpRequest::json(std::string method, std::string url, std::string jsonBody) {
    HttpRequest r;
    r.method = std::move(method);
    r.url = std::move(url);
    r.body = std::move(jsonBody);
    r.headers.emplace_back("Content-Type", "application/json");
    return r;
}

std::optional<std::string> HttpResponse::header(std::string_view name) const {
    for (const auto& [n, v] : headers)
        if (equalsIgnoreCase(n, name)) return v;
    return std::nullopt;
}

HttpClient::HttpClient() { initCurlOnce(); }

HttpResponse HttpClient::send(const HttpRequest& request, std::stop_token stop) const {
    assertNotOnMainLoop();
    initCurlOnce();
    Easy e(request.url);
    Transfer t;
    t.stop = std::move(stop);
    HttpResponse response;
    char errbuf[CURL_ERROR_SIZE] = {0};
    setCommon(e, t, request.connectTimeout);
    curl_easy_setopt(e.h, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(e.h, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(e.h, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
    curl_easy_setopt(e.h, CURLOPT_FOLLOWLOCATION, request.followRedirects ? 1L : 0L);
    if (request.httpsOnly) restrictToHttps(e.h, request.url);
    BodySink sink{&response.body, request.maxBodyBytes};
    curl_easy_setopt(e.h, CURLOPT_WRITEFUNCTION, appendBody);
    curl_easy_setopt(e.h, CURLOPT_WRITEDATA, &sink);
    // A body announced larger than the limit is refused before any of it is read.
    if (request.maxBodyBytes)
        curl_easy_setopt(e.h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.maxBodyBytes));

    const std::string& m = request.method;
    const bool sendsBody = !request.body.empty() || m == "POST" || m == "PUT" || m == "PATCH";
    if (m == "HEAD") {
        curl_easy_setopt(e.h, CURLOPT_NOBODY, 1L);
    } else if (sendsBody) {
        curl_easy_setopt(e.h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
        curl_easy_setopt(e.h, CURLOPT_POSTFIELDS, request.body.data());
        if (m != "POST") curl_easy_setopt(e.h, CURLOPT_CUSTOMREQUEST, m.c_str());
    } else if (m != "GET") {
        curl_easy_setopt(e.h, CURLOPT_CUSTOMREQUEST, m.c_str());
    }
    bool hasContentType = false;
    for (const auto& [n, v] : request.headers) {
        hasContentType |= equalsIgnoreCase(n, "Content-Type");
        e.addHeader(n + ": " + v);
    }
    // Without this curl would label a body as a form post.
    if (sendsBody && !hasContentType) e.addHeader("Content-Type: application/octet-stream");
    curl_easy_setopt(e.h, CURLOPT_HTTPHEADER, e.headers);

    const CURLcode rc = curl_easy_perform(e.h);
    if (sink.tooLarge || rc == CURLE_FILESIZE_EXCEEDED) throwTooLarge(request.url, request.maxBodyBytes);
    if (rc != CURLE_OK) throwFor(rc, t, request.url, errbuf);
    long status = 0;
    curl_easy_getinfo(e.h, CURLINFO_RESPONSE_CODE, &status);
    response.status = static_cast<int>(status);
    response.headers = std::move(t.headers);
    e.reusable = true;
    return response;
}

void HttpClient::closeIdleConnections() { ConnectionPool::instance().closeIdle(); }

HttpResponse HttpClient::get(const std::string& url, const HttpHeaders& headers) const {
    assertNotOnMainLoop();
    HttpRequest r;
    r.url = url;
    r.headers = headers;
    return send(r);
}

HttpResponse HttpClient::postJson(const std::string& url, const std::string& jsonBody,
                                  const HttpHeaders& headers) const {
    assertNotOnMainLoop();
    HttpRequest r = HttpRequest::json("POST", url, jsonBody);
    r.headers.insert(r.headers.end(), headers.begin(), headers.end());
    return send(r);
}

std::filesystem::path HttpClient::partialPath(const std::filesystem::path& destination) {
    std::filesystem::path p = destination;
    p += ".part";
    return p;
}

namespace {

struct DownloadState {
    Transfer transfer;
    CURL* handle = nullptr;
    int fd = -1;
    std::uint64_t offset = 0;    // bytes already in the partial file when this attempt began
    std::uint64_t received = 0;  // bytes in the partial file now
    std::uint64_t total = 0;
    bool decided = false;  // whether this response's body goes to the file
    bool writing = false;
    bool restart = false;   // the server answered a range with something we cannot append to
    bool tooLarge = false;  // the file would grow past maxBytes
    std::uint64_t maxBytes = 0;
    int writeErrno = 0;
    std::string errorBody;
    const DownloadProgress* progress = nullptr;
};

std::optional<std::uint64_t> parseNumber(std::string_view s) {
    if (s.empty()) return std::nullopt;
    std::uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return v;
}

std::optional<std::string> headerOf(const HttpHeaders& h, std::string_view name) {
    for (const auto& [n, v] : h)
        if (equalsIgnoreCase(n, name)) return v;
    return std::nullopt;
}

// Decides at the first body byte of the final response where it goes.
void decide(DownloadState& s) {
    s.decided = true;
    long status = 0;
    curl_easy_getinfo(s.handle, CURLINFO_RESPONSE_CODE, &status);
    const auto& h = s.transfer.headers;
    if (status == 206) {
        // "bytes START-END/TOTAL": append only when it continues exactly where the file ends.
        const auto range = headerOf(h, "Content-Range").value_or("");
        const auto space = range.find(' '), dash = range.find('-'), slash = range.find('/');
        const auto start = space != std::string::npos && dash != std::string::npos
                               ? parseNumber(std::string_view(range).substr(space + 1, dash - space - 1))
                               : std::nullopt;
        if (!start || *start != s.offset) {
            s.restart = true;
            return;
        }
        if (slash != std::string::npos) s.total = parseNumber(std::string_view(range).substr(slash + 1)).value_or(0);
        s.writing = true;
    } else if (status == 200) {
        // The whole file from the start: drop what an earlier attempt left.
        if (::ftruncate(s.fd, 0) != 0) s.writeErrno = errno;
        s.received = 0;
        s.offset = 0;
        s.total = parseNumber(headerOf(h, "Content-Length").value_or("")).value_or(0);
        s.writing = true;
    }
    if (s.writing && s.maxBytes && s.total > s.maxBytes) s.tooLarge = true;
}

size_t onDownloadBody(char* data, size_t size, size_t count, void* user) {
    auto* s = static_cast<DownloadState*>(user);
    const size_t n = size * count;
    long status = 0;
    curl_easy_getinfo(s->handle, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 300 && status < 400) return n;  // body of a redirect being followed
    if (!s->decided) decide(*s);
    if (s->restart || s->writeErrno || s->tooLarge) return CURL_WRITEFUNC_ERROR;
    if (!s->writing) {
        if (s->errorBody.size() < 4096) s->errorBody.append(data, std::min(n, 4096 - s->errorBody.size()));
        return n;
    }
    if (s->maxBytes && (s->received > s->maxBytes || n > s->maxBytes - s->received)) {
        s->tooLarge = true;
        return CURL_WRITEFUNC_ERROR;
    }
    for (size_t done = 0; done < n;) {
        const ssize_t w = ::write(s->fd, data + done, n - done);
        if (w < 0) {
            if (errno == EINTR) continue;
            s->writeErrno = errno;
            return CURL_WRITEFUNC_ERROR;
        }
        done += static_cast<size_t>(w);
    }
    s->received += n;
    if (s->progress && *s->progress) (*s->progress)(s->received, s->total);
    return n;
}

}  // namespace

void HttpClient::download(const std::string& url, const std::filesystem::path& destination,
                          const DownloadOptions& options) const {
    assertNotOnMainLoop();
    initCurlOnce();
    const auto part = options.partialFile.empty() ? partialPath(destination) : options.partialFile;
    for (int attempt = 0; attempt < 2; ++attempt) {
        DownloadState s;
        s.transfer.stop = options.stop;
        s.progress = &options.progress;
        s.maxBytes = options.maxBytes;
        s.fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (s.fd < 0)
            throw HttpError(HttpError::Kind::Other, "Cannot write " + part.string() + ": " + std::strerror(errno));
        struct FdCloser {
            int& fd;
            ~FdCloser() {
                if (fd >= 0) ::close(fd);
            }
        } closer{s.fd};
        const off_t size = ::lseek(s.fd, 0, SEEK_END);
        s.offset = s.received = size > 0 ? static_cast<std::uint64_t>(size) : 0;

        Easy e;
        s.handle = e.h;
        char errbuf[CURL_ERROR_SIZE] = {0};
        setCommon(e, s.transfer, options.connectTimeout);
        curl_easy_setopt(e.h, CURLOPT_ERRORBUFFER, errbuf);
        curl_easy_setopt(e.h, CURLOPT_URL, url.c_str());
        curl_easy_setopt(e.h, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(e.h, CURLOPT_MAXREDIRS, 10L);
        curl_easy_setopt(e.h, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(e.h, CURLOPT_LOW_SPEED_TIME,
                         std::max(1L, static_cast<long>(options.stallTimeout.count() / 1000)));
        curl_easy_setopt(e.h, CURLOPT_WRITEFUNCTION, onDownloadBody);
        curl_easy_setopt(e.h, CURLOPT_WRITEDATA, &s);
        if (options.httpsOnly) restrictToHttps(e.h, url);
        for (const auto& [n, v] : options.headers) e.addHeader(n + ": " + v);
        if (s.offset > 0) e.addHeader("Range: bytes=" + std::to_string(s.offset) + "-");
        curl_easy_setopt(e.h, CURLOPT_HTTPHEADER, e.headers);

        const CURLcode rc = curl_easy_perform(e.h);
        long status = 0;
        curl_easy_getinfo(e.h, CURLINFO_RESPONSE_CODE, &status);
        if (s.restart || (status == 416 && s.offset > 0)) {
            // The partial file does not fit what the server has now: start over once.
            ::ftruncate(s.fd, 0);
            continue;
        }
        if (s.tooLarge) {
            // Nothing of it is worth resuming.
            ::ftruncate(s.fd, 0);
            throwTooLarge(url, s.maxBytes);
        }
        if (s.writeErrno)
            throw HttpError(HttpError::Kind::Other,
                            "Cannot write " + part.string() + ": " + std::strerror(s.writeErrno));
        if (rc != CURLE_OK) throwFor(rc, s.transfer, url, errbuf);
        if (!s.decided) decide(s);  // an empty body
        if (!s.writing)
            throw HttpError(HttpError::Kind::BadStatus,
                            "Download of " + url + " failed with HTTP status " + std::to_string(status),
                            static_cast<int>(status));
        if (s.total && s.received != s.total)
            throw HttpError(HttpError::Kind::Other, "Download of " + url + " ended early");
        if (::fsync(s.fd) != 0)
            throw HttpError(HttpError::Kind::Other, "Cannot write " + part.string() + ": " + std::strerror(errno));
        std::error_code ec;
        std::filesystem::rename(part, destination, ec);
        if (ec)
            throw HttpError(HttpError::Kind::Other,
                            "Cannot move download to " + destination.string() + ": " + ec.message());
        return;
    }
    throw HttpError(HttpError::Kind::Other, "Download of " + url + " could not be resumed");
}

}  // namespace vq
