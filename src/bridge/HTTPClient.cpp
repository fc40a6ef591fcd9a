#include "bridge/HTTPClient.h"

#include "bridge/Utf8.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <string_view>
#include <variant>

namespace vqmcp {

std::string HTTPError::description() const {
    switch (kind_) {
        case Kind::connectionFailed:
            return "Connection failed: " + text_ + ". Is Velquarion app running?";
        case Kind::httpError:
            return "HTTP error " + std::to_string(status_) + ": " + text_;
        case Kind::invalidURL:
            return "Invalid URL";
        case Kind::invalidResponse:
            return "Invalid response from server";
        case Kind::timeout:
            return "Request timed out";
        case Kind::noData:
            return "No data received";
        case Kind::tooLarge:
            return "The reply is larger than " + std::to_string(HTTPClient::kMaxReplyBytes / (1024 * 1024)) +
                   " MB, the most the bridge forwards; ask for less (a narrower query, a smaller range)";
    }
    return "Unknown error";
}

HTTPClient::HTTPClient(std::string host, std::int64_t port, double timeoutSeconds)
    : host_(std::move(host)), port_(port), timeout_(timeoutSeconds) {}

namespace {

using Clock = std::chrono::steady_clock;

bool isUnreserved(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

bool isSubDelim(char c) { return c != '\0' && std::strchr("!$&'()*+,;=", c) != nullptr; }

bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Characters allowed in a URL component besides unreserved ones, with %HH escapes checked.
bool validComponent(std::string_view s, std::string_view extra) {
    for (std::size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        if (c == '%') {
            if (i + 2 >= s.size() || !isHex(s[i + 1]) || !isHex(s[i + 2])) return false;
            i += 2;
            continue;
        }
        if (isUnreserved(c) || isSubDelim(c)) continue;
        if (extra.find(c) != std::string_view::npos) continue;
        return false;
    }
    return true;
}

// The name to resolve, or nothing when the host cannot stand in an http URL (an http URL with an
// empty host is invalid).
std::optional<std::string> hostForLookup(const std::string& host) {
    if (host.empty()) return std::nullopt;
    if (host.front() == '[') {
        if (host.size() < 3 || host.back() != ']') return std::nullopt;
        std::string inner = host.substr(1, host.size() - 2);
        in6_addr a{};
        if (inet_pton(AF_INET6, inner.c_str(), &a) != 1) return std::nullopt;
        return inner;
    }
    if (!validComponent(host, "")) return std::nullopt;
    return host;
}

bool validPath(const std::string& path) {
    if (path.empty() || path.front() != '/') return false;
    return validComponent(path, ":@/?");
}

class Socket {
public:
    explicit Socket(int fd) : fd_(fd) {}
    ~Socket() {
        if (fd_ >= 0) ::close(fd_);
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

// Milliseconds left until the deadline, or -1 once it has passed.
int remainingMs(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return -1;
    return left > 1000000 ? 1000000 : static_cast<int>(left);
}

enum class Wait { ready, timedOut, failed };

Wait waitFor(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        int ms = remainingMs(deadline);
        if (ms < 0) return Wait::timedOut;
        pollfd p{fd, events, 0};
        int r = ::poll(&p, 1, ms);
        if (r > 0) return Wait::ready;
        if (r == 0) continue;  // re-check the deadline
        if (errno == EINTR) continue;
        return Wait::failed;
    }
}

std::string errnoText(int err) { return std::strerror(err); }

struct Reply {
    int status = 0;
    std::string body;
};

// Case-insensitive header name comparison.
bool sameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

std::string_view trimOws(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

struct Head {
    int status = 0;
    std::optional<std::uint64_t> contentLength;
    bool chunked = false;
};

// Parses the status line and the headers we use. Returns nothing when this is not an HTTP reply.
std::optional<Head> parseHead(std::string_view head) {
    std::size_t eol = head.find("\r\n");
    std::string_view statusLine = head.substr(0, eol);
    if (statusLine.size() < 12 || statusLine.substr(0, 5) != "HTTP/") return std::nullopt;
    std::size_t sp = statusLine.find(' ');
    if (sp == std::string_view::npos || sp + 4 > statusLine.size()) return std::nullopt;
    std::string_view code = statusLine.substr(sp + 1, 3);
    for (char c : code) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    if (sp + 4 < statusLine.size() && statusLine[sp + 4] != ' ') return std::nullopt;
    Head h;
    h.status = (code[0] - '0') * 100 + (code[1] - '0') * 10 + (code[2] - '0');
    std::string_view rest = eol == std::string_view::npos ? std::string_view{} : head.substr(eol + 2);
    while (!rest.empty()) {
        std::size_t e = rest.find("\r\n");
        std::string_view line = rest.substr(0, e);
        rest = e == std::string_view::npos ? std::string_view{} : rest.substr(e + 2);
        std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        std::string_view name = trimOws(line.substr(0, colon));
        std::string_view value = trimOws(line.substr(colon + 1));
        if (sameName(name, "content-length")) {
            std::uint64_t n = 0;
            bool ok = !value.empty();
            for (char c : value) {
                if (c < '0' || c > '9' || n > (UINT64_MAX - 9) / 10) {
                    ok = false;
                    break;
                }
                n = n * 10 + static_cast<std::uint64_t>(c - '0');
            }
            if (!ok) return std::nullopt;
            h.contentLength = n;
        } else if (sameName(name, "transfer-encoding")) {
            std::string_view v = value;
            std::size_t comma = v.rfind(',');
            std::string_view last = trimOws(comma == std::string_view::npos ? v : v.substr(comma + 1));
            h.chunked = sameName(last, "chunked");
        }
    }
    return h;
}

// A chunked body decoded as it arrives: data goes straight to the body, and only an unfinished
// size or trailer line waits in the input, so the reply is held once and never re-read.
class ChunkedDecoder {
public:
    enum class Step { needMore, complete, invalid, tooLarge };

    // Consumes what it can of `in` (erasing it), appending chunk data to `out`, which may not grow
    // past `limit`.
    Step feed(std::string& in, std::string& out, std::size_t limit) {
        std::size_t pos = 0;
        Step step = Step::needMore;
        while (step == Step::needMore && pos < in.size()) {
            if (state_ == State::data) {
                const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(left_, in.size() - pos));
                out.append(in, pos, take);
                pos += take;
                left_ -= take;
                if (left_ == 0) state_ = State::dataEnd;
                continue;
            }
            const std::size_t eol = in.find("\r\n", pos);
            if (eol == std::string::npos) {
                // A size or trailer line is short; one that goes on is no HTTP.
                if (in.size() - pos > kMaxLineBytes) step = Step::invalid;
                break;
            }
            const std::string_view line(in.data() + pos, eol - pos);
            pos = eol + 2;
            step = onLine(line, out.size(), limit);
        }
        in.erase(0, pos);
        return step;
    }

private:
    static constexpr std::size_t kMaxLineBytes = 4096;
    static constexpr std::size_t kMaxTrailerBytes = 64 * 1024;
    enum class State { size, data, dataEnd, trailer };

    Step onLine(std::string_view line, std::size_t have, std::size_t limit) {
        switch (state_) {
            case State::size: {
                std::string_view size = trimOws(line.substr(0, line.find(';')));
                if (size.empty() || size.size() > 15) return Step::invalid;
                std::uint64_t n = 0;
                for (char c : size) {
                    if (!isHex(c)) return Step::invalid;
                    n = n * 16 + static_cast<std::uint64_t>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
                }
                if (n > limit - have) return Step::tooLarge;
                left_ = n;
                state_ = n == 0 ? State::trailer : State::data;
                return Step::needMore;
            }
            case State::dataEnd:
                if (!line.empty()) return Step::invalid;
                state_ = State::size;
                return Step::needMore;
            case State::trailer:
                // The trailer section ends with an empty line; its fields are not used.
                if (line.empty()) return Step::complete;
                trailerBytes_ += line.size() + 2;
                return trailerBytes_ > kMaxTrailerBytes ? Step::invalid : Step::needMore;
            case State::data:
                break;
        }
        return Step::invalid;
    }

    State state_ = State::size;
    std::uint64_t left_ = 0;
    std::size_t trailerBytes_ = 0;
};

// Connects to the first address of the name that accepts (localhost may be ::1 as well as
// 127.0.0.1); the socket is non-blocking. The error is the one the caller reports.
std::variant<int, HTTPError> connectAny(addrinfo* addrs, const std::string& couldNotConnect,
                                        Clock::time_point deadline) {
    int fd = -1;
    int lastErr = ECONNREFUSED;
    bool timedOut = false;
    for (addrinfo* a = addrs; a && fd < 0 && !timedOut; a = a->ai_next) {
        int s = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
        if (s < 0) {
            lastErr = errno;
            continue;
        }
        int r = ::connect(s, a->ai_addr, a->ai_addrlen);
        if (r != 0 && errno == EINPROGRESS) {
            Wait w = waitFor(s, POLLOUT, deadline);
            if (w == Wait::timedOut) {
                timedOut = true;
                ::close(s);
                break;
            }
            int soErr = 0;
            socklen_t len = sizeof soErr;
            if (w == Wait::failed) {
                soErr = errno;
            } else if (::getsockopt(s, SOL_SOCKET, SO_ERROR, &soErr, &len) != 0) {
                soErr = errno;
            }
            r = soErr == 0 ? 0 : -1;
            errno = soErr;
        }
        if (r == 0) {
            fd = s;
        } else {
            lastErr = errno;
            ::close(s);
        }
    }
    if (timedOut) return HTTPError::timeout();
    if (fd < 0) return HTTPError::connectionFailed(couldNotConnect + " (" + errnoText(lastErr) + ")");
    return fd;
}

// Sends the whole request; none when it went out or the server stopped taking it (it may already
// have answered, and that answer still counts), the time-out otherwise.
std::optional<HTTPError> sendRequest(int fd, const std::string& req, Clock::time_point deadline) {
    std::size_t sent = 0;
    while (sent < req.size()) {
        ssize_t n = ::send(fd, req.data() + sent, req.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            Wait w = waitFor(fd, POLLOUT, deadline);
            if (w == Wait::timedOut) return HTTPError::timeout();
            if (w == Wait::ready) continue;
        }
        // The server may already have answered and closed (for example a reply to a request it
        // refuses); a reply that arrived still counts, so fall through to reading.
        break;
    }

    return std::nullopt;
}

// Reads one reply: its head, then a body delimited by Content-Length, chunks or the end of the
// connection, never more than kMaxReplyBytes of it.
HTTPResult readReply(int fd, Clock::time_point deadline) {
    constexpr std::size_t kMaxReplyBytes = HTTPClient::kMaxReplyBytes;
    constexpr std::size_t kMaxHeadBytes = HTTPClient::kMaxHeadBytes;
    // `pending` holds received bytes not yet taken: the head while it arrives, then at most one
    // receive's worth (or an unfinished chunk line). The body never grows past kMaxReplyBytes: a
    // larger reply is refused as soon as that is known, and nothing more is read.
    std::string pending;
    std::string replyBody;
    std::optional<Head> head;
    ChunkedDecoder chunked;
    char buf[16384];
    for (;;) {
        if (!head) {
            const std::size_t end = pending.find("\r\n\r\n");
            if (end == std::string::npos) {
                if (pending.size() >= 5 && pending.compare(0, 5, "HTTP/") != 0) return HTTPError::invalidResponse();
                if (pending.size() > kMaxHeadBytes) return HTTPError::invalidResponse();
            } else {
                head = parseHead(std::string_view(pending).substr(0, end));
                if (!head) return HTTPError::invalidResponse();
                pending.erase(0, end + 4);
                // Interim replies (100 Continue and the like) precede the real one.
                if (head->status >= 100 && head->status < 200 && head->status != 101) {
                    head.reset();
                    continue;
                }
                if (head->status == 204 || head->status == 304) break;
                if (!head->chunked && head->contentLength && *head->contentLength > kMaxReplyBytes)
                    return HTTPError::tooLarge();
            }
        }
        if (head) {
            if (head->chunked) {
                const auto step = chunked.feed(pending, replyBody, kMaxReplyBytes);
                if (step == ChunkedDecoder::Step::invalid) return HTTPError::invalidResponse();
                if (step == ChunkedDecoder::Step::tooLarge) return HTTPError::tooLarge();
                if (step == ChunkedDecoder::Step::complete) break;
            } else {
                const std::uint64_t wanted = head->contentLength.value_or(kMaxReplyBytes + 1);
                const std::size_t take =
                    static_cast<std::size_t>(std::min<std::uint64_t>(pending.size(), wanted - replyBody.size()));
                replyBody.append(pending, 0, take);
                pending.clear();
                if (head->contentLength && replyBody.size() == *head->contentLength) break;
                if (replyBody.size() > kMaxReplyBytes) return HTTPError::tooLarge();
            }
        }
        Wait w = waitFor(fd, POLLIN, deadline);
        if (w == Wait::timedOut) return HTTPError::timeout();
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n > 0) {
            pending.append(buf, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        if (n < 0) {
            if (pending.empty() && !head)
                return HTTPError::connectionFailed("The connection was lost (" + errnoText(errno) + ")");
            return HTTPError::connectionFailed("The connection was lost during the reply (" + errnoText(errno) + ")");
        }
        // End of stream.
        if (!head) return HTTPError::invalidResponse();  // no reply, or not a complete HTTP head
        if (head->chunked || head->contentLength) {
            return HTTPError::connectionFailed("The connection was lost before the whole reply arrived");
        }
        break;  // the body is delimited by the end of the connection
    }

    if (head->status >= 200 && head->status <= 299) return replyBody;
    return HTTPError::httpError(head->status, isValidUtf8(replyBody) ? replyBody : std::string());
}

}  // namespace

HTTPResult HTTPClient::request(const std::string& method, const std::string& path,
                               const std::optional<std::string>& body) const {
    const auto start = Clock::now();
    const auto deadline =
        start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(timeout_ > 0 ? timeout_ : 0));

    // The URL "http://" host ":" port path must be well-formed before anything touches the network.
    std::optional<std::string> lookupName = hostForLookup(host_);
    if (!lookupName || port_ < 0 || !validPath(path) || method.empty()) return HTTPError::invalidURL();

    const std::string authority = host_ + ":" + std::to_string(port_);
    const std::string couldNotConnect = "Could not connect to the server at " + authority;
    if (port_ < 1 || port_ > 65535) {
        return HTTPError::connectionFailed(couldNotConnect + " (the port is outside 1 to 65535)");
    }

    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* addrs = nullptr;
    const std::string portText = std::to_string(port_);
    int gai = ::getaddrinfo(lookupName->c_str(), portText.c_str(), &hints, &addrs);
    if (gai != 0) {
        return HTTPError::connectionFailed(couldNotConnect + " (" + ::gai_strerror(gai) + ")");
    }

    auto connected = connectAny(addrs, couldNotConnect, deadline);
    ::freeaddrinfo(addrs);
    if (auto* error = std::get_if<HTTPError>(&connected)) return std::move(*error);
    const int fd = std::get<int>(connected);
    Socket sock(fd);

    std::string req = method + " " + path + " HTTP/1.1\r\nHost: " + authority +
                      "\r\nContent-Type: application/json\r\nAccept: application/json\r\n";
    if (body) req += "Content-Length: " + std::to_string(body->size()) + "\r\n";
    req += "Connection: close\r\n\r\n";
    if (body) req += *body;

    if (auto error = sendRequest(fd, req, deadline)) return std::move(*error);
    return readReply(fd, deadline);
}

}  // namespace vqmcp
