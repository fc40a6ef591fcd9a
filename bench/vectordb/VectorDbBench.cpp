// Loads code-like points into a fresh velquarion-vectordb through the local store (one stream,
// then several at once), waits for the nearest-neighbour graph, then times plain, filtered and
// hybrid queries against the same queries forced to an exact scan, measures recall@10 against an
// exact scan done here, and reports the server's CPU per point and peak memory against the raw
// size of the data. Every figure is printed beside its goal and a baseline from the same run.
//
//   vectordb_bench [--points 100000] [--dim 768] [--queries 300] [--streams 4] [--server PATH]
//
// --server runs another build of the server (say, main's, to compare against) instead of the one
// beside this program.
//
// Vectors are kept here for the recall check (points x dim x 4 bytes), made on every core before
// anything is timed; payloads are made batch by batch, so a million points fit in a few gigabytes
// on each side.

#include "core/http/HttpClient.h"
#include "vectorstore/VectorStore.h"

#include "BenchPoints.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using vqbench::cpuSeconds;
using vqbench::freePort;
using vqbench::Generator;
using vqbench::graphSettled;
using vqbench::kWordCount;
using vqbench::kWords;
using vqbench::percentile;
using vqbench::vectorJson;

long peakKb(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
    }
    return -1;
}

// CPU seconds (user + system) the process's live threads named `name` have used so far (threads
// that ended count only in the process total).
double threadCpuSeconds(pid_t pid, const std::string& name) {
    double ticks = 0;
    std::error_code ec;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::ifstream in(task.path() / "stat");
        std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const size_t open = all.find('('), close = all.rfind(')');
        if (open == std::string::npos || close == std::string::npos ||
            all.compare(open + 1, close - open - 1, name) != 0)
            continue;
        std::istringstream rest(all.substr(close + 2));
        std::string field;
        for (int i = 3; i <= 15 && rest >> field; ++i) {
            if (i == 14 || i == 15) ticks += std::atof(field.c_str());
        }
    }
    return ticks / double(sysconf(_SC_CLK_TCK));
}

// The server's graph-building threads are named so (the indexer and its pool).
const char* const kGraphThreads = "vqdb-graph";

double loadAverage() {
    std::ifstream in("/proc/loadavg");
    double l = 0;
    in >> l;
    return l;
}

// The bytes of a point's payload as compact JSON, which is what the server keeps of it.
size_t payloadBytes(const vq::Payload& payload) {
    static const size_t frame = [] {
        std::string empty;
        vq::VectorPoint{"", {}, {}}.appendJson(empty);
        return empty.size() - 2;  // all but the payload's own "{}"
    }();
    std::string text;
    vq::VectorPoint{"", {}, payload}.appendJson(text);
    return text.size() - frame;
}

const char* verdict(bool met) { return met ? "met" : "NOT MET"; }

}  // namespace

