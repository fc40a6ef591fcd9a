#pragma once
// Listening TCP sockets on the loopback interface only: 127.0.0.1 always, ::1 as well where the
// machine has IPv6. SO_REUSEADDR so a restarted server can take its port back while old
// connections linger in TIME_WAIT; never SO_REUSEPORT, so a second server cannot share the port.
//
// Not thread-safe; owned by one server. The sockets are non-blocking and close on exec.

#include <string>
#include <vector>

namespace vq::net {

class LoopbackListener {
public:
    LoopbackListener() = default;
    ~LoopbackListener();
    LoopbackListener(LoopbackListener&& other) noexcept;
    LoopbackListener& operator=(LoopbackListener&& other) noexcept;
    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;

    // Binds and listens on `port` (0: a free port chosen by the system, the same one for both
    // families). Returns false with the system's reason in `error` when 127.0.0.1 cannot be had;
    // ::1 is skipped when the machine has no IPv6 loopback, and fails the whole open when it has
    // one but the port is taken there.
    bool open(int port, std::string& error, int backlog = 128);
    void close();

    bool isOpen() const { return !fds_.empty(); }
    int port() const { return port_; }
    const std::vector<int>& fds() const { return fds_; }

    // Accepts one pending connection on the socket, non-blocking and close-on-exec; -1 when none.
    static int acceptFrom(int listenFd);

private:
    std::vector<int> fds_;
    int port_ = 0;
};

}  // namespace vq::net
