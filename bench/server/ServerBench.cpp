// What the project server's HTTP layer adds to a code search: search_codebase requests from
// several concurrent clients (one connection per request, as agents' bridges make them) against a
// real server on an indexed project, beside the same searches called in process in the same run.
// Prints requests per second and p50/p99 of both, and the HTTP overhead at p50 (goal: under 1 ms).
//
//   server_bench [--files 80] [--requests 400] [--clients 8]

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "LocalServices.h"
#include "ProjectServer.h"
#include "TimedRequest.h"
#include "core/system/MainLoop.h"
#include "embedding/LlamaServerManager.h"
#include "embedding/LocalLlamaEmbedding.h"
#include "indexing/SemanticProjectIndexer.h"
#include "search/SemanticMCPServer.h"
#include "server/MCPServerManager.h"
#include "vectorstore/VectorStore.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Nearest rank on a sorted copy: 400 latencies give index 200 for p50 and 395 for p99, counted
// from 0; an empty list gives 0.
double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[std::min(v.size() - 1, static_cast<size_t>(p * double(v.size() - 1) + 0.5))];
}

const char* kWords[] = {"parse", "token",   "stream", "header",    "buffer", "config", "request", "response", "handler",
                        "index", "query",   "vector", "payload",   "client", "server", "cache",   "symbol",   "session",
                        "login", "invoice", "image",  "thumbnail", "branch", "commit", "project", "settings"};
constexpr size_t kWordCount = sizeof kWords / sizeof kWords[0];

const std::vector<std::string> kQueries = {
    "where is the user session refreshed after login",
    "parse the request header into a config",
    "function that writes the index to the cache",
    "resize an image to a thumbnail",
    "calculate the invoice total",
    "load project settings from a file",
};

// Writes one class of four methods per file. The two words of a name come from the file number, so
// file 1 is src/token/query1.ts with class TokenQuery1. The pairs of words come round again after
// 26 files, and the number keeps the names apart.
void writeProject(const fs::path& root, size_t files) {
    std::mt19937 rng(11);
    for (size_t f = 0; f < files; ++f) {
        const std::string a = kWords[f % kWordCount], b = kWords[(f * 7 + 3) % kWordCount];
        fs::create_directories(root / "src" / a);
        std::ofstream out(root / "src" / a / (b + std::to_string(f) + ".ts"));
        // toupper returns an int, so without the cast the stream would print 80 in place of P.
        out << "export class " << char(std::toupper(a[0])) << a.substr(1) << char(std::toupper(b[0])) << b.substr(1)
            << f << " {\n";
        for (int m = 0; m < 4; ++m) {
            const std::string w = kWords[rng() % kWordCount], v = kWords[rng() % kWordCount];
            // The trailing m keeps the method names of a class distinct when the same two words
            // are drawn twice.
            out << "  " << w << v << m << "(input: string): string {\n    // " << w << " the " << v << " of the " << a
                << "\n    return input.trim() + \"" << b << "\";\n  }\n";
        }
        out << "}\n";
    }
}

// The query goes into the JSON unescaped, so it must hold no quote, backslash or control
// character. Content-Length counts the body's bytes: 53 for "calculate the invoice total", 27 of
// them the query. Threshold 0 is also what inProcess passes.
std::string searchRequest(const std::string& query) {
    const std::string body = "{\"query\":\"" + query + "\",\"threshold\":0}";
    return "POST /tools/search_codebase HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
           "Content-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}

// latencies holds the milliseconds of successful calls in the order they were recorded, seconds
// the wall time of the whole run with all its clients.
struct Run {
    std::vector<double> latencies;
    double seconds = 0;
    size_t failures = 0;
};

// Shares one total of requests among the clients: 400 over 8 is about 50 each, not 400 each. A
// client starts its next call once the last one is recorded, so at most one call per client is
// open.
Run overHttp(int port, size_t requests, size_t clients) {
    Run run;
    std::mutex m;
    std::atomic<size_t> next{0};
    const auto start = Clock::now();
    std::vector<std::thread> threads;
    for (size_t c = 0; c < clients; ++c) {
        threads.emplace_back([&] {
            // Reading and advancing the counter is one atomic step, so no index goes to two
            // threads. Each client draws one index past the end before it stops: 400 requests and
            // 8 clients leave next at 408.
            for (size_t i; (i = next++) < requests;) {
                const double ms = vqbench::timedRequest(port, searchRequest(kQueries[i % kQueries.size()]));
                // Taken after the call is timed, so waiting for the lock is not part of ms; it
                // guards both the list and the failure count.
                std::lock_guard l(m);
                if (ms < 0)
                    ++run.failures;
                else
                    run.latencies.push_back(ms);
            }
        });
    }
    for (auto& t : threads) t.join();
    run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return run;
}

// Shares out the calls as overHttp does and uses the same query for each index, so the two runs
// can be set side by side; failures stays 0 here.
Run inProcess(const vq::SemanticMCPServer& service, size_t requests, size_t clients) {
    Run run;
    std::mutex m;
    std::atomic<size_t> next{0};
    const auto start = Clock::now();
    std::vector<std::thread> threads;
    for (size_t c = 0; c < clients; ++c) {
        threads.emplace_back([&] {
            for (size_t i; (i = next++) < requests;) {
                const auto t0 = Clock::now();
                service.search(kQueries[i % kQueries.size()], 5, std::nullopt, std::nullopt, 0.0f);
                const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
                std::lock_guard l(m);
                run.latencies.push_back(ms);
            }
        });
    }
    for (auto& t : threads) t.join();
    run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return run;
}

// The rate counts successful calls only, over wall time: 400 in 2 s print as 200.0 req/s, and
// failed ones lower it by the time they took.
void print(const char* name, size_t clients, const Run& r) {
    std::printf("%-12s clients %2zu  %8.1f req/s  p50 %7.2f ms  p99 %7.2f ms  failures %zu\n", name, clients,
                double(r.latencies.size()) / r.seconds, percentile(r.latencies, 0.5), percentile(r.latencies, 0.99),
                r.failures);
}

}  // namespace

