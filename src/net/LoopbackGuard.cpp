/*
 * Decides whether an HTTP request may reach a loopback server, using string comparisons on its
 * headers and no shared state. Host checks run from isCrossSiteRequest through isLoopbackHost to
 * namesWithPort, which tries one permitted name at a time. The body check stands apart and looks
 * at the media type only, so a caller needs both answers.
 */
#include "net/LoopbackGuard.h"

#include <array>

namespace vq::net {
namespace {

bool sameIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char c = a[i], n = b[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (n >= 'A' && n <= 'Z') n = static_cast<char>(n - 'A' + 'a');
        if (c != n) return false;
    }
    return true;
}

// True when `host` is `name` (ASCII case ignored), optionally followed by ":" and a port number.
bool namesWithPort(std::string_view host, std::string_view name) {
    // The length test comes first so that the prefix taken from host is exactly as long as name.
    if (name.empty() || host.size() < name.size() || !sameIgnoringCase(host.substr(0, name.size()), name)) return false;
    std::string_view rest = host.substr(name.size());
    if (rest.empty()) return true;
    // The limit of 6 is the colon plus five digits: "localhost:8080" leaves ":8080" and passes,
    // while "localhost:" and "localhost.example" fail.
    if (rest.front() != ':' || rest.size() == 1 || rest.size() > 6) return false;
    rest.remove_prefix(1);
    for (char c : rest)
        if (c < '0' || c > '9') return false;
    return true;
}

}  // namespace

bool isLoopbackHost(std::string_view host, std::string_view alsoAllowed) {
    static constexpr std::array<std::string_view, 3> names{"localhost", "127.0.0.1", "[::1]"};
    for (std::string_view name : names)
        if (namesWithPort(host, name)) return true;
    // Listening on every address lets no name in; a specific address is its own name.
    if (alsoAllowed.empty() || alsoAllowed == "0.0.0.0" || alsoAllowed == "::" || alsoAllowed == "[::]") return false;
    if (namesWithPort(host, alsoAllowed)) return true;
    // Only a bare IPv6 address has a second spelling: "fe80::1" is also tried as "[fe80::1]",
    // which lets "[fe80::1]:8080" match.
    if (alsoAllowed.front() == '[' || alsoAllowed.find(':') == std::string_view::npos) return false;
    const std::string bracketed = "[" + std::string(alsoAllowed) + "]";
    return namesWithPort(host, bracketed);
}

bool isNonJsonBody(const HttpRequest& request, std::size_t bodyBytes) {
    if (bodyBytes == 0) return false;
    const std::string* type = request.header("Content-Type");
    if (!type) return true;
    std::string_view media(*type);
    media = media.substr(0, media.find(';'));
    while (!media.empty() && (media.front() == ' ' || media.front() == '\t')) media.remove_prefix(1);
    while (!media.empty() && (media.back() == ' ' || media.back() == '\t')) media.remove_suffix(1);
    return !sameIgnoringCase(media, "application/json");
}

bool isCrossSiteRequest(const HttpRequest& request, std::string_view alsoAllowed) {
    if (request.header("Origin")) return true;
    const std::string* host = request.header("Host");
    // An empty Host value is still present and matches no name, so it is refused.
    return host && !isLoopbackHost(*host, alsoAllowed);
}

}  // namespace vq::net
