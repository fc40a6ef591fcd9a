// What the project server's HTTP layer adds to a cheap tool call (get_tool_guide, which only
// writes a fixed text), through the real server on a real loopback socket, one connection per
// call as agents' bridges make them: p50 and p99 of the call over HTTP, and the same less the
// handler's own time called in process. Measured with the server's main loop idle, and with it
// busy as a window on it can make it: a task that holds the loop for 50 ms every 100 ms.
// Goal: overhead under 1 ms at p50 with the busy main loop.
//
//   server_overhead_bench [--benchmark_filter=...]      (run pinned, e.g. taskset -c 4,5)
//
// Figures (README.md here has the table), two cores of a busy shared machine, busy main loop:
//   calls routed on the main thread:      p50 0.57 ms, p90 45.2 ms, p99 52.2 ms, 41 % over 1 ms
//   calls answered from the route workers: p50 0.48 ms, p90 0.55 ms, p99 2.84 ms, 2.3 % over 1 ms

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "ProjectServer.h"
#include "TimedRequest.h"
#include "core/system/MainLoop.h"
#include "server/Router.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* kPath = "/tools/get_tool_guide";

double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[std::min(v.size() - 1, static_cast<size_t>(p * double(v.size() - 1) + 0.5))];
}

double millisSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// One call on its own connection: milliseconds from connect to the server's close, or -1 unless
// the reply is a 200.
double timedCall(int port) {
    static const std::string wire = std::string("POST ") + kPath +
                                    " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                                    "Content-Length: 2\r\n\r\n{}";
    return vqbench::timedRequest(port, wire);
}

// One project server for the whole run, on a folder of its own.
struct Served {
    Served() : folder(makeFolder()), server(folder.string(), nullptr, nullptr) {}
    ~Served() {
        std::error_code ec;
        fs::remove_all(folder, ec);
    }
    static fs::path makeFolder() {
        char tmpl[] = "/tmp/vqoverheadbench-XXXXXX";
        const fs::path dir = mkdtemp(tmpl);
        setenv("HOME", dir.c_str(), 1);  // the metrics file of this run stays in its folder
        return dir / "project";
    }
    fs::path folder;
    vqbench::ProjectServer server;
};

Served& served() {
    static Served s;
    return s;
}

// The handler's own time for the same call, called in process: what the HTTP layer adds is the
// call's time over HTTP less this.
double handlerP50() {
    static const double p50 = [] {
        const vq::Route* route = vq::matchRoute("POST", kPath);
        const vq::ServerComponents components = served().server.components();
        const std::optional<std::string> body = "{}";
        std::vector<double> ms;
        for (int i = 0; i < 2000; ++i) {
            const auto start = Clock::now();
            benchmark::DoNotOptimize(vq::runRoute(*route, components, body));
            ms.push_back(millisSince(start));
        }
        return percentile(ms, 0.5);
    }();
    return p50;
}

// While it lives, the server's main loop is held 50 ms of every 100 ms.
class BusyMainLoop {
public:
    explicit BusyMainLoop(vq::MainLoop& loop) : loop_(loop) {
        timer_ = vq::invokeOnMain(loop_, [this] {
                     return loop_.startTimer(std::chrono::milliseconds(100),
                                             [] { std::this_thread::sleep_for(std::chrono::milliseconds(50)); });
                 }).get();
    }
    ~BusyMainLoop() {
        vq::invokeOnMain(loop_, [this] { loop_.cancelTimer(timer_); }).get();
    }

private:
    vq::MainLoop& loop_;
    vq::TimerId timer_{};
};

void toolCall(benchmark::State& state, bool busy) {
    Served& s = served();
    const double handler = handlerP50();
    for (int i = 0; i < 20; ++i) timedCall(s.server.port());  // warm the route workers
    std::unique_ptr<BusyMainLoop> load;
    if (busy) load = std::make_unique<BusyMainLoop>(s.server.loop());
    std::vector<double> ms;
    ms.reserve(static_cast<size_t>(state.max_iterations));
    std::size_t failures = 0;
    // Calls come at moments of their own, as agents make them, not in step with the busy loop: a
    // random pause of up to half its cycle before each (left out of the time), so the calls fall
    // evenly over the cycle and about half of them meet the loop held.
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> pauseMicros(0, 50000);
    for (auto _ : state) {
        std::this_thread::sleep_for(std::chrono::microseconds(pauseMicros(rng)));
        const double t = timedCall(s.server.port());
        if (t < 0)
            ++failures;
        else
            ms.push_back(t);
        state.SetIterationTime(std::max(t, 0.0) / 1000.0);
    }
    load.reset();
    const double p50 = percentile(ms, 0.5), p99 = percentile(ms, 0.99);
    state.counters["p50_ms"] = p50;
    state.counters["p90_ms"] = percentile(ms, 0.9);
    state.counters["p99_ms"] = p99;
    state.counters["over_1ms_share"] =
        ms.empty() ? 0
                   : double(std::count_if(ms.begin(), ms.end(), [](double t) { return t > 1.0; })) / double(ms.size());
    state.counters["overhead_p50_ms"] = p50 - handler;
    state.counters["overhead_p99_ms"] = p99 - handler;
    state.counters["handler_p50_ms"] = handler;
    state.counters["failures"] = double(failures);
}

void BM_ToolCallIdleMainLoop(benchmark::State& state) { toolCall(state, false); }
void BM_ToolCallBusyMainLoop(benchmark::State& state) { toolCall(state, true); }

// About eight seconds of calls each: eighty cycles of the busy loop. The time shown is the calls' mean.
BENCHMARK(BM_ToolCallIdleMainLoop)->Iterations(300)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_ToolCallBusyMainLoop)->Iterations(300)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