int main(int argc, char** argv) {
    size_t files = 80, requests = 400, clients = 8;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        if (a == "--files") files = std::stoul(argv[i + 1]);
        if (a == "--requests") requests = std::stoul(argv[i + 1]);
        if (a == "--clients") clients = std::stoul(argv[i + 1]);
    }
    const fs::path bin = fs::canonical("/proc/self/exe").parent_path();
    char tmpl[] = "/tmp/vqserverbench-XXXXXX";
    const fs::path data = mkdtemp(tmpl);
    setenv("HOME", data.c_str(), 1);  // the metrics file and caches of this run stay in its folder

    vqbench::LocalServices services(bin, data, "bench_server");
    const auto& embedding = services.embedding();
    const auto& store = services.store();
    store->ensureCollection(768);

    const fs::path project = data / "project";
    writeProject(project, files);
    vq::SemanticProjectIndexer::Options o;
    o.projectId = "bench_server";
    o.projectPath = project.string();
    auto indexer = vq::SemanticProjectIndexer::create(embedding, store, o);
    const auto indexStart = Clock::now();
    const int symbols = indexer->indexProject(project).symbols;
    // Ended before the timed runs, so that no indexing set off by file changes runs beside them.
    indexer->stopWatching();
    std::printf("[Benchmark] indexed %zu files, %d symbols in %.1f s\n", files, symbols,
                std::chrono::duration<double>(Clock::now() - indexStart).count());
    auto service = std::make_shared<vq::SemanticMCPServer>(embedding, store, indexer, project.string());

    // Optional, so that the server can be built inside the try block and ended by hand before its
    // project folder is removed.
    std::optional<vqbench::ProjectServer> server;
    try {
        server.emplace(project.string(), service, indexer);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    const int port = server->port();

    // Warm both paths (embedding cache, connections to the store) before timing.
    inProcess(*service, kQueries.size(), 1);
    // Six requests, one per query text, so each text has gone this way once before timing.
    overHttp(port, kQueries.size(), 1);

    std::printf("[Benchmark] %zu search_codebase requests per run\n", requests);
    // The four runs follow one another, so they do not compete, and each baseline comes just
    // before the HTTP run it is compared with.
    const Run baseline1 = inProcess(*service, requests, 1);
    const Run http1 = overHttp(port, requests, 1);
    const Run baselineN = inProcess(*service, requests, clients);
    const Run httpN = overHttp(port, requests, clients);
    print("in-process", 1, baseline1);
    print("http", 1, http1);
    print("in-process", clients, baselineN);
    print("http", clients, httpN);
    // Difference of the two medians with one client, so clients waiting on each other stay out of
    // it: 6.40 ms over HTTP and 6.00 ms in process give +0.40 ms and a ratio of 1.07.
    const double overhead = percentile(http1.latencies, 0.5) - percentile(baseline1.latencies, 0.5);
    std::printf("HTTP layer at p50, one client: +%.2f ms (goal: under 1 ms); ratio http/in-process %.2f\n", overhead,
                percentile(http1.latencies, 0.5) / std::max(1e-9, percentile(baseline1.latencies, 0.5)));

    // Joins the server's thread before the folder it serves is deleted.
    server.reset();
    fs::remove_all(data);
    return 0;
}
