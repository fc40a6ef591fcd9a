#include "net/HttpRequestAssembler.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <limits>
#include <new>

namespace vq::net {
namespace {

constexpr std::string_view kBlankLine = "\r\n\r\n";
// Room taken for a body ahead of its bytes: a body up to this size is received into a single
// allocation, and a connection that announces more and sends nothing holds no more than this.
constexpr std::size_t kRoomAhead = 4u * 1024 * 1024;

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// Calls fn(line) for every CRLF-separated line of the block.
template <class F>
void forEachLine(std::string_view block, F&& fn) {
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = block.find("\r\n", start);
        fn(block.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) return;
        start = end + 2;
    }
}

std::optional<long long> decimal(std::string_view text) {
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (!text.empty() && text.front() == '-') return std::nullopt;
    }
    if (text.empty()) return std::nullopt;
    long long value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

bool isControl(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }

// A header name or method: letters, digits and the few marks a token may hold.
bool isToken(std::string_view s) {
    static constexpr std::string_view marks = "!#$%&'*+-.^_`|~";
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               marks.find(c) != std::string_view::npos;
    });
}

// Plain digits as a length; a value beyond 64 bits saturates (it is over any cap anyway).
std::optional<unsigned long long> plainDigits(std::string_view text) {
    if (text.empty()) return std::nullopt;
    unsigned long long value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const unsigned digit = static_cast<unsigned>(c - '0');
        value = value > (ULLONG_MAX - digit) / 10 ? ULLONG_MAX : value * 10 + digit;
    }
    return value;
}

// The strict reading of a head whose request line is split (HttpLimits::strictFraming): the first
// broken rule, or none; `length` is the announced body length, if any.
std::optional<FramingError> strictHeadError(std::string_view head, const HttpRequest& request,
                                            std::optional<unsigned long long>& length) {
    const std::size_t lineEnd = head.find("\r\n");
    const std::string_view requestLine = head.substr(0, lineEnd);
    if (std::any_of(requestLine.begin(), requestLine.end(), isControl) || !isToken(request.method) ||
        request.target.empty())
        return FramingError::invalidRequestLine;
    if (request.version && *request.version != "HTTP/1.1" && *request.version != "HTTP/1.0")
        return FramingError::unsupportedVersion;
    if (lineEnd == std::string_view::npos) return std::nullopt;
    std::optional<FramingError> error;
    bool transferEncoding = false, coded = false;
    int hosts = 0;
    forEachLine(head.substr(lineEnd + 2), [&](std::string_view line) {
        if (error) return;
        // A folded line starts with a space or tab, so it has no token before a colon either.
        const std::size_t colon = line.find(':');
        const std::string_view name = line.substr(0, colon);
        if (colon == std::string_view::npos || !isToken(name)) {
            error = FramingError::invalidHeader;
            return;
        }
        const std::string_view raw = line.substr(colon + 1);
        if (std::any_of(raw.begin(), raw.end(), [](char c) { return isControl(c) && c != '\t'; })) {
            error = FramingError::invalidHeader;
            return;
        }
        const std::string_view value = trimmed(raw);
        if (equalsIgnoringCase(name, "content-length")) {
            const auto n = plainDigits(value);
            if (!n || (length && *length != *n)) error = FramingError::invalidContentLength;
            length = n;
        } else if (equalsIgnoringCase(name, "transfer-encoding")) {
            transferEncoding = true;
            coded = coded || !equalsIgnoringCase(value, "identity");
        } else if (equalsIgnoringCase(name, "host") && ++hosts > 1) {
            error = FramingError::invalidHeader;
        }
    });
    if (error) return error;
    // Which of the two ends the body is exactly what two readers can disagree on.
    if (transferEncoding && length) return FramingError::ambiguousLength;
    if (coded) return FramingError::lengthRequired;
    return std::nullopt;
}

}  // namespace

