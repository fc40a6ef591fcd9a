// Our three servers (the vector database, the embedding server and the project server) under an
// address-space limit, flooded with connections that each announce a body near the server's cap
// and send a few bytes of it: memory is taken as bytes arrive, not as lengths are announced, so
// every server stays up and keeps answering.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ServerPrograms.h"

namespace {

using namespace std::chrono_literals;

// The address space the process has mapped, in bytes (from /proc); -1 if unknown.
long long mappedBytes(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("VmSize:", 0) == 0) return std::atoll(line.c_str() + 7) * 1024;
    return -1;
}

// Limits a running process's address space to what it maps now plus `headroom`.
bool limitAddressSpace(int pid, long long headroom) {
    const long long now = mappedBytes(pid);
    if (now < 0) return false;
    const rlimit limit{static_cast<rlim_t>(now + headroom), static_cast<rlim_t>(now + headroom)};
    return ::prlimit(pid, RLIMIT_AS, &limit, nullptr) == 0;
}

int statusOf(int port, const std::string& request) { return vqtest::rawExchange(port, request).status; }

struct Server {
    servertest::ServerProgram program;
    std::string floodRequest;  // the start of a request announcing a body just under the cap
};

std::string announcing(const std::string& target, std::size_t length) {
    return "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: " +
           std::to_string(length) + "\r\n\r\n{\"input\":[";
}

std::vector<Server> servers() {
    const auto programs = servertest::serverPrograms();
    return {
        {programs[0], announcing("/collections/c/points", 32u * 1024 * 1024 - 64)},
        {programs[1], announcing("/v1/embeddings", 60u * 1000 * 1000)},
        {programs[2], announcing("/tools/search_codebase", 32u * 1024 * 1024 - 64)},
    };
}

// One server through the flood; a failed assertion ends only this server's part.
void floodUnderALimit(const Server& server) {
    SCOPED_TRACE(server.program.name);
    vqtest::TempDir dir;
    int port = 0;
    std::unique_ptr<vqtest::ChildProcess> child = server.program.start(port, dir);
    ASSERT_TRUE(servertest::waitUntilWell(port, server.program));
    const std::string& normalRequest = server.program.normalRequest;

    // A gigabyte more than the server maps now: far less than a hundred announced bodies.
    ASSERT_TRUE(limitAddressSpace(child->pid(), 1024ll * 1024 * 1024));
    std::vector<int> flood;
    for (int i = 0; i < 100; ++i) {
        const int fd = vqtest::connectLoopback(port);
        if (fd < 0) break;
        vqtest::sendText(fd, server.floodRequest);
        flood.push_back(fd);
    }
    EXPECT_EQ(flood.size(), 100u) << "connections refused";
    // Every announcement has been read by the time two later requests are answered.
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(statusOf(port, normalRequest), 200) << "with the flood open";
        std::this_thread::sleep_for(200ms);
    }
    EXPECT_TRUE(child->running()) << "the server died";
    for (int fd : flood) ::close(fd);
    EXPECT_EQ(statusOf(port, normalRequest), 200) << "after the flood";
    EXPECT_TRUE(child->running()) << "the server died";
}

TEST(AnnouncedBodies, AFloodOfLargeAnnouncementsUnderAnAddressSpaceLimitLeavesEveryServerAnswering) {
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "the sanitizer maps terabytes of shadow memory: no address-space limit fits it";
#endif
    for (const Server& server : servers()) floodUnderALimit(server);
}

}  // namespace
