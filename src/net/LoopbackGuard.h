#pragma once
// The defence of a loopback server against web pages: a page cannot make the browser send our
// host name, so a request naming another host (DNS rebinding) or carrying an Origin header (any
// cross-site fetch) is refused. Command-line clients and our bridge send neither.

#include <string_view>

#include "net/HttpRequestAssembler.h"

namespace vq::net {

// "localhost", "127.0.0.1" or "[::1]", each optionally followed by ":" and a port number.
bool isLoopbackHost(std::string_view host);

// True when the request must be refused: a Host header that is not a loopback host, or an Origin
// header of any value. A request without Host is let through (browsers always send one).
bool isCrossSiteRequest(const HttpRequest& request);

}  // namespace vq::net