int main(int argc, char** argv) {
    size_t nPoints = 100000, dim = 768, nQueries = 300, streams = 4;
    fs::path server = fs::canonical("/proc/self/exe").parent_path() / "velquarion-vectordb";
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string a = argv[i];
        if (a == "--points") nPoints = std::stoul(argv[i + 1]);
        if (a == "--dim") dim = std::stoul(argv[i + 1]);
        if (a == "--queries") nQueries = std::stoul(argv[i + 1]);
        if (a == "--streams") streams = std::max<size_t>(1, std::stoul(argv[i + 1]));
        if (a == "--server") server = argv[i + 1];
    }
    // TMPDIR picks the disk: a million points need about 5 GB for the server's database.
    std::string tmpl = (fs::temp_directory_path() / "vqbench-XXXXXX").string();
    const fs::path data = mkdtemp(tmpl.data());
    const int port = freePort();
    const pid_t pid = vqbench::startServer(server.string(), port, (data / "db").string(), false);
    if (pid < 0) {
        std::fprintf(stderr, "cannot start %s\n", server.c_str());
        return 1;
    }
    const std::string base = "http://127.0.0.1:" + std::to_string(port);
    vq::VectorStore store(base, "bench");
    for (int i = 0; i < 200 && !store.checkHealth(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    const bool large = nPoints >= 1000000;
    std::printf("[Benchmark] %zu points of %zu dimensions (machine load average %.1f on %u cores), server %s\n",
                nPoints, dim, loadAverage(), std::thread::hardware_concurrency(), server.c_str());
    const Generator gen(dim, nPoints);

    store.ensureCollection(static_cast<int>(dim));
    // Vectors stay here for the exact recall check, made before anything is timed; everything else
    // is made batch by batch.
    std::vector<float> vectors(nPoints * dim);
    gen.makeVectors(vectors, nPoints);
    const std::vector<vq::VectorPoint> hundred = gen.batch(0, std::min<size_t>(100, nPoints), vectors.data());
    double generalParseMs = 0;
    {
        // The client's share of an upsert: encoding a 100-point body, against a general-purpose
        // JSON encoder of the same points as the baseline. Best of several rounds.
        auto best = [](auto&& encode) {
            double bestMs = 1e9;
            for (int round = 0; round < 20; ++round) {
                const auto t = std::chrono::steady_clock::now();
                const size_t size = encode();
                bestMs = std::min(
                    bestMs, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count());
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
        const std::string body = vq::encodeUpsertBody(hundred);
        generalParseMs = best([&] { return nlohmann::json::parse(body).size(); });
        const double perPoint = ours * 1000.0 / double(hundred.size());
        std::printf(
            "[Benchmark] client encoding of a %zu-point upsert body: %.1f us per point (goal < 50 us, %s); "
            "%.1fx faster than a general JSON encoder (baseline, same run: %.2f ms)\n",
            hundred.size(), perPoint, verdict(perPoint < 50), ours > 0 ? general / ours : 0.0, general);
    }
    std::vector<std::string> ids(nPoints);
    double rawBytes = 0;
    std::mutex rawMu;
    // Writes [from, to) in 100-point requests, making the next batch while the last is sent.
    auto write = [&](vq::VectorStore& st, size_t from, size_t to) {
        constexpr size_t kBatch = 100;
        double raw = 0;
        auto make = [&](size_t b) {
            auto pts = gen.batch(b, std::min(to, b + kBatch), vectors.data());
            for (size_t i = 0; i < pts.size(); ++i) {
                ids[b + i] = pts[i].id;
                std::transform(ids[b + i].begin(), ids[b + i].end(), ids[b + i].begin(), ::tolower);
                raw += double(dim * sizeof(float)) + double(payloadBytes(pts[i].payload));
            }
            return pts;
        };
        if (from >= to) return;
        auto next = make(from);
        for (size_t b = from; b < to; b += kBatch) {
            auto current = std::move(next);
            std::future<std::vector<vq::VectorPoint>> ahead;
            if (b + kBatch < to) ahead = std::async(std::launch::async, make, b + kBatch);
            st.upsertPoints(current);
            if (ahead.valid()) next = ahead.get();
        }
        std::lock_guard lock(rawMu);
        rawBytes += raw;
    };
    // The first tenth goes through one stream, as one project's indexer writes; the rest through
    // several at once, as when several projects index together.
    const size_t single = nPoints / 10;
    const double serverCpu0 = cpuSeconds(pid);
    const double graphCpu0 = threadCpuSeconds(pid, kGraphThreads);
    auto t0 = Clock::now();
    write(store, 0, single);
    const double singleSeconds = std::chrono::duration<double>(Clock::now() - t0).count();
    t0 = Clock::now();
    {
        std::vector<std::thread> writers;
        const size_t rest = nPoints - single;
        for (size_t w = 0; w < streams; ++w) {
            writers.emplace_back([&, w] {
                vq::VectorStore own(base, "bench");
                write(own, single + rest * w / streams, single + rest * (w + 1) / streams);
            });
        }
        for (auto& t : writers) t.join();
    }
    const double multiSeconds = std::chrono::duration<double>(Clock::now() - t0).count();
    const double serverCpuLoad = cpuSeconds(pid) - serverCpu0;
    const double graphCpuLoad = threadCpuSeconds(pid, kGraphThreads) - graphCpu0;

    // The graph is linked after the writes are answered: wait for it before timing queries.
    vq::HttpClient http;
    auto post = [&](const std::string& path, std::string body) {
        vq::HttpRequest r;
        r.method = "POST";
        r.url = base + path;
        r.body = std::move(body);
        r.timeout = std::chrono::seconds(120);
        r.headers.emplace_back("Content-Type", "application/json");
        r.headers.emplace_back("Expect", "");
        return http.send(r);
    };
    auto info = [&] {
        vq::HttpRequest r;
        r.url = base + "/collections/bench";
        return nlohmann::json::parse(http.send(r).body)["result"];
    };
    const auto tg = Clock::now();
    size_t indexed = 0, stored = 0;
    for (;;) {
        auto i = info();
        indexed = i["indexed_vectors_count"].get<size_t>();
        stored = i["points_count"].get<size_t>();
        if (graphSettled(i, dim) || std::chrono::duration<double>(Clock::now() - tg).count() > 1800) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    const double graphSeconds = std::chrono::duration<double>(Clock::now() - tg).count();
    const double serverCpuGraph = cpuSeconds(pid) - serverCpu0 - serverCpuLoad;
    const double graphCpuAll = threadCpuSeconds(pid, kGraphThreads) - graphCpu0;

    std::mt19937 qrng(7);
    std::vector<std::vector<float>> queries;
    for (size_t q = 0; q < nQueries; ++q) queries.push_back(gen.vector(qrng));
    const std::string exactParams = ",\"params\":{\"exact\":true}";
    auto plainBody = [&](size_t q, bool exact) {
        return "{\"query\":" + vectorJson(queries[q]) + ",\"limit\":10" + (exact ? exactParams : "") + "}";
    };
    auto filteredBody = [&](size_t q, bool exact) {
        return vqbench::filteredQueryBody(queries[q], gen.files[q % gen.files.size()], exact);
    };
    // The same request the store's hybrid search sends (dense + text-filtered dense, fused by RRF).
    auto hybridBody = [&](size_t q, bool exact) {
        const std::string text = std::string(kWords[q % kWordCount]) + " " + std::string(kWords[(q * 7) % kWordCount]);
        std::string should = "[";
        const char* fields[] = {"code", "symbol_name", "search_tags", "summary", "search_queries"};
        for (size_t f = 0; f < 5; ++f) {
            if (f) should += ",";
            should +=
                "{\"key\":\"" + std::string(fields[f]) + "\",\"match\":{\"text\":" + nlohmann::json(text).dump() + "}}";
        }
        should += "]";
        const std::string v = vectorJson(queries[q]);
        const std::string p = exact ? exactParams : "";
        return "{\"prefetch\":[{\"query\":" + v + ",\"limit\":30" + p + "},{\"query\":" + v +
               ",\"filter\":{\"should\":" + should + "},\"limit\":30" + p +
               "}],\"query\":{\"fusion\":\"rrf\"},\"limit\":15,\"with_payload\":true}";
    };
    auto timeIt = [&](auto body, bool exact, std::vector<std::vector<std::string>>* found = nullptr) {
        std::vector<double> ms;
        for (size_t q = 0; q < nQueries; ++q) {
            std::string b = body(q, exact);
            auto s = Clock::now();
            auto r = post("/collections/bench/points/query", std::move(b));
            ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - s).count());
            if (r.status != 200) {
                std::fprintf(stderr, "query failed: %d %s\n", r.status, r.body.substr(0, 300).c_str());
                std::exit(1);
            }
            if (found) {
                auto j = nlohmann::json::parse(r.body);
                std::vector<std::string> got;
                for (const auto& p : j["result"]["points"]) got.push_back(p["id"].get<std::string>());
                found->push_back(std::move(got));
            }
        }
        return ms;
    };
    std::vector<std::vector<std::string>> graphHits, exactHits;
    // Exact first: it also warms the page cache and the server the same way for both.
    auto plainExact = timeIt(plainBody, true, &exactHits);
    auto plain = timeIt(plainBody, false, &graphHits);
    auto filteredExact = timeIt(filteredBody, true);
    auto filtered = timeIt(filteredBody, false);
    auto hybridExact = timeIt(hybridBody, true);
    auto hybrid = timeIt(hybridBody, false);
    // What the HTTP layer alone costs a request (framing, the hand-off to a worker and back, the
    // write): the round trip of a request whose handler does next to nothing, on the same client.
    std::vector<double> bare;
    for (size_t q = 0; q < nQueries; ++q) {
        vq::HttpRequest r;
        r.url = base + "/collections";
        auto s = Clock::now();
        const auto answer = http.send(r);
        bare.push_back(std::chrono::duration<double, std::milli>(Clock::now() - s).count());
        if (answer.status != 200) {
            std::fprintf(stderr, "GET /collections failed: %d\n", answer.status);
            std::exit(1);
        }
    }
    const long peak = peakKb(pid);

    // recall@10 of a sample of queries against an exact scan done here, in float, over every point.
    const size_t sample = std::min<size_t>(nQueries, 50);
    std::vector<std::vector<size_t>> truth(sample);
    {
        std::vector<std::thread> workers;
        const size_t nThreads = 4;
        for (size_t t = 0; t < nThreads; ++t) {
            workers.emplace_back([&, t] {
                for (size_t q = t; q < sample; q += nThreads) {
                    std::vector<std::pair<float, size_t>> best;
                    for (size_t i = 0; i < nPoints; ++i) {
                        const float* v = vectors.data() + i * dim;
                        float s = 0;
                        for (size_t d = 0; d < dim; ++d) s += queries[q][d] * v[d];
                        best.push_back({s, i});
                        if (best.size() >= 4096) {
                            std::partial_sort(best.begin(), best.begin() + 10, best.end(),
                                              [](auto& a, auto& b) { return a.first > b.first; });
                            best.resize(10);
                        }
                    }
                    std::partial_sort(best.begin(), best.begin() + std::min<size_t>(10, best.size()), best.end(),
                                      [](auto& a, auto& b) { return a.first > b.first; });
                    for (size_t k = 0; k < std::min<size_t>(10, best.size()); ++k) truth[q].push_back(best[k].second);
                }
            });
        }
        for (auto& w : workers) w.join();
    }
    auto recall = [&](const std::vector<std::vector<std::string>>& hits) {
        size_t hit = 0, total = 0;
        for (size_t q = 0; q < sample; ++q) {
            for (size_t i : truth[q]) {
                hit += std::find(hits[q].begin(), hits[q].end(), ids[i]) != hits[q].end();
                ++total;
            }
        }
        return total ? double(hit) / double(total) : 0.0;
    };

    const double singleRate = double(single) / singleSeconds;
    const double upsertsPerSecond = double(nPoints - single) / multiSeconds;
    const double ratio = double(peak) * 1024.0 / rawBytes;
    const double cpuPerPoint = serverCpuLoad * 1e6 / double(nPoints);
    // A server whose threads carry no names (an older build) shows all of its CPU as the requests'.
    const double requestPerPoint = (serverCpuLoad - graphCpuLoad) * 1e6 / double(nPoints);
    const double graphWhileWritingPerPoint = graphCpuLoad * 1e6 / double(nPoints);
    const double graphPerPoint = serverCpuGraph * 1e6 / double(nPoints);
    const double parsePerPoint = generalParseMs * 1000.0 / double(hundred.size());
    const double p50Goal = large ? 10 : 3, p99Goal = large ? 30 : 10;
    std::printf(
        "[Benchmark] stored %zu points: %.0f upserts/s with %zu streams (goal >= 20000, %s); "
        "one stream %.0f/s (baseline, same run: %.2fx)\n",
        stored, upsertsPerSecond, streams, verdict(upsertsPerSecond >= 20000), singleRate,
        upsertsPerSecond / singleRate);
    std::printf(
        "[Benchmark] server CPU per point while writing: %.1f us (goal <= 50 us, %s); %.1fx a general JSON parse of "
        "the same body here (baseline, same run: %.1f us per point)\n",
        cpuPerPoint, verdict(cpuPerPoint <= 50), cpuPerPoint / parsePerPoint, parsePerPoint);
    std::printf(
        "[Benchmark] of that, the request path: %.1f us per point (goal <= 50 us, %s); the graph build "
        "(threads named %s) meanwhile: %.1f us per point\n",
        requestPerPoint, verdict(requestPerPoint <= 50), kGraphThreads, graphWhileWritingPerPoint);
    std::printf(
        "[Benchmark] graph linked %.1f s after the last write answered: %.1f us server CPU per point, in the "
        "background (%zu of %zu points indexed)\n",
        graphSeconds, graphPerPoint, indexed, stored);
    std::printf("[Benchmark] graph build CPU in all (while writing and after): %.1f us per point\n",
                graphCpuAll * 1e6 / double(nPoints));
    auto line = [&](const char* what, const std::vector<double>& ms, const std::vector<double>& exact, bool goal) {
        const double p50 = percentile(ms, 0.5), p99 = percentile(ms, 0.99);
        std::printf("[Benchmark] %-8s p50 %.2f ms  p99 %.2f ms", what, p50, p99);
        if (goal)
            std::printf(" (goal p50 < %.0f, p99 < %.0f: %s)", p50Goal, p99Goal,
                        verdict(p50 < p50Goal && p99 < p99Goal));
        std::printf("; exact scan (baseline, same run) p50 %.2f ms p99 %.2f ms: %.1fx faster at p50\n",
                    percentile(exact, 0.5), percentile(exact, 0.99), percentile(exact, 0.5) / std::max(p50, 1e-9));
    };
    line("plain", plain, plainExact, false);
    line("filtered", filtered, filteredExact, false);
    line("hybrid", hybrid, hybridExact, true);
    std::printf(
        "[Benchmark] the HTTP layer alone (GET /collections, same client): p50 %.3f ms p99 %.3f ms; of the filtered "
        "query's p50 %.2f ms\n",
        percentile(bare, 0.5), percentile(bare, 0.99), percentile(filtered, 0.5));
    const double r = recall(graphHits);
    // How recall and time trade against the search's breadth (params.hnsw_ef), for tuning.
    for (size_t ef : {64, 128, 256, 512}) {
        std::vector<std::vector<std::string>> hits;
        auto ms = timeIt(
            [&](size_t q, bool) {
                return "{\"query\":" + vectorJson(queries[q]) +
                       ",\"limit\":10,\"params\":{\"hnsw_ef\":" + std::to_string(ef) + "}}";
            },
            false, &hits);
        std::printf("[Benchmark] plain at hnsw_ef %zu: recall@10 %.3f, p50 %.2f ms, p99 %.2f ms\n", ef, recall(hits),
                    percentile(ms, 0.5), percentile(ms, 0.99));
    }
    std::printf(
        "[Benchmark] recall@10 against an exact scan of %zu queries: %.3f (goal >= 0.95, %s); the server's exact "
        "mode %.3f (baseline, same run)\n",
        sample, r, verdict(r >= 0.95), recall(exactHits));
    std::printf("[Benchmark] server peak memory %.0f MB, raw vectors+payloads %.0f MB: %.2fx (goal <= 1.5x, %s)\n",
                double(peak) / 1024.0, rawBytes / 1048576.0, ratio, verdict(ratio <= 1.5));

    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    std::error_code ec;
    fs::remove_all(data, ec);
    const bool ok = upsertsPerSecond >= 20000 && cpuPerPoint <= 50 && percentile(hybrid, 0.5) < p50Goal &&
                    percentile(hybrid, 0.99) < p99Goal && r >= 0.95 && ratio <= 1.5;
    std::printf("[Benchmark] %s\n", ok ? "all goals met" : "some goals missed");
    return 0;
}
