/*
 * Opens a pair of loopback sockets, IPv4 and IPv6, that share one port number, and hands out their
 * descriptors for accepting. IPv4 is bound first because its real port must be known before IPv6
 * can ask for the same one. The descriptors in fds_ are owned by the object: closing, reopening,
 * move assignment and destruction all release them.
 */
#include "net/LoopbackListener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace vq::net {
namespace {

// Returns a listening descriptor that the caller must close, or -1 with the reason in err, which
// is written only on failure. The port must already be within 0-65535, since the casts below would
// cut off a larger value.
int listenOn(int family, int port, int backlog, int& err) {
    const int fd = ::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        err = errno;
        return -1;
    }
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    int rc;
    if (family == AF_INET) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        rc = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    } else {
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
        sockaddr_in6 a{};
        a.sin6_family = AF_INET6;
        a.sin6_port = htons(static_cast<uint16_t>(port));
        a.sin6_addr = in6addr_loopback;
        rc = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    if (rc != 0 || ::listen(fd, backlog) != 0) {
        // errno is saved before close, which may overwrite it.
        err = errno;
        ::close(fd);
        return -1;
    }
    return fd;
}

int boundPort(int fd) {
    sockaddr_storage s{};
    socklen_t len = sizeof s;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&s), &len) != 0) return 0;
    if (s.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in*>(&s)->sin_port);
    return ntohs(reinterpret_cast<sockaddr_in6*>(&s)->sin6_port);
}

}  // namespace

LoopbackListener::~LoopbackListener() { close(); }

LoopbackListener::LoopbackListener(LoopbackListener&& other) noexcept
    : fds_(std::exchange(other.fds_, {})), port_(other.port_) {}

LoopbackListener& LoopbackListener::operator=(LoopbackListener&& other) noexcept {
    if (this != &other) {
        close();
        fds_ = std::exchange(other.fds_, {});
        port_ = other.port_;
    }
    return *this;
}

bool LoopbackListener::open(int port, std::string& error, int backlog) {
    // Existing sockets go first, so a failed open, even one for a bad port number, leaves the
    // listener closed.
    close();
    if (port < 0 || port > 65535) {
        error = "Port " + std::to_string(port) + " is outside 0-65535";
        return false;
    }
    int err = 0;
    const int v4 = listenOn(AF_INET, port, backlog, err);
    if (v4 < 0) {
        error = std::strerror(err);
        return false;
    }
    port_ = boundPort(v4);
    fds_.push_back(v4);
    // Uses port_, not port: after open(0) the system may have picked 43121, and ::1 must then get
    // 43121 too.
    const int v6 = listenOn(AF_INET6, port_, backlog, err);
    if (v6 >= 0) {
        fds_.push_back(v6);
    } else if (err != EAFNOSUPPORT && err != EADDRNOTAVAIL && err != EPROTONOSUPPORT) {
        // The machine has ::1 but someone else holds the port there: not ours to share.
        error = std::strerror(err);
        // Also releases the IPv4 socket already stored in fds_.
        close();
        return false;
    }
    return true;
}

void LoopbackListener::close() {
    for (int fd : fds_) ::close(fd);
    fds_.clear();
}

int LoopbackListener::acceptFrom(int listenFd) {
    for (;;) {
        const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        // A signal only restarts the wait; other failures return -1 with errno intact for the
        // caller.
        if (fd >= 0 || errno != EINTR) return fd;
    }
}

}  // namespace vq::net
