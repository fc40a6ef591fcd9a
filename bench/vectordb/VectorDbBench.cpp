// Loads code-like points into a fresh velquarion-vectordb through the local store, then times
// plain, filtered and hybrid queries and reports the server's peak memory against the raw size
// of the data.
//
//   vectordb_bench [--points 100000] [--dim 768] [--queries 300]

#include "vectorstore/VectorStore.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

int freePort() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

long peakKb(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
    }
    return -1;
}

// CPU seconds (user + system) the process has used so far.
double cpuSeconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t close = all.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream rest(all.substr(close + 2));
    std::string field;
    double ticks = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
        if (i == 14 || i == 15) ticks += std::atof(field.c_str());
    }
    return ticks / double(sysconf(_SC_CLK_TCK));
}

double loadAverage() {
    std::ifstream in("/proc/loadavg");
    double l = 0;
    in >> l;
    return l;
}

double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[std::min(v.size() - 1, static_cast<size_t>(p * (v.size() - 1) + 0.5))];
}

const char* kWords[] = {"parse", "token", "stream", "header", "buffer", "config", "request", "response", "handler",
                        "index", "query", "vector", "payload", "client", "server", "cache", "symbol", "chunk",
                        "embed", "score", "filter", "match", "project", "branch", "commit", "file", "path",
                        "module", "import", "export", "async", "await", "result", "error", "value", "record",
                        "builder", "factory", "manager", "service", "store", "reader", "writer", "lexer"};
constexpr size_t kWordCount = sizeof kWords / sizeof kWords[0];

std::string identifier(std::mt19937& rng) {
    std::string a = kWords[rng() % kWordCount], b = kWords[rng() % kWordCount];
    b[0] = static_cast<char>(std::toupper(b[0]));
    return a + b;
}

std::string codeText(std::mt19937& rng, const std::string& name) {
    std::string code = "function " + name + "(" + identifier(rng) + ", " + identifier(rng) + ") {\n";
    const int lines = 8 + static_cast<int>(rng() % 30);
    for (int i = 0; i < lines; ++i) {
        code += "    const " + identifier(rng) + " = " + identifier(rng) + "." + identifier(rng) + "(" + identifier(rng) + ");\n";
    }
    code += "    return " + identifier(rng) + ";\n}\n";
    return code;
}

std::string hexId(std::mt19937_64& rng) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%08X-%04X-4%03X-8%03X-%012llX", unsigned(rng() & 0xffffffff), unsigned(rng() & 0xffff),
                  unsigned(rng() & 0xfff), unsigned(rng() & 0xfff), static_cast<unsigned long long>(rng() & 0xffffffffffffULL));
    return buf;
}

}  // namespace

