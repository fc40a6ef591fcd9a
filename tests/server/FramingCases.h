#pragma once
// One table of request heads that a listener must either serve or refuse, whichever server reads
// them: a request whose end two readers could place differently (smuggling), or that only a
// lenient reader would take, is refused before any route sees it. The request assembler and every
// one of our servers are run through this same table.

#include <string>
#include <vector>

namespace framingcases {

using namespace std::string_literals;

struct Case {
    const char* what;
    std::string version;      // the request line's third piece
    std::string headerLines;  // each ending in "\r\n"; the request adds Host and Content-Type itself
    std::string body;
    int status;  // 0: served as the well-formed request would be; else the status of the refusal
};

inline const std::vector<Case>& cases() {
    static const std::vector<Case> all = {
        {"one Content-Length", "HTTP/1.1", "Content-Length: 2\r\n", "{}", 0},
        {"the same Content-Length twice", "HTTP/1.1", "Content-Length: 2\r\nContent-Length: 2\r\n", "{}", 0},
        {"lower case, no space", "HTTP/1.1", "content-length:2\r\n", "{}", 0},
        {"leading zeros", "HTTP/1.1", "Content-Length: 002\r\n", "{}", 0},
        {"HTTP/1.0", "HTTP/1.0", "Content-Length: 2\r\n", "{}", 0},
        {"a tab and UTF-8 in a value", "HTTP/1.1", "X-Note: caf\xC3\xA9\tau lait\r\nContent-Length: 2\r\n", "{}", 0},

        {"Content-Length and chunked", "HTTP/1.1", "Content-Length: 2\r\nTransfer-Encoding: chunked\r\n",
         "2\r\n{}\r\n0\r\n\r\n", 400},
        {"Content-Length and identity", "HTTP/1.1", "Transfer-Encoding: identity\r\nContent-Length: 2\r\n", "{}", 400},
        {"two Content-Lengths that differ", "HTTP/1.1", "Content-Length: 2\r\nContent-Length: 3\r\n", "{}x", 400},
        {"a length and an unusable one", "HTTP/1.1", "Content-Length: x\r\nContent-Length: 2\r\n", "{}", 400},
        {"a plus sign", "HTTP/1.1", "Content-Length: +2\r\n", "{}", 400},
        {"a negative length", "HTTP/1.1", "Content-Length: -1\r\n", "{}", 400},
        {"a hexadecimal length", "HTTP/1.1", "Content-Length: 0x2\r\n", "{}", 400},
        {"a list of lengths", "HTTP/1.1", "Content-Length: 2, 2\r\n", "{}", 400},
        {"an empty length", "HTTP/1.1", "Content-Length:\r\n", "", 400},
        {"a space before the colon", "HTTP/1.1", "Content-Length : 2\r\n", "{}", 400},
        {"a folded line", "HTTP/1.1", "X-Note: a\r\n b\r\nContent-Length: 2\r\n", "{}", 400},
        {"a folded line with a colon", "HTTP/1.1", "X-Note: a\r\n\tContent-Length: 5\r\nContent-Length: 2\r\n", "{}",
         400},
        {"a line without a colon", "HTTP/1.1", "Garbage\r\nContent-Length: 2\r\n", "{}", 400},
        {"NUL in a value", "HTTP/1.1", "X-Note: a\0b\r\nContent-Length: 2\r\n"s, "{}", 400},
        {"NUL in a name", "HTTP/1.1", "X-No\0te: a\r\nContent-Length: 2\r\n"s, "{}", 400},
        {"a bare line feed in a value", "HTTP/1.1", "X-Note: a\nContent-Length: 9\r\nContent-Length: 2\r\n", "{}", 400},
        {"a second Host", "HTTP/1.1", "Host: localhost\r\nContent-Length: 2\r\n", "{}", 400},
        {"HTTP/2.0", "HTTP/2.0", "Content-Length: 2\r\n", "{}", 400},
        {"HTTP/0.9", "HTTP/0.9", "Content-Length: 2\r\n", "{}", 400},
        {"a lower-case version", "http/1.1", "Content-Length: 2\r\n", "{}", 400},
        {"chunked without a length", "HTTP/1.1", "Transfer-Encoding: chunked\r\n", "2\r\n{}\r\n0\r\n\r\n", 411},
    };
    return all;
}

// The whole request: the case's version, headers and body on a request line of `method` and `target`.
inline std::string wire(const Case& c, const std::string& method, const std::string& target) {
    return method + " " + target + " " + c.version + "\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n" +
           c.headerLines + "\r\n" + c.body;
}

}  // namespace framingcases
