// Several builds of velquarion-vectordb side by side, timed by one client in alternating rounds, so
// that what else the machine does weighs on each of them alike: each server gets the same points
// (those of vectordb_bench), then every round times, on each server in turn (the order rotating),
// the filtered query and the HTTP layer alone (GET /collections, a request whose handler does next
// to nothing). Prints each round's p50 per server, the medians, in how many rounds each server was
// slower than the first one named, and the server's CPU per request over all rounds (which a busy
// machine sways less than the times).
//
//   vectordb_rounds_bench --server PATH --server PATH [...] [--points 100000] [--dim 768]
//                         [--rounds 10] [--queries 300] [--streams 4]

#include "core/http/HttpClient.h"
#include "vectorstore/VectorStore.h"

#include "BenchPoints.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Server {
    std::string path;
    fs::path data;
    pid_t pid = -1;
    std::string base;
    // Per round: p50 of the filtered query and of the HTTP layer alone (ms).
    std::vector<double> filtered, bare;
    // Over all rounds: the server's CPU seconds and the requests they served, per kind.
    double filteredCpu = 0, bareCpu = 0;
    size_t filteredCount = 0, bareCount = 0;
};

bool start(Server& s, const fs::path& root, size_t index) {
    s.data = root / ("db" + std::to_string(index));
    const int port = vqbench::freePort();
    s.pid = vqbench::startServer(s.path, port, s.data.string(), true);
    if (s.pid < 0) return false;
    s.base = "http://127.0.0.1:" + std::to_string(port);
    vq::VectorStore store(s.base, "bench");
    for (int i = 0; i < 400 && !store.checkHealth(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    return store.checkHealth();
}

// Writes every point in 100-point requests over `streams` connections, then waits for the graph.
void load(const Server& s, const vqbench::Generator& gen, const std::vector<float>& vectors, size_t nPoints, size_t dim,
          size_t streams) {
    vq::VectorStore store(s.base, "bench");
    store.ensureCollection(static_cast<int>(dim));
    std::vector<std::thread> writers;
    for (size_t w = 0; w < streams; ++w) {
        writers.emplace_back([&, w] {
            vq::VectorStore own(s.base, "bench");
            const size_t from = nPoints * w / streams, to = nPoints * (w + 1) / streams;
            for (size_t b = from; b < to; b += 100)
                own.upsertPoints(gen.batch(b, std::min(to, b + 100), vectors.data()));
        });
    }
    for (auto& t : writers) t.join();
    vq::HttpClient http;
    for (int i = 0; i < 18000; ++i) {
        vq::HttpRequest r;
        r.url = s.base + "/collections/bench";
        if (vqbench::graphSettled(nlohmann::json::parse(http.send(r).body)["result"], dim)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

// The p50 of `n` timed requests; the server's CPU seconds over them are added to `cpu`.
template <class Send>
double timed(const Server& s, size_t n, double& cpu, Send&& send) {
    std::vector<double> ms;
    const double cpu0 = vqbench::cpuSeconds(s.pid);
    for (size_t q = 0; q < n; ++q) {
        const auto t = Clock::now();
        const int status = send(q);
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t).count());
        if (status != 200) {
            std::fprintf(stderr, "%s answered %d\n", s.path.c_str(), status);
            std::exit(1);
        }
    }
    cpu += vqbench::cpuSeconds(s.pid) - cpu0;
    return vqbench::percentile(ms, 0.5);
}

void printRow(const char* what, const std::vector<double>& v, int digits) {
    std::printf("    %-18s", what);
    for (double x : v) std::printf(" %.*f", digits, x);
    std::printf("  | median %.*f\n", digits, vqbench::percentile(v, 0.5));
}

size_t slowerRounds(const std::vector<double>& v, const std::vector<double>& baseline) {
    size_t n = 0;
    for (size_t r = 0; r < v.size(); ++r) n += v[r] > baseline[r];
    return n;
}

}  // namespace

int main(int argc, char** argv) {
    size_t nPoints = 100000, dim = 768, rounds = 10, nQueries = 300, streams = 4;
    std::vector<Server> servers;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        if (a == "--server") servers.push_back(Server{argv[i + 1], {}, -1, {}, {}, {}, 0, 0, 0, 0});
        if (a == "--points") nPoints = std::stoul(argv[i + 1]);
        if (a == "--dim") dim = std::stoul(argv[i + 1]);
        if (a == "--rounds") rounds = std::stoul(argv[i + 1]);
        if (a == "--queries") nQueries = std::stoul(argv[i + 1]);
        if (a == "--streams") streams = std::max<size_t>(1, std::stoul(argv[i + 1]));
    }
    if (servers.size() < 2) {
        std::fprintf(stderr,
                     "usage: vectordb_rounds_bench --server PATH --server PATH [...] [--points N] [--dim N] "
                     "[--rounds N] [--queries N] [--streams N]\n");
        return 2;
    }
    std::string tmpl = (fs::temp_directory_path() / "vqrounds-XXXXXX").string();
    const fs::path root = mkdtemp(tmpl.data());
    const vqbench::Generator gen(dim, nPoints);
    std::vector<float> vectors(nPoints * dim);
    gen.makeVectors(vectors, nPoints);
    for (size_t i = 0; i < servers.size(); ++i) {
        if (!start(servers[i], root, i)) {
            std::fprintf(stderr, "cannot start %s\n", servers[i].path.c_str());
            return 1;
        }
        const auto t = Clock::now();
        load(servers[i], gen, vectors, nPoints, dim, streams);
        std::printf("[Benchmark] server %zu (%s): %zu points of %zu loaded and linked in %.0f s\n", i,
                    servers[i].path.c_str(), nPoints, dim, std::chrono::duration<double>(Clock::now() - t).count());
        std::fflush(stdout);
    }
    std::mt19937 qrng(7);
    std::vector<std::string> bodies;
    for (size_t q = 0; q < nQueries; ++q)
        bodies.push_back(vqbench::filteredQueryBody(gen.vector(qrng), gen.files[q % gen.files.size()], false));

    vq::HttpClient http;
    auto query = [&](const Server& s, size_t q) {
        vq::HttpRequest r;
        r.method = "POST";
        r.url = s.base + "/collections/bench/points/query";
        r.body = bodies[q];
        r.headers.emplace_back("Content-Type", "application/json");
        r.headers.emplace_back("Expect", "");
        return http.send(r).status;
    };
    auto list = [&](const Server& s, size_t) {
        vq::HttpRequest r;
        r.url = s.base + "/collections";
        return http.send(r).status;
    };
    // A first pass on each warms the page cache, the graph and the connection alike.
    double warmCpu = 0;
    for (const auto& s : servers) timed(s, nQueries, warmCpu, [&](size_t q) { return query(s, q); });
    for (size_t round = 0; round < rounds; ++round) {
        for (size_t k = 0; k < servers.size(); ++k) {
            Server& s = servers[(k + round) % servers.size()];
            s.filtered.push_back(timed(s, nQueries, s.filteredCpu, [&](size_t q) { return query(s, q); }));
            s.bare.push_back(timed(s, nQueries, s.bareCpu, [&](size_t q) { return list(s, q); }));
            s.filteredCount += nQueries;
            s.bareCount += nQueries;
        }
    }
    std::printf("[Benchmark] %zu rounds of %zu requests each, servers in turn (machine load average %.1f)\n", rounds,
                nQueries, [] {
                    std::ifstream in("/proc/loadavg");
                    double l = 0;
                    in >> l;
                    return l;
                }());
    for (size_t i = 0; i < servers.size(); ++i) {
        const Server& s = servers[i];
        std::printf("  server %zu: %s\n", i, s.path.c_str());
        printRow("filtered p50 ms", s.filtered, 3);
        printRow("HTTP alone p50 ms", s.bare, 3);
        std::printf("    server CPU per request over all rounds: filtered %.1f us, HTTP alone %.1f us\n",
                    s.filteredCpu * 1e6 / double(s.filteredCount), s.bareCpu * 1e6 / double(s.bareCount));
        if (i > 0)
            std::printf("    slower than server 0 in: filtered %zu of %zu rounds, HTTP alone %zu of %zu\n",
                        slowerRounds(s.filtered, servers[0].filtered), rounds, slowerRounds(s.bare, servers[0].bare),
                        rounds);
    }
    for (auto& s : servers) {
        ::kill(s.pid, SIGTERM);
        ::waitpid(s.pid, nullptr, 0);
    }
    std::error_code ec;
    fs::remove_all(root, ec);
    return 0;
}
