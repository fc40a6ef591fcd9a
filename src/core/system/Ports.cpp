/*
 * Tests ports by briefly binding a TCP socket to them, and maps a folder path to a port by
 * hashing. The search tries IPv6 first and falls back to IPv4 only when no IPv6 socket could be
 * created. The mapping never touches the network, so its result may be a port that is in use.
 */
#include "core/system/Ports.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

namespace vq {
namespace detail {

bool probeIPv6(int port, bool& socketFailed) {
    const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    socketFailed = fd < 0;
    if (fd < 0) return false;
    // Lets the bind succeed despite old connections in TIME_WAIT; on Linux a listening socket
    // still makes it fail.
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in6 addr{};
    addr.sin6_family = AF_INET6;
    // The cast keeps only 16 bits, so callers must pass 0 to 65535, as findAvailablePort's range
    // check ensures.
    addr.sin6_port = htons(static_cast<std::uint16_t>(port));
    addr.sin6_addr = in6addr_any;
    const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
}

bool probeIPv4(int port, bool& socketFailed) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    socketFailed = fd < 0;
    if (fd < 0) return false;
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
}

}  // namespace detail

std::optional<int> findAvailablePort(int start, int end, const std::set<int>& excluding) {
    if (start < 0 || end > 65535 || start > end) return std::nullopt;
    for (int port = start; port <= end; ++port) {
        if (excluding.count(port)) continue;
        bool noSocket = false;
        if (detail::probeIPv6(port, noSocket)) return port;
        // An IPv6 socket that opened but could not bind means the port is refused, so IPv4 is not
        // asked.
        if (noSocket) {
            bool noIPv4 = false;
            if (detail::probeIPv4(port, noIPv4)) return port;
        }
    }
    return std::nullopt;
}

int derivePort(std::string_view path, const std::vector<PathPort>& projects) {
    for (const auto& p : projects)
        if (p.path == path) return p.port;
    std::uint64_t hash = 5381;
    // Unsigned bytes keep non-ASCII paths independent of char's signedness; overflow wraps
    // harmlessly. For "a": 5381 * 33 + 97 = 177670, mod 50 is 20, giving 3353.
    for (const char c : path) hash = hash * 33 + static_cast<unsigned char>(c);
    constexpr int kCount = kProjectPortLast - kProjectPortFirst + 1;
    const int derived = kProjectPortFirst + static_cast<int>(hash % kCount);
    std::set<int> taken;
    for (const auto& p : projects)
        if (p.path != path) taken.insert(p.port);
    int candidate = derived;
    // Bounded to one turn, so a full range cannot loop forever.
    for (int step = 0; step < kCount; ++step) {
        if (!taken.count(candidate)) return candidate;
        candidate = candidate == kProjectPortLast ? kProjectPortFirst : candidate + 1;
    }
    return candidate;  // a full turn brings it back to `derived`
}

}  // namespace vq
