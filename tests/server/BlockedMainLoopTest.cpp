// A project server answers its calls without the main thread: a window busy on it (or any task
// that holds the main loop) must not stall the agents. The request log still receives every
// call once the loop is free again.

#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <set>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "ServerFixture.h"
#include "support/TestSupport.h"

namespace {

using namespace servertest;

// Holds the server's main loop until release() or the end of the object.
class HeldMainLoop {
public:
    explicit HeldMainLoop(LiveServer& server) {
        std::promise<void> holding;
        held_ = std::async(std::launch::async, [&server, &holding, released = released_.get_future()] {
            server.onMain([&] {
                holding.set_value();
                released.wait();
            });
        });
        holding.get_future().wait();
    }
    ~HeldMainLoop() { release(); }
    void release() {
        if (!held_.valid()) return;
        released_.set_value();
        held_.get();
    }

private:
    std::promise<void> released_;
    std::future<void> held_;
};

// One request on its own connection, read for a bounded time (far beyond what a call takes; a
// call waiting for the held loop never comes back in it).
Reply callWithin(int port, const std::string& method, const std::string& path, const std::optional<std::string>& body) {
    const int fd = connectTo(port);
    if (fd < 0) {
        ADD_FAILURE() << "cannot connect to port " << port;
        return {};
    }
    const std::string bytes = request(method, path, body);
    ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    auto [raw, closed] = readUntilClosed(fd, std::chrono::seconds(10));
    ::close(fd);
    return parseReply(raw);
}

TEST(BlockedMainLoop, CallsAreAnsweredWhileTheMainLoopIsHeld) {
    struct Case {
        const char* method;
        const char* path;
        std::optional<std::string> body;
        int status;
    };
    const Case cases[] = {
        {"POST", "/tools/get_tool_guide", "{}", 200}, {"POST", "/tools/list_memories", "{}", 200},
        {"GET", "/tools", std::nullopt, 200},         {"GET", "/health", std::nullopt, 200},
        {"POST", "/tools/no_such_tool", "{}", 404},
    };
    vqtest::TempDir dir;
    LiveServer::Setup setup;
    setup.projectPath = dir.path().string();
    LiveServer live(setup);
    {
        HeldMainLoop held(live);
        for (const Case& c : cases) {
            const Reply r = callWithin(live.port(), c.method, c.path, c.body);
            EXPECT_EQ(r.status, c.status) << c.method << " " << c.path << ": " << r.raw;
            EXPECT_TRUE(r.complete) << c.path;
        }
    }
    // Once the loop is free the finished calls reach the request log, and the catalogue counts as
    // the agent's connection.
    while (live.onMain([&] { return live.requestLog().entries().size(); }) < 3)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    live.onMain([&] {
        std::multiset<std::string> logged;
        for (const auto& e : live.requestLog().entries()) logged.insert(e.toolName);
        EXPECT_EQ(logged,
                  (std::multiset<std::string>{"/tools/get_tool_guide", "/tools/list_memories", "/tools/no_such_tool"}));
        EXPECT_EQ(live.requestLog().sessionConnections().count(live.projectId()), 1u);
    });
}

}  // namespace
