// What one pattern search may cost: a project holding one large source file, searched over the
// project server's HTTP with a pattern that matches the empty text at every position ("x*") and a
// 200-character answer budget, beside a literal that occurs twice in the same file (the baseline:
// the walk and the read). Prints each search's time and the process's peak memory during it
// (goals: under 1 s and under 100 MB for "x*").
//
//   pattern_search_bench [--megabytes 30]

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "ProjectServer.h"
#include "core/http/HttpClient.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr double kGoalSeconds = 1.0;
constexpr long kGoalPeakMb = 100;

// Source-like lines without an "x", and "needle" on the first and the last line.
void writeLargeFile(const fs::path& file, std::size_t megabytes) {
    std::ofstream out(file, std::ios::binary);
    const std::string line = "    return compute(alpha, beta) + offset * 42; // keep the running total\n";
    const std::size_t target = megabytes * 1024 * 1024;
    out << "needle first\n";
    for (std::size_t written = 0; written < target; written += line.size()) out << line;
    out << "needle last\n";
}

long statusKb(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::char_traits<char>::length(field));
    return -1;
}

// Sets the peak resident size back to the current one, so the next reading covers what follows.
void resetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

struct Run {
    double seconds = 0;
    long startMb = 0;  // resident when the request was sent
    long peakMb = 0;
    int status = 0;
    std::size_t replyBytes = 0;
};

Run search(int port, const std::string& body) {
    vq::HttpRequest request =
        vq::HttpRequest::json("POST", "http://127.0.0.1:" + std::to_string(port) + "/tools/search_for_pattern", body);
    request.timeout = std::chrono::minutes(5);
    resetPeak();
    Run run;
    run.startMb = statusKb("VmRSS:") / 1024;
    const auto start = Clock::now();
    const auto reply = vq::HttpClient().send(request);
    run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    run.peakMb = statusKb("VmHWM:") / 1024;
    run.status = reply.status;
    run.replyBytes = reply.body.size();
    return run;
}

void print(const char* name, const Run& run) {
    std::printf("[Benchmark] %-28s %6.3f s  peak %5ld MB (from %ld MB)  status %d  reply %zu bytes\n", name,
                run.seconds, run.peakMb, run.startMb, run.status, run.replyBytes);
}

const char* verdict(bool met) { return met ? "met" : "MISSED"; }

}  // namespace

int main(int argc, char** argv) {
    std::size_t megabytes = 30;
    for (int i = 1; i + 1 < argc; i += 2)
        if (std::string(argv[i]) == "--megabytes") megabytes = std::strtoul(argv[i + 1], nullptr, 10);

    char tmpl[] = "/tmp/vqpatternbench-XXXXXX";
    const fs::path data = mkdtemp(tmpl);
    setenv("HOME", data.c_str(), 1);  // the metrics file of this run stays in its folder
    const fs::path project = data / "project";
    fs::create_directories(project);
    writeLargeFile(project / "large.ts", megabytes);
    std::printf("[Benchmark] one file of %.1f MB\n", double(fs::file_size(project / "large.ts")) / 1048576.0);

    vq::MCPServerManager::Options options;
    options.requestDeadline = std::chrono::minutes(5);  // an unbounded search must answer too
    std::optional<vqbench::ProjectServer> server;
    try {
        server.emplace(project.string(), nullptr, nullptr, options);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    const int port = server->port();

    std::printf("[Benchmark] resident before the searches: %ld MB\n", statusKb("VmRSS:") / 1024);
    const Run literal = search(port, R"({"substring_pattern":"needle","max_answer_chars":200})");
    const Run empty = search(port, R"({"substring_pattern":"x*","max_answer_chars":200})");
    print("literal \"needle\" (baseline)", literal);
    print("\"x*\", 200 characters", empty);
    std::printf(
        "[Benchmark] \"x*\": %.3f s (goal: under %.0f s, %s), peak %ld MB (goal: under %ld MB, %s); "
        "time ratio to the literal search %.2f\n",
        empty.seconds, kGoalSeconds, verdict(empty.seconds < kGoalSeconds), empty.peakMb, kGoalPeakMb,
        verdict(empty.peakMb < kGoalPeakMb), empty.seconds / std::max(1e-9, literal.seconds));

    server.reset();
    fs::remove_all(data);
    return empty.status == 200 && literal.status == 200 ? 0 : 1;
}