FramingRefusal framingRefusal(FramingError error) {
    switch (error) {
        case FramingError::headerTooLarge:
            return {431, "Request headers too large"};
        case FramingError::bodyTooLarge:
            return {413, "Request body too large"};
        case FramingError::invalidUtf8:
            return {400, "Invalid request"};
        case FramingError::emptyRequest:
            return {400, "Empty request"};
        case FramingError::invalidRequestLine:
            return {400, "Invalid request line"};
        case FramingError::invalidHeader:
            return {400, "Invalid header line"};
        case FramingError::invalidContentLength:
            return {400, "Invalid or conflicting Content-Length"};
        case FramingError::ambiguousLength:
            return {400, "Content-Length and Transfer-Encoding together"};
        case FramingError::lengthRequired:
            return {411, "A Content-Length is required"};
        case FramingError::unsupportedVersion:
            return {400, "Unsupported HTTP version"};
        case FramingError::outOfMemory:
            return {503, "Server out of memory"};
    }
    return {400, "Invalid request"};
}

const std::string* HttpRequest::header(std::string_view name) const {
    for (const auto& h : headers)
        if (equalsIgnoringCase(h.name, name)) return &h.value;
    return nullptr;
}

std::optional<long long> contentLengthOf(std::string_view headerBlock) {
    std::optional<long long> found;
    forEachLine(headerBlock, [&](std::string_view line) {
        if (found) return;
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) return;
        const std::string_view name = trimmed(line.substr(0, colon));
        const std::string_view value = trimmed(line.substr(colon + 1));
        if (name.empty() || value.empty() || !equalsIgnoringCase(name, "content-length")) return;
        found = decimal(value);
    });
    return found;
}

HttpRequestAssembler::State HttpRequestAssembler::feed(std::string_view bytes) {
    if (state_ != State::needMore) return state_;
    try {
        return append(bytes);
    } catch (const std::bad_alloc&) {
        return fail(FramingError::outOfMemory);
    }
}

HttpRequestAssembler::State HttpRequestAssembler::append(std::string_view bytes) {
    if (headerEnd_ == std::string::npos) {
        buffer_.append(bytes);
        const std::size_t at = buffer_.find(kBlankLine, scanFrom_);
        if (at == std::string::npos) {
            // A blank line that starts within the cap ends within cap + 4 bytes.
            if (buffer_.size() >= limits_.maxHeaderBytes + kBlankLine.size()) return fail(FramingError::headerTooLarge);
            scanFrom_ = buffer_.size() >= 3 ? buffer_.size() - 3 : 0;
            return state_;
        }
        if (at > limits_.maxHeaderBytes) return fail(FramingError::headerTooLarge);
        headerEnd_ = at;
        return headIsIn();
    }
    // The body (its length is known and above zero here); what follows it is the next request.
    const std::size_t whole = headerEnd_ + kBlankLine.size() + static_cast<std::size_t>(*contentLength_);
    const std::size_t take = std::min(bytes.size(), whole - buffer_.size());
    makeRoom(take);
    buffer_.append(bytes.substr(0, take));
    if (buffer_.size() < whole) return state_;
    return finish(bytes.substr(take));
}

HttpRequestAssembler::State HttpRequestAssembler::headIsIn() {
    const std::string_view head = std::string_view(buffer_).substr(0, headerEnd_);
    parseHead(head);
    if (limits_.strictFraming) {
        // Nothing of a request that breaks a rule is waited for.
        if (headError_) return fail(*headError_);
        std::optional<unsigned long long> length;
        if (const auto error = strictHeadError(head, request_, length)) return fail(*error);
        if (length) contentLength_ = static_cast<long long>(std::min<unsigned long long>(*length, LLONG_MAX));
    } else {
        contentLength_ = contentLengthOf(head);
    }
    if (contentLength_ && *contentLength_ > 0 &&
        static_cast<unsigned long long>(*contentLength_) > limits_.maxBodyBytes)
        return fail(FramingError::bodyTooLarge);
    if (contentLength_ && *contentLength_ > 0) {
        const std::size_t whole = headerEnd_ + kBlankLine.size() + static_cast<std::size_t>(*contentLength_);
        if (buffer_.size() < whole) {
            // Room for the body a few megabytes ahead of what has come, never all that was announced:
            // a length announced and never sent must not cost its size.
            growTo(std::min(whole, buffer_.size() + kRoomAhead));
            return state_;
        }
    }
    return finish();
}

void HttpRequestAssembler::makeRoom(std::size_t more) {
    const std::size_t want = buffer_.size() + more;
    if (want <= buffer_.capacity()) return;
    // Doubling keeps the copies of a large body to a few; the announced length bounds the room.
    const std::size_t whole = headerEnd_ + kBlankLine.size() + static_cast<std::size_t>(*contentLength_);
    growTo(std::min(whole, std::max(want, 2 * buffer_.capacity())));
}

