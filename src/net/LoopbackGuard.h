#pragma once
// The defence of a loopback server against web pages: a page cannot make the browser send our
// host name, so a request naming another host (DNS rebinding) or carrying an Origin header (any
// cross-site fetch) is refused. Command-line clients and our bridge send neither.

#include <string_view>

#include "net/HttpRequestAssembler.h"

namespace vq::net {

// "localhost", "127.0.0.1" or "[::1]", each optionally followed by ":" and a port number. A server
// listening on one address it was given also answers to that address (`alsoAllowed`, an IPv6 one
// with or without brackets); the wildcard addresses allow nothing more. Thread-free.
bool isLoopbackHost(std::string_view host, std::string_view alsoAllowed = {});

// True when the request must be refused: a Host header that is not a loopback host, or an Origin
// header of any value. A request without Host is let through (browsers always send one).
bool isCrossSiteRequest(const HttpRequest& request, std::string_view alsoAllowed = {});

// True when the request carries a body (`bodyBytes` above 0: the announced or the received length)
// that its Content-Type does not declare as JSON ("application/json", case and parameters after
// ";" ignored). A page may post text/plain or a form to any address without asking first, and
// may leave Origin out when it is a navigation, so a loopback server takes bodies only as JSON
// (which a page cannot send cross-site without a preflight we never answer). Requests without a
// body pass.
bool isNonJsonBody(const HttpRequest& request, std::size_t bodyBytes);

}  // namespace vq::net
