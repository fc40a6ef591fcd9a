/*
 * Times one blocking HTTP exchange over a fresh loopback socket: connect, send, drain to the end
 * of the stream, then check the status line.
 */
#include "TimedRequest.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>

namespace vqbench {

double timedRequest(int port, const std::string& wire) {
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    ::send(fd, wire.data(), wire.size(), MSG_NOSIGNAL);
    std::string reply;
    char buf[65536];
    // Content-Length is not parsed, so `wire` must make the server close the connection; one kept
    // alive would leave recv waiting.
    for (;;) {
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        reply.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    // rfind at position 0 tests only the prefix, so an empty reply, as after a failed send, also
    // gives -1.
    if (reply.rfind("HTTP/1.1 200 OK", 0) != 0) return -1;
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace vqbench