void HttpRequestAssembler::growTo(std::size_t capacity) {
    if (capacity <= buffer_.capacity()) return;
    // A fresh string's first reservation is what is asked; reserve() on one that holds room already
    // may round up to twice its room, past the announced length.
    std::string grown;
    grown.reserve(capacity);
    grown.append(buffer_);
    buffer_.swap(grown);
}

void HttpRequestAssembler::parseHead(std::string_view head) {
    request_ = HttpRequest{};
    headParsed_ = true;
    if (head.empty()) {
        headError_ = FramingError::emptyRequest;
        return;
    }
    const std::size_t lineEnd = head.find("\r\n");
    const std::string_view requestLine = head.substr(0, lineEnd);
    // The pieces are split at every single space: "GET  /x" has an empty second piece.
    const std::size_t firstSpace = requestLine.find(' ');
    if (firstSpace == std::string_view::npos) {
        headError_ = FramingError::invalidRequestLine;
        return;
    }
    const std::size_t secondSpace = requestLine.find(' ', firstSpace + 1);
    request_.method = std::string(requestLine.substr(0, firstSpace));
    request_.target = std::string(requestLine.substr(
        firstSpace + 1, secondSpace == std::string_view::npos ? std::string_view::npos : secondSpace - firstSpace - 1));
    if (secondSpace != std::string_view::npos) request_.version = std::string(requestLine.substr(secondSpace + 1));
    if (lineEnd != std::string_view::npos) {
        forEachLine(head.substr(lineEnd + 2), [&](std::string_view line) {
            const std::size_t colon = line.find(':');
            if (colon == std::string_view::npos) {
                ++request_.linesWithoutColon;
                return;
            }
            const std::string_view name = trimmed(line.substr(0, colon));
            if (name.empty()) return;
            request_.headers.push_back({std::string(name), std::string(trimmed(line.substr(colon + 1)))});
        });
    }
}

std::size_t HttpRequestAssembler::bodyBytesReceived() const {
    if (headerEnd_ == std::string::npos || state_ != State::needMore) return 0;
    return buffer_.size() - (headerEnd_ + kBlankLine.size());
}

std::string_view HttpRequestAssembler::bodySoFar() const {
    const std::size_t received = bodyBytesReceived();
    return received ? std::string_view(buffer_).substr(headerEnd_ + kBlankLine.size(), received) : std::string_view();
}

HttpRequestAssembler::State HttpRequestAssembler::finish(std::string_view beyondBody) {
    const std::string_view all(buffer_);
    const std::string_view head = all.substr(0, headerEnd_);
    const std::size_t bodyStart = headerEnd_ + kBlankLine.size();
    std::size_t bodyLength = all.size() - bodyStart;
    if (contentLength_ && *contentLength_ >= 0)
        bodyLength = static_cast<std::size_t>(*contentLength_);
    else if (limits_.emptyBodyWithoutLength)
        bodyLength = 0;
    const std::string_view body = all.substr(bodyStart, bodyLength);
    if (limits_.requireUtf8 && (!isValidUtf8(head) || !isValidUtf8(body))) return fail(FramingError::invalidUtf8);
    if (headError_) return fail(*headError_);

    request_.byteCount = bodyStart + bodyLength;
    leftover_.assign(all.substr(bodyStart + bodyLength));
    leftover_.append(beyondBody);
    // The buffer becomes the body: the head is moved out of the way in place rather than the
    // body copied into a fresh allocation.
    buffer_.resize(bodyStart + bodyLength);
    buffer_.erase(0, bodyStart);
    request_.body = std::exchange(buffer_, std::string());
    state_ = State::complete;
    return state_;
}

HttpRequestAssembler::State HttpRequestAssembler::fail(FramingError e) {
    error_ = e;
    state_ = State::failed;
    std::string().swap(buffer_);
    std::string().swap(leftover_);
    return state_;
}

std::string HttpRequestAssembler::takeLeftover() { return std::exchange(leftover_, {}); }

void HttpRequestAssembler::reset() {
    const HttpLimits limits = limits_;
    *this = HttpRequestAssembler(limits);
}

}  // namespace vq::net
