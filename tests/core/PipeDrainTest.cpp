// The drain of pipes whose writers outlived the run that read them: it reads until the writers
// close their ends, keeps a bounded number, and lets go of the oldest first.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "core/system/PipeDrain.h"
#include "core/system/Process.h"

namespace {
using namespace std::chrono_literals;

struct Pipe {
    int read = -1;
    int write = -1;
    Pipe() {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) == 0) read = fds[0], write = fds[1];
    }
    ~Pipe() {
        if (write >= 0) ::close(write);
    }
    // True once nobody holds the reading end any more.
    bool readerGone() const {
        pollfd p{write, POLLOUT, 0};
        return ::poll(&p, 1, 0) == 1 && (p.revents & POLLERR);
    }
};

// Waits for a condition the drain's thread brings about; the test's own time-out bounds it.
template <class F>
void eventually(F condition) {
    while (!condition()) std::this_thread::sleep_for(5ms);
}

TEST(PipeDrain, ReadsUntilTheWriterClosesItsEnd) {
    vq::PipeDrain drain;
    Pipe pipe;
    ASSERT_GE(pipe.read, 0);
    drain.adopt(pipe.read);
    // Far beyond a pipe's buffer: the writes finish only because the drain reads.
    const std::string block(1 << 16, 'x');
    for (int i = 0; i < 64; ++i)
        ASSERT_EQ(::write(pipe.write, block.data(), block.size()), static_cast<ssize_t>(block.size()));
    EXPECT_EQ(drain.held(), 1u);
    ::close(pipe.write);
    pipe.write = -1;
    eventually([&] { return drain.held() == 0; });
}

TEST(PipeDrain, KeepsABoundedNumberAndLetsGoOfTheOldestFirst) {
    vq::PipeDrain drain(2);
    std::vector<Pipe> pipes(3);
    for (auto& p : pipes) drain.adopt(p.read);
    eventually([&] { return pipes[0].readerGone(); });
    EXPECT_EQ(drain.held(), 2u);
    EXPECT_FALSE(pipes[1].readerGone());
    EXPECT_FALSE(pipes[2].readerGone());
}

TEST(PipeDrain, ClosesWhatItHoldsWhenItGoes) {
    std::vector<Pipe> pipes(2);
    {
        vq::PipeDrain drain;
        for (auto& p : pipes) drain.adopt(p.read);
    }
    for (auto& p : pipes) EXPECT_TRUE(p.readerGone());
}

// A run hands over the pipes a background process still holds; without a drain they are closed.
TEST(PipeDrain, TakesTheOutputPipesARunLeftBehind) {
    for (const bool draining : {true, false}) {
        vq::PipeDrain drain;
        vq::RunOptions o;
        o.process.argv = {"sh", "-c", "sleep 30 & echo $!"};
        o.timeout = 20s;
        if (draining) o.leftoverPipes = &drain;
        const auto r = vq::runProcess(o);
        EXPECT_TRUE(r.success());
        EXPECT_EQ(drain.held(), draining ? 2u : 0u);
        const int background = std::atoi(r.out.c_str());
        ASSERT_GT(background, 0) << r.out;
        ::kill(background, SIGKILL);
        eventually([&] { return drain.held() == 0; });
    }
}

}  // namespace