int main(int argc, char** argv) {
    size_t nPoints = 100000, dim = 768, nQueries = 300, streams = 4;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string a = argv[i];
        if (a == "--points") nPoints = std::stoul(argv[i + 1]);
        if (a == "--dim") dim = std::stoul(argv[i + 1]);
        if (a == "--queries") nQueries = std::stoul(argv[i + 1]);
        if (a == "--streams") streams = std::max<size_t>(1, std::stoul(argv[i + 1]));
    }
    const fs::path server = fs::canonical("/proc/self/exe").parent_path() / "velquarion-vectordb";
    char tmpl[] = "/tmp/vqbench-XXXXXX";
    const fs::path data = mkdtemp(tmpl);
    const int port = freePort();
    std::vector<std::string> args = {server.string(), "--port", std::to_string(port), "--data", (data / "db").string()};
    std::vector<char*> cargs;
    for (auto& a : args) cargs.push_back(a.data());
    cargs.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    if (posix_spawn(&pid, cargs[0], &actions, nullptr, cargs.data(), environ) != 0) {
        std::fprintf(stderr, "cannot start %s\n", cargs[0]);
        return 1;
    }
    const std::string base = "http://127.0.0.1:" + std::to_string(port);
    vq::VectorStore store(base, "bench");
    for (int i = 0; i < 200 && !store.checkHealth(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));

    std::printf("[Benchmark] generating %zu points of %zu dimensions\n", nPoints, dim);
    std::mt19937 rng(42);
    std::mt19937_64 rng64(42);
    std::normal_distribution<float> gauss;
    // Embeddings of code cluster by topic; random points around a few hundred centres mimic that.
    const size_t nCentres = 400;
    std::vector<std::vector<float>> centres(nCentres, std::vector<float>(dim));
    for (auto& c : centres) {
        for (auto& x : c) x = gauss(rng);
    }
    auto normalised = [](std::vector<float> v) {
        double s = 0;
        for (float x : v) s += double(x) * x;
        const float inv = float(1 / std::sqrt(s));
        for (auto& x : v) x *= inv;
        return v;
    };
    std::vector<vq::VectorPoint> points;
    points.reserve(nPoints);
    std::vector<std::string> files;
    for (size_t i = 0; i < nPoints / 8 + 1; ++i) files.push_back("src/" + std::string(kWords[i % kWordCount]) + "/" + identifier(rng) + std::to_string(i) + ".ts");
    double rawBytes = 0;
    for (size_t i = 0; i < nPoints; ++i) {
        const auto& c = centres[rng() % nCentres];
        std::vector<float> v(dim);
        for (size_t d = 0; d < dim; ++d) v[d] = c[d] + 0.6f * gauss(rng);
        v = normalised(std::move(v));
        const std::string name = identifier(rng);
        const std::string code = codeText(rng, name);
        const std::string id = hexId(rng64);
        vq::Payload p = {
            {"chunk_id", id}, {"source_symbol_id", hexId(rng64)}, {"source_symbol_name", name},
            {"chunk_index", int64_t(0)}, {"total_chunks", int64_t(1)}, {"is_complete_symbol", true},
            {"file", files[i / 8]}, {"line", int64_t(rng() % 2000)}, {"end_line", int64_t(rng() % 2000 + 10)},
            {"code", code}, {"type", "function"}, {"symbol_name", name}, {"project", "bench"},
            {"language", "typescript"}, {"token_count", int64_t(code.size() / 4)}, {"content_hash", std::string(64, 'a')},
        };
        points.push_back({id, std::move(v), std::move(p)});
        std::string payloadJson;
        points.back().appendJson(payloadJson);
        rawBytes += double(dim * sizeof(float));
        rawBytes += double(vq::VectorPoint{"", {}, points.back().payload}.toJson()["payload"].dump().size());
    }

    store.ensureCollection(static_cast<int>(dim));
    {
        // The client's share of an upsert: encoding a 100-point body, against a general-purpose
        // JSON encoder of the same points as the baseline. Best of several rounds. Goal: under
        // 50 us a point, so that 20,000 upserts/s cost the client less than one core.
        const std::vector<vq::VectorPoint> hundred(points.begin(), points.begin() + std::min<size_t>(100, points.size()));
        auto best = [](auto&& encode) {
            double bestMs = 1e9;
            for (int round = 0; round < 20; ++round) {
                const auto t = std::chrono::steady_clock::now();
                const size_t size = encode();
                bestMs = std::min(bestMs, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count());
                if (size == 0) std::abort();
            }
            return bestMs;
        };
        const double ours = best([&] { return vq::encodeUpsertBody(hundred).size(); });
        const double general = best([&] {
            nlohmann::json body = {{"points", nlohmann::json::array()}};
            for (const auto& p : hundred) body["points"].push_back(p.toJson());
            return body.dump().size();
        });
        const double perPoint = ours * 1000.0 / double(hundred.size());
        std::printf("[Benchmark] client encoding of a %zu-point upsert body: %.2f ms = %.1f us per point (goal < 50 us, %s); "
                    "%.1fx faster than a general JSON encoder (baseline, same run: %.2f ms)\n",
                    hundred.size(), ours, perPoint, perPoint < 50 ? "met" : "NOT MET", ours > 0 ? general / ours : 0.0, general);
    }
    if (const char* dump = std::getenv("VQ_BENCH_DUMP")) {
        std::string body = "{\"points\":[";
        for (size_t i = 0; i < 100; ++i) {
            if (i) body += ",";
            points[i].appendJson(body);
        }
        body += "]}";
        std::ofstream(dump) << body;
    }
    // The first tenth goes through one upsertInBatches stream, as one project's indexer writes;
    // the rest through several at once, as when several projects index together.
    const size_t single = nPoints / 10;
    const double loadBefore = loadAverage();
    const double serverCpu0 = cpuSeconds(pid);
    auto t0 = Clock::now();
    store.upsertInBatches(std::vector<vq::VectorPoint>(points.begin(), points.begin() + single), 100);
    const double singleSeconds = std::chrono::duration<double>(Clock::now() - t0).count();
    t0 = Clock::now();
    {
        std::vector<std::thread> writers;
        const size_t rest = nPoints - single;
        for (size_t w = 0; w < streams; ++w) {
            writers.emplace_back([&, w] {
                vq::VectorStore own(base, "bench");
                const size_t from = single + rest * w / streams, to = single + rest * (w + 1) / streams;
                own.upsertInBatches(std::vector<vq::VectorPoint>(points.begin() + from, points.begin() + to), 100);
            });
        }
        for (auto& t : writers) t.join();
    }
    const double multiSeconds = std::chrono::duration<double>(Clock::now() - t0).count();
    const double serverCpuLoad = cpuSeconds(pid) - serverCpu0;
    const int stored = store.pointCount();

    std::vector<std::vector<float>> queries;
    for (size_t q = 0; q < nQueries; ++q) {
        const auto& c = centres[rng() % nCentres];
        std::vector<float> v(dim);
        for (size_t d = 0; d < dim; ++d) v[d] = c[d] + 0.6f * gauss(rng);
        queries.push_back(normalised(std::move(v)));
    }
    auto timeIt = [&](auto fn) {
        std::vector<double> ms;
        for (size_t q = 0; q < nQueries; ++q) {
            auto s = Clock::now();
            fn(q);
            ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - s).count());
        }
        return ms;
    };
    size_t recallHits = 0, recallTotal = 0;
    const size_t recallQueries = std::min<size_t>(nQueries, 30);
    std::vector<std::vector<vq::VectorSearchResult>> plainHits(nQueries);
    auto plain = timeIt([&](size_t q) { plainHits[q] = store.searchVectors(queries[q], 10, 0.0f); });
    for (size_t q = 0; q < recallQueries; ++q) {
        const auto& hits = plainHits[q];
        {
            std::vector<std::pair<float, size_t>> exact;
            exact.reserve(points.size());
            for (size_t i = 0; i < points.size(); ++i) {
                float s = 0;
                for (size_t d = 0; d < dim; ++d) s += queries[q][d] * points[i].vector[d];
                exact.push_back({s, i});
            }
            std::partial_sort(exact.begin(), exact.begin() + 10, exact.end(), [](auto& a, auto& b) { return a.first > b.first; });
            for (size_t k = 0; k < 10; ++k) {
                std::string want = points[exact[k].second].id;
                std::transform(want.begin(), want.end(), want.begin(), ::tolower);
                recallHits += std::any_of(hits.begin(), hits.end(), [&](auto& h) { return h.id == want; });
                ++recallTotal;
            }
        }
    }
    auto filtered = timeIt([&](size_t q) {
        store.searchWithFilter(queries[q], {nlohmann::json{{"key", "language"}, {"match", {{"value", "typescript"}}}},
                                            nlohmann::json{{"key", "file"}, {"match", {{"value", files[q % files.size()]}}}}},
                               10, 0.0f);
    });
    auto hybrid = timeIt([&](size_t q) {
        store.hybridSearch(queries[q], std::string(kWords[q % kWordCount]) + "" + std::string(kWords[(q * 7) % kWordCount]), 15, 0.0f);
    });
    const long peak = peakKb(pid);

    const double singleRate = double(single) / singleSeconds;
    const double upsertsPerSecond = double(nPoints - single) / multiSeconds;
    const double ratio = double(peak) * 1024.0 / rawBytes;
    std::printf("[Benchmark] stored %d points: %.0f upserts/s with one stream, %.0f upserts/s with %zu streams (goal >= 20000)\n",
                stored, singleRate, upsertsPerSecond, streams);
    std::printf("[Benchmark] server CPU per 100-point upsert request: %.2f ms (machine load average %.1f on %u cores)\n",
                serverCpuLoad * 1000.0 / (double(nPoints) / 100.0), loadBefore, std::thread::hardware_concurrency());
    std::printf("[Benchmark] plain    p50 %.2f ms  p99 %.2f ms  recall@10 vs exact %.3f\n", percentile(plain, 0.5),
                percentile(plain, 0.99), recallTotal ? double(recallHits) / double(recallTotal) : 0.0);
    std::printf("[Benchmark] filtered p50 %.2f ms  p99 %.2f ms\n", percentile(filtered, 0.5), percentile(filtered, 0.99));
    std::printf("[Benchmark] hybrid   p50 %.2f ms  p99 %.2f ms (goal p50 < 5, p99 < 20)\n", percentile(hybrid, 0.5),
                percentile(hybrid, 0.99));
    std::printf("[Benchmark] server peak memory %.0f MB, raw vectors+payloads %.0f MB: %.2fx (goal < 1.5x)\n",
                double(peak) / 1024.0, rawBytes / 1048576.0, ratio);

    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    std::error_code ec;
    fs::remove_all(data, ec);
    const bool ok = upsertsPerSecond >= 20000 && percentile(hybrid, 0.5) < 5 && percentile(hybrid, 0.99) < 20 && ratio < 1.5;
    std::printf("[Benchmark] %s\n", ok ? "all goals met" : "some goals missed");
    return 0;
}
