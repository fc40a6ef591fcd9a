#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "core/system/Ports.h"
#include "support/TestSupport.h"

namespace {

// A listening socket on a loopback address and a port the system picks.
class Listener {
public:
    explicit Listener(bool ipv6) {
        fd_ = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
        if (ipv6) {
            sockaddr_in6 a{};
            a.sin6_family = AF_INET6;
            a.sin6_addr = in6addr_loopback;
            ok_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
            socklen_t len = sizeof a;
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
            port_ = ntohs(a.sin6_port);
        } else {
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            ok_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
            socklen_t len = sizeof a;
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
            port_ = ntohs(a.sin_port);
        }
        ok_ = ok_ && ::listen(fd_, 4) == 0;
    }
    ~Listener() { ::close(fd_); }
    int port() const { return port_; }
    bool ok() const { return ok_; }

private:
    int fd_ = -1;
    int port_ = 0;
    bool ok_ = false;
};

TEST(Ports, DerivePortTable) {
    using P = std::vector<vq::PathPort>;
    std::vector<vq::PathPort> all;
    for (int p = vq::kProjectPortFirst; p <= vq::kProjectPortLast; ++p)
        all.push_back({"/other/" + std::to_string(p), p});
    struct Case {
        std::string path;
        P projects;
        int expected;
    };
    const std::vector<Case> table = {
        {"", {}, 3364},
        {"/Users/a/code/app", {}, 3347},
        // A registered path keeps its port even where the derived one would differ.
        {"/Users/a/code/app", {{"/x", 3333}, {"/Users/a/code/app", 3370}}, 3370},
        {"/Users/a/code/app", {{"/x", 3347}}, 3348},
        {"/Users/a/code/app", {{"/x", 3347}, {"/y", 3348}}, 3349},
        // "/p/24" derives 3382: taken, so the next candidate wraps to 3333.
        {"/p/24", {}, 3382},
        {"/p/24", {{"/x", 3382}}, 3333},
        // Every port taken by other projects: the derived port itself.
        {"/Users/a/code/app", all, 3347},
        // Bytes are hashed as they are: composed and decomposed "é" give different ports.
        {"/Users/a/Caf\xC3\xA9", {}, 3370},
        {"/Users/a/Cafe\xCC\x81", {}, 3350},
    };
    for (const auto& c : table) EXPECT_EQ(vq::derivePort(c.path, c.projects), c.expected) << c.path;
}

TEST(Ports, ProbeSkipsListenedAndExcludedPorts) {
    for (bool ipv6 : {false, true}) {
        Listener busy(ipv6);
        if (!busy.ok()) {
            EXPECT_FALSE(ipv6) << "IPv4 loopback must work";
            continue;
        }
        EXPECT_EQ(vq::findAvailablePort(busy.port(), busy.port()), std::nullopt) << (ipv6 ? "::1" : "127.0.0.1");
        if (!ipv6) {
            // The fallback probe sees an IPv4 listener too.
            bool noSocket = false;
            EXPECT_FALSE(vq::detail::probeIPv4(busy.port(), noSocket));
            EXPECT_FALSE(noSocket);
        }
    }
    const int free = vqtest::freePort();
    EXPECT_EQ(vq::findAvailablePort(free, free), free);
    EXPECT_EQ(vq::findAvailablePort(free, free, {free}), std::nullopt);
    bool noSocket = false;
    EXPECT_TRUE(vq::detail::probeIPv4(free, noSocket));

    // The busy port is skipped and the next probed.
    Listener busy(false);
    const int next = busy.port() + 1;
    const auto found = vq::findAvailablePort(busy.port(), std::min(65535, busy.port() + 20));
    ASSERT_TRUE(found);
    EXPECT_GE(*found, next);
}

TEST(Ports, ExcludedEverywhereOrBadRangeFindsNothing) {
    std::set<int> everything;
    for (int p = vq::kProjectPortFirst; p <= vq::kProjectPortLast; ++p) everything.insert(p);
    EXPECT_EQ(vq::findAvailablePort(vq::kProjectPortFirst, vq::kProjectPortLast, everything), std::nullopt);
    EXPECT_EQ(vq::findAvailablePort(10, 5), std::nullopt);
    EXPECT_EQ(vq::findAvailablePort(-1, 5), std::nullopt);
    EXPECT_EQ(vq::findAvailablePort(65535, 65536), std::nullopt);
}

}  // namespace
