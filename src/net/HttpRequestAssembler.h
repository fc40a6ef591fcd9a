#pragma once
// Byte-exact framing of one HTTP/1.1 request: the header end and Content-Length are found in the
// raw bytes, the head and body are checked as UTF-8 once the request is whole, and the header
// block and body are capped. Feed it bytes as they arrive; it tells when a request is whole.
//
// Memory follows the bytes that arrive, not the length announced: room for the body is taken a few
// megabytes ahead and grows geometrically up to the announced length, so an idle connection that
// announces a large body costs little, and a body that arrives whole is copied at most a few times
// on its way (never once it fits the first room). A failed allocation fails the request
// (outOfMemory), never the caller.
//
// Plain value type without threads: one instance per connection, used by one thread at a time.
// A keep-alive server reuses it with takeLeftover() and reset(); a one-request server drops it.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/Utf8.h"

namespace vq::net {

struct HttpLimits {
    std::size_t maxHeaderBytes = 64 * 1024;       // request line and headers, up to the blank line
    std::size_t maxBodyBytes = 32 * 1024 * 1024;  // the Content-Length a request may announce
    // A server that hands the body on as bytes (its handler judges them) may skip the check.
    bool requireUtf8 = true;
    // Without Content-Length the body is empty and what follows is the next request (keep-alive);
    // otherwise the body is whatever came along (one request per connection).
    bool emptyBodyWithoutLength = false;
    // The rules of a listener on a socket, where no two readers of the same bytes may disagree on
    // where a request ends or what it says: the version is HTTP/1.0 or HTTP/1.1; every header line
    // is a name, a colon and a value without control characters (no folded lines); Content-Length
    // is plain digits, repeated only unchanged, and never beside a Transfer-Encoding; one Host.
    // A broken rule fails the request as soon as its blank line is in. Off: the lenient reading,
    // where the first usable Content-Length wins and every other header is left alone.
    bool strictFraming = false;
};

struct HttpHeader {
    std::string name;
    std::string value;  // spaces and tabs trimmed from both ends
};

struct HttpRequest {
    std::string method;                  // exactly as sent, case kept
    std::string target;                  // exactly as sent, query text included
    std::optional<std::string> version;  // what follows the second space; none without one
    std::vector<HttpHeader> headers;
    std::size_t linesWithoutColon = 0;  // header lines skipped for having no colon
    std::optional<std::string> body;    // the bytes after the blank line (at most Content-Length)
    std::size_t byteCount = 0;          // bytes of the whole request as framed

    // The first header with this name, compared without regard to ASCII case.
    const std::string* header(std::string_view name) const;
};

enum class FramingError {
    headerTooLarge,      // no blank line within the header cap
    bodyTooLarge,        // Content-Length above the body cap
    invalidUtf8,         // head or body is not valid UTF-8
    emptyRequest,        // nothing before the blank line at all
    invalidRequestLine,  // fewer than two space-separated pieces in the request line
    // Only with strictFraming:
    invalidHeader,         // a folded line, a line without name and colon, a control character, a second Host
    invalidContentLength,  // a Content-Length that is not plain digits, or two that differ
    ambiguousLength,       // Content-Length and Transfer-Encoding together
    lengthRequired,        // a Transfer-Encoding (other than identity) without a Content-Length
    unsupportedVersion,    // a version other than HTTP/1.0 and HTTP/1.1
    // No memory for the request's bytes: the request is refused, the process goes on.
    outOfMemory,
};

// The status and message a server refuses a request with, for each framing failure. A server with
// texts or statuses of its own for some of them keeps those.
struct FramingRefusal {
    int status;
    std::string_view message;
};
FramingRefusal framingRefusal(FramingError error);

class HttpRequestAssembler {
public:
    enum class State { needMore, complete, failed };

    explicit HttpRequestAssembler(HttpLimits limits = {}) : limits_(limits) {}

    // Adds bytes; answers complete once the head and the announced body are in, failed when the
    // request can never be served. After complete or failed further bytes are not looked at.
    State feed(std::string_view bytes);

    State state() const { return state_; }
    // True once the blank line is in (also when the body then failed the cap): request() then
    // holds the method, target, version and headers, so a server can judge them before the body.
    bool headComplete() const { return headParsed_; }
    // Bytes of the body received so far (after the blank line), while the body is awaited; and
    // those bytes (valid until the next call that changes the assembler).
    std::size_t bodyBytesReceived() const;
    std::string_view bodySoFar() const;
    const HttpRequest& request() const { return request_; }
    HttpRequest& request() { return request_; }
    FramingError error() const { return error_; }
    std::size_t bufferedBytes() const { return buffer_.size(); }
    // The memory the request's bytes hold now, the room taken ahead included.
    std::size_t heldBytes() const { return buffer_.capacity(); }
    // The body length the head announced (once it is in); none without a usable Content-Length.
    std::optional<long long> announcedLength() const { return contentLength_; }

    // Bytes received after the complete request (a pipelined next request); empties them.
    std::string takeLeftover();
    void reset();

private:
    State append(std::string_view bytes);
    State headIsIn();
    void makeRoom(std::size_t more);
    void growTo(std::size_t capacity);
    State finish(std::string_view beyondBody = {});
    State fail(FramingError e);
    void parseHead(std::string_view head);

    HttpLimits limits_;
    State state_ = State::needMore;
    std::string buffer_;
    std::size_t scanFrom_ = 0;                   // where the search for the blank line resumes
    std::size_t headerEnd_ = std::string::npos;  // index of the blank line's CR
    std::optional<long long> contentLength_;     // none, or negative: the body is what came along
    HttpRequest request_;
    bool headParsed_ = false;
    std::optional<FramingError> headError_;  // reported once the whole request is in
    FramingError error_ = FramingError::invalidRequestLine;
    std::string leftover_;
};

// The Content-Length of a header block: the first "Content-Length" line (any case, spaces and
// tabs around the colon) whose value is an optionally signed decimal within 64 bits; none without.
std::optional<long long> contentLengthOf(std::string_view headerBlock);

// The one UTF-8 check of every program of ours (no overlongs, surrogates or values above U+10FFFF).
using vq::isValidUtf8;

}  // namespace vq::net
