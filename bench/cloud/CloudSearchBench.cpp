// The cloud server's uploads and index search with velquarion-vectordb behind it.
//
// Uploads: N code-like points of `dim` numbers go straight to a collection of the database (the
// baseline, with the text indexes the cloud makes) and then through the cloud's own upload route
// into one personal index, in batches of 500, several streams at once; the two rates are printed
// side by side (goal: through the cloud at least 0.8 of straight). The two take turns in --rounds
// (default 4), so other work on the machine weighs on both alike, each turn starting once the
// database has linked its graphs (its CPU figures then count the linking of the load's own points,
// as far as it kept up while loading). The batches' bodies are written
// before the clock starts (up to --body-memory MB, default 2048: all of them up to some 200,000
// points of 768 numbers), so both rates are the servers' and not this program's. Then eight
// uploads of 100000 points of 16 numbers (about 45 MB each) go to eight indexes of a fresh cloud
// server at once (from two accounts, as one may hold only half of what the server receives), and its resident memory is
// printed: the peak while they run (goal under 1.5 GB) and how soon it is back under 300 MB after the last (goal within
// 30 s). --memory-uploads 0 leaves this out.
//
// Searches: once the database has linked its nearest-neighbour graph, the bench times searches
// through the cloud's search route one after another, as the application sends them (the hybrid
// query with the search text, limit 15 for a top_k of 5), and plain ones without text. Prints
// p50 and p99 of each beside the goal (p99 under 50 ms), and the same query straight to the
// database as the baseline of what the cloud server adds.
//
//   cloud_search_bench [--points 100000] [--dim 768] [--queries 500] [--streams 4] [--graph-wait SECONDS]
//                      [--memory-uploads 8] [--rounds 4] [--body-memory 2048] [--hold]
//   cloud_search_bench --attach-cloud http://127.0.0.1:PORT/api/v1 --attach-db http://127.0.0.1:PORT [--queries N]
//
// --attach-* times the searches again against the servers of a run still going (one waiting for
// its graph, say, or one kept by --hold), signed in as the account that run registered; nothing
// is loaded. --hold keeps the servers of a run after its figures until standard input ends, so a
// million points loaded once can be timed again on a quiet machine.
//
// --graph-wait bounds the wait for the graph (default 3600 s); searches timed before it is whole
// are partly exact scans, and the share of points linked is printed beside the figures.
// A million points of 768 numbers take about 3 GB in the database's memory and 5 GB on disk
// (TMPDIR picks the disk) and several minutes to load. Vectors are made batch by batch from
// seeds, so this program holds only the cluster centres.

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "CloudService.h"
#include "LocalServices.h"
#include "core/http/HttpClient.h"
#include "core/system/Process.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kClusters = 2000;
constexpr int kBatch = 500;
const char* const kWords[] = {"parse",  "config", "session", "token", "invoice", "render", "cache",   "retry",
                              "stream", "buffer", "socket",  "query", "index",   "schema", "migrate", "encode"};

struct Space {
    int dim;
    std::vector<float> centres;  // kClusters x dim
    explicit Space(int d) : dim(d), centres(std::size_t(kClusters) * std::size_t(d)) {
        std::mt19937 rng(1);
        std::normal_distribution<float> n(0.0f, 1.0f);
        for (auto& x : centres) x = n(rng);
    }
    // The point `i`: its cluster's centre plus noise, the same every time.
    std::vector<float> point(std::uint64_t i, float spread = 0.6f) const {
        std::mt19937 rng(static_cast<unsigned>(i * 2654435761u + 17));
        std::normal_distribution<float> n(0.0f, spread);
        const std::size_t c = std::size_t(i % kClusters) * std::size_t(dim);
        std::vector<float> v(static_cast<std::size_t>(dim));
        for (int d = 0; d < dim; ++d) v[std::size_t(d)] = centres[c + std::size_t(d)] + n(rng);
        return v;
    }
};

void appendFloats(std::string& out, const std::vector<float>& v) {
    out.push_back('[');
    char buf[32];
    for (std::size_t i = 0; i < v.size(); ++i) {
        if (i) out.push_back(',');
        out.append(buf, std::to_chars(buf, buf + sizeof buf, v[i]).ptr);
    }
    out.push_back(']');
}

std::string uuidOf(std::uint64_t i) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "00000000-0000-4000-8000-%012llu", static_cast<unsigned long long>(i));
    return buf;
}

// The payload of point `i`, as the cloud takes it and as the cloud stores it in the database.
struct PointText {
    std::string cloud, stored;
};
PointText payloadOf(std::uint64_t i) {
    const std::string a = kWords[i % 16], b = kWords[(i / 16) % 16];
    const std::string code = "func " + a + "_" + b + "(ctx Context) error { return " + b + ".Do(ctx) }";
    const std::string file = "pkg/" + a + "/" + std::to_string(i % 997) + ".go";
    const std::string symbol = a + "_" + b + std::to_string(i);
    const std::string line = std::to_string(i % 400 + 1);
    return {"{\"content\":\"" + code + "\",\"filePath\":\"" + file + "\",\"symbolName\":\"" + symbol +
                "\",\"symbolKind\":\"function\",\"startLine\":" + line +
                ",\"language\":\"go\",\"isCompleteSymbol\":true}",
            "{\"code\":\"" + code + "\",\"file\":\"" + file + "\",\"symbol_name\":\"" + symbol +
                "\",\"type\":\"function\",\"line\":" + line + ",\"language\":\"go\",\"is_complete_symbol\":true}"};
}

// Points [from, to) as an upload body: the cloud's form, or the database's (`stored`).
std::string uploadBody(const Space& space, std::uint64_t from, std::uint64_t to, bool stored = false) {
    std::string body = "{\"points\":[";
    for (std::uint64_t i = from; i < to; ++i) {
        if (i > from) body.push_back(',');
        body += "{\"id\":\"" + uuidOf(i) + "\",\"vector\":";
        appendFloats(body, space.point(i));
        const PointText payload = payloadOf(i);
        body += ",\"payload\":" + (stored ? payload.stored : payload.cloud) + "}";
    }
    return body + "]}";
}

vq::HttpResponse send(const char* method, const std::string& url, const std::string& body,
                      const std::string& token = {}) {
    thread_local vq::HttpClient http;
    vq::HttpRequest r;
    r.method = method;
    r.url = url;
    r.body = body;
    r.timeout = std::chrono::seconds(600);
    r.headers.emplace_back("Content-Type", "application/json");
    if (!token.empty()) r.headers.emplace_back("Authorization", "Bearer " + token);
    return http.send(r);
}

vq::HttpResponse post(const std::string& url, const std::string& body, const std::string& token = {}) {
    return send("POST", url, body, token);
}

// The bodies of a load's batches, made ahead of the streams that send them, so the load times the
// server taking them and not this program writing them: formatting 500 points of 768 numbers takes
// a core longer than the database takes to store them, and made inside the streams it held each
// stream idle for most of its time (the straight figure came out at a fifth of what the database
// takes). Bodies up to `budget` bytes are all made before the clock starts (every batch, for
// loads of up to some 200,000 points of 768 numbers); the rest are made by helper threads while
// the load runs, and the share made so is printed. Any thread may call next().
class Bodies {
public:
    using Make = std::function<std::string(std::uint64_t from, std::uint64_t to)>;
    Bodies(std::uint64_t points, Make make, std::size_t budget)
        : points_(points),
          batches_((points + kBatch - 1) / kBatch),
          make_(std::move(make)),
          budget_(budget),
          slots_(batches_) {
        const unsigned helpers = std::max(2u, std::thread::hardware_concurrency());
        for (unsigned t = 0; t < helpers; ++t) makers_.emplace_back([this] { makeAll(); });
        // Made before the clock starts: until the budget is full or every batch is made.
        std::unique_lock lock(mu_);
        cv_.wait(lock, [&] { return made_ == batches_ || held_ >= budget_; });
        ready_ = true;
    }
    ~Bodies() {
        {
            std::lock_guard lock(mu_);
            stopping_ = true;
        }
        cv_.notify_all();
    }

    // The next batch to send ([from, to) and its body), in order; nullopt when all are taken.
    std::optional<std::pair<std::uint64_t, std::string>> next() {
        const std::uint64_t b = taken_.fetch_add(1);
        if (b >= batches_) return std::nullopt;
        std::unique_lock lock(mu_);
        cv_.wait(lock, [&] { return slots_[b].has_value(); });
        std::string body = std::move(*slots_[b]);
        slots_[b].reset();
        held_ -= body.size();
        cv_.notify_all();
        return std::make_pair(b * kBatch, std::move(body));
    }
    // The share of the batches made after the clock started.
    double madeDuringLoad() const { return batches_ ? double(late_) / double(batches_) : 0; }

private:
    void makeAll() {
        for (;;) {
            std::uint64_t b;
            {
                std::unique_lock lock(mu_);
                // Within the budget, before the clock starts and after.
                cv_.wait(lock, [&] { return stopping_ || next_ == batches_ || held_ < budget_; });
                if (stopping_ || next_ == batches_) return;
                b = next_++;
                if (ready_) ++late_;
            }
            std::string body = make_(b * kBatch, std::min(points_, (b + 1) * kBatch));
            std::lock_guard lock(mu_);
            held_ += body.size();
            slots_[b] = std::move(body);
            ++made_;
            cv_.notify_all();
        }
    }

    const std::uint64_t points_, batches_;
    const Make make_;
    const std::size_t budget_;
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<std::optional<std::string>> slots_;
    std::uint64_t next_ = 0, made_ = 0, late_ = 0;
    std::size_t held_ = 0;
    bool ready_ = false, stopping_ = false;
    std::atomic<std::uint64_t> taken_{0};
    std::vector<std::jthread> makers_;
};

void noteLateBodies(const Bodies& bodies, const char* load) {
    if (bodies.madeDuringLoad() > 0)
        std::printf("[CloudSearch] %.0f%% of the bodies of the load %s were made while it ran (--body-memory)\n",
                    100 * bodies.madeDuringLoad(), load);
}

// Sends the batches of `bodies`, `streams` at a time, with a line every 100000 points; `upload`
// sends one batch and answers whether it was stored. Answers the seconds the whole load took.
double load(Bodies& bodies, int streams, const std::function<bool(const std::string&)>& upload) {
    const auto t0 = Clock::now();
    std::atomic<bool> failed{false};
    std::vector<std::jthread> loaders;
    for (int s = 0; s < streams; ++s)
        loaders.emplace_back([&] {
            while (!failed) {
                auto batch = bodies.next();
                if (!batch) return;
                if (!upload(batch->second)) failed = true;
                if ((batch->first + kBatch) % 100000 == 0)
                    std::fprintf(stderr, "[CloudSearch] %llu points sent\n",
                                 static_cast<unsigned long long>(batch->first + kBatch));
            }
        });
    loaders.clear();
    if (failed) throw std::runtime_error("the upload failed");
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// A process's resident memory in MB: now (VmRSS) or at its peak (VmHWM).
double residentMb(int pid, const char* field = "VmRSS:") {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind(field, 0) == 0) return std::atof(line.c_str() + std::strlen(field)) / 1024.0;
    return 0;
}

// Waits until the database has linked the collection's graph (or needs none, or `seconds` have
// passed, or there is no such collection yet); answers the points linked.
std::size_t waitForGraph(const std::string& collectionUrl, int dim, int seconds) {
    const auto t0 = Clock::now();
    for (;;) {
        vq::HttpRequest r;
        r.url = collectionUrl;
        const auto reply = vq::HttpClient().send(r);
        if (reply.status == 404) return 0;  // not made yet
        const auto i = nlohmann::json::parse(reply.body)["result"];
        const auto& hnsw = i["config"]["hnsw_config"];
        const std::size_t graphFrom = hnsw.value("full_scan_threshold", std::size_t{0}) * 1024 / (4 * std::size_t(dim));
        const std::size_t stored = i["points_count"].get<std::size_t>();
        const std::size_t linked = i["indexed_vectors_count"].get<std::size_t>();
        if (linked >= stored || stored < graphFrom || hnsw["m"] == 0 ||
            Clock::now() - t0 > std::chrono::seconds(seconds))
            return linked;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
}

// CPU seconds (user and system) a process has used so far.
double cpuSeconds(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::size_t close = all.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream rest(all.substr(close + 2));
    std::string field;
    double ticks = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i)
        if (i == 14 || i == 15) ticks += std::atof(field.c_str());
    return ticks / double(sysconf(_SC_CLK_TCK));
}

// The baseline of the cloud's uploads: a collection of the database made as the cloud makes its own
// (with the same five text indexes); answers its URL.
std::string makeStraightCollection(const std::string& dbBase, int dim) {
    const std::string collection = dbBase + "/collections/bench_straight";
    auto must = [](const vq::HttpResponse& r, const char* what) {
        if (r.status != 200) throw std::runtime_error(std::string(what) + ": " + r.body.substr(0, 300));
    };
    must(send("PUT", collection, "{\"vectors\":{\"size\":" + std::to_string(dim) + ",\"distance\":\"Cosine\"}}"),
         "creating the baseline collection");
    for (const char* field : {"code", "symbol_name", "search_tags", "summary", "search_queries"})
        must(send("PUT", collection + "/index?wait=true",
                  std::string("{\"field_name\":\"") + field +
                      "\",\"field_schema\":{\"type\":\"text\",\"tokenizer\":\"word\",\"min_token_len\":2,"
                      "\"lowercase\":true}}"),
             "making a text index");
    return collection;
}

// Points [first, first + count) in batches, `streams` at a time, each batch sent by `upload`; the
// bodies in the database's form (`stored`) or the cloud's. Answers the seconds the load took.
double timedLoad(const Space& space, std::uint64_t first, std::uint64_t count, bool stored, int streams,
                 std::size_t bodyBudget, const char* what,
                 const std::function<vq::HttpResponse(const std::string&)>& upload) {
    Bodies bodies(
        count,
        [&](std::uint64_t from, std::uint64_t to) { return uploadBody(space, first + from, first + to, stored); },
        bodyBudget);
    const double seconds = load(bodies, streams, [&](const std::string& body) {
        const auto r = upload(body);
        if (r.status != 200) std::fprintf(stderr, "upload failed: %d %s\n", r.status, r.body.substr(0, 300).c_str());
        return r.status == 200;
    });
    noteLateBodies(bodies, what);
    return seconds;
}

// Eight (`uploads`) uploads of 100000 points of 16 numbers at once, each to an index of its own,
// through a cloud server started for them; prints its resident memory while they run and after.
void uploadMemory(const fs::path& bin, const fs::path& work, int dbPort, int uploads) {
    constexpr std::uint64_t kPoints = 100000;
    vqbench::CloudService cloud(bin, work / "memory", dbPort);
    // One account may hold only half of what the server receives at once, so the uploads come from
    // two accounts, as several people's would: the figure is the server's memory, not the share rule.
    const auto second = post(cloud.base() + "/auth/register",
                             R"({"email":"bench-second@example.com","password":"another long benchmark password"})");
    if (second.status != 201) throw std::runtime_error("registering a second account: " + second.body);
    const std::string tokens[2] = {cloud.accessToken(),
                                   nlohmann::json::parse(second.body)["accessToken"].get<std::string>()};
    const auto tokenOf = [&](int u) -> const std::string& { return tokens[u % 2]; };
    const Space space(16);
    std::vector<std::string> bodies, indexes;
    for (int u = 0; u < uploads; ++u) {
        bodies.push_back(uploadBody(space, u * kPoints, (u + 1) * kPoints));
        const auto created =
            post(cloud.base() + "/users/me/indexes",
                 "{\"name\":\"memory\",\"projectPath\":\"/bench/memory/" + std::to_string(u) + "\"}", tokenOf(u));
        if (created.status != 201) throw std::runtime_error("creating an index: " + created.body);
        indexes.push_back(cloud.base() + "/users/me/indexes/" +
                          nlohmann::json::parse(created.body)["id"].get<std::string>() + "/vectors");
    }
    const double before = residentMb(cloud.pid());
    const auto t0 = Clock::now();
    std::vector<int> statuses(std::size_t(uploads), 0);
    {
        std::vector<std::jthread> senders;
        for (int u = 0; u < uploads; ++u)
            senders.emplace_back([&, u] {
                const auto r = post(indexes[std::size_t(u)], bodies[std::size_t(u)], tokenOf(u));
                statuses[std::size_t(u)] = r.status;
                if (r.status != 200)
                    std::fprintf(stderr, "[CloudSearch] a large upload was answered %d: %s\n", r.status,
                                 r.body.substr(0, 200).c_str());
            });
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    const double peak = residentMb(cloud.pid(), "VmHWM:");
    const int stored = int(std::count(statuses.begin(), statuses.end(), 200));
    // Idle: how soon after the last answer the server is back under 300 MB (looked at for 30 s).
    const auto t1 = Clock::now();
    double idle = residentMb(cloud.pid()), after = 0;
    while (idle >= 300 && (after = std::chrono::duration<double>(Clock::now() - t1).count()) < 30) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        idle = residentMb(cloud.pid());
    }
    std::printf(
        "[CloudSearch] %d uploads of %llu points of 16 numbers (%.1f MB each) at once: %d stored in %.1f s (%.0f "
        "points/s)\n",
        uploads, static_cast<unsigned long long>(kPoints), double(bodies.front().size()) / 1e6, stored, seconds,
        double(stored) * double(kPoints) / seconds);
    std::printf("[CloudSearch] velquarion-cloud resident memory: %.0f MB before, peak %.0f MB (goal < 1500 MB)\n",
                before, peak);
    std::printf(
        "[CloudSearch] velquarion-cloud resident memory after the last: %.0f MB at %.1f s (goal < 300 MB within 30 "
        "s)\n",
        idle, after);
    // Their points go, so the database's work on them slows nothing after.
    for (int u = 0; u < uploads; ++u) {
        const std::string& vectors = indexes[std::size_t(u)];
        send("DELETE", vectors.substr(0, vectors.size() - std::strlen("/vectors")), {}, tokenOf(u));
    }
}

double percentile(std::vector<double> ms, double p) {
    if (ms.empty()) return 0;
    std::sort(ms.begin(), ms.end());
    return ms[std::min(ms.size() - 1, static_cast<std::size_t>(p * double(ms.size())))];
}

void report(const char* what, const std::vector<double>& ms) {
    std::printf("[CloudSearch] %-34s p50 %7.2f ms  p99 %7.2f ms  (goal: p99 < 50 ms)\n", what, percentile(ms, 0.5),
                percentile(ms, 0.99));
}

// Times `queries` searches one after another, after 20 that warm up: through the cloud with and
// without the search text, and the same hybrid query straight to the database's collection.
void timeSearches(const std::string& index, const std::string& token, const std::string& collectionUrl,
                  const Space& space, std::uint64_t points, int queries) {
    std::mt19937 rng(7);
    std::vector<double> hybrid, plain, direct;
    for (int q = -20; q < queries; ++q) {  // the first 20 warm up
        const std::uint64_t near = rng() % points;
        const auto v = space.point(near, 0.9f);
        std::string text = std::string(kWords[rng() % 16]) + " " + kWords[rng() % 16] + " handler";
        std::string vector;
        appendFloats(vector, v);
        const std::string withText =
            "{\"vector\":" + vector + ",\"query\":\"" + text + "\",\"limit\":15,\"threshold\":0.35}";
        const std::string withoutText = "{\"vector\":" + vector + ",\"limit\":15,\"threshold\":0.35}";
        auto timed = [](std::vector<double>& into, bool keep, const auto& call) {
            const auto s = Clock::now();
            const auto r = call();
            if (r.status != 200) throw std::runtime_error("search failed: " + r.body.substr(0, 300));
            if (keep) into.push_back(std::chrono::duration<double, std::milli>(Clock::now() - s).count());
        };
        timed(hybrid, q >= 0, [&] { return post(index + "/search", withText, token); });
        timed(plain, q >= 0, [&] { return post(index + "/search", withoutText, token); });
        timed(direct, q >= 0, [&] {
            std::string body = "{\"prefetch\":[{\"query\":" + vector + ",\"limit\":30},{\"query\":" + vector +
                               ",\"filter\":{\"should\":[";
            for (const char* f : {"code", "symbol_name", "search_tags", "summary", "search_queries"})
                body += std::string(f == std::string("code") ? "" : ",") + "{\"key\":\"" + f +
                        "\",\"match\":{\"text\":\"" + text + "\"}}";
            body += "]},\"limit\":30}],\"query\":{\"fusion\":\"rrf\"},\"limit\":15,\"with_payload\":true}";
            return post(collectionUrl + "/points/query", body);
        });
    }
    std::printf("[CloudSearch] %d searches of %llu points, one at a time:\n", queries,
                static_cast<unsigned long long>(points));
    report("cloud search, hybrid (with text)", hybrid);
    report("cloud search, plain (no text)", plain);
    report("same hybrid query to the database", direct);
}

// Signs in as the account a run of this program registered (for --attach).
std::string signIn(const std::string& cloudBase) {
    const auto r =
        post(cloudBase + "/auth/login", std::string(R"({"email":")") + vqbench::CloudService::kEmail +
                                            R"(","password":")" + vqbench::CloudService::kPassword + R"("})");
    if (r.status != 200) throw std::runtime_error("signing in: " + r.body);
    return nlohmann::json::parse(r.body)["accessToken"].get<std::string>();
}

}  // namespace

int main(int argc, char** argv) {
    std::uint64_t points = 100000;
    int dim = 768, queries = 500, streams = 4, graphWait = 3600, memoryUploads = 8, rounds = 4;
    std::size_t bodyBudget = std::size_t(2048) << 20;
    bool hold = false;
    std::string attachCloud, attachDb;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--hold") {
            hold = true;
            continue;
        }
        // Every other option takes a value.
        const char* value = ++i < argc ? argv[i] : nullptr;
        if (value && a == "--points")
            points = std::stoull(value);
        else if (value && a == "--dim")
            dim = std::stoi(value);
        else if (value && a == "--queries")
            queries = std::stoi(value);
        else if (value && a == "--attach-cloud")
            attachCloud = value;
        else if (value && a == "--attach-db")
            attachDb = value;
        else if (value && a == "--graph-wait")
            graphWait = std::stoi(value);
        else if (value && a == "--streams")
            streams = std::max(1, std::stoi(value));
        else if (value && a == "--rounds")
            rounds = std::max(1, std::stoi(value));
        else if (value && a == "--body-memory")
            bodyBudget = std::size_t(std::max(1, std::stoi(value))) << 20;
        else if (value && a == "--memory-uploads")
            memoryUploads = std::max(0, std::stoi(value));
        else {
            std::fprintf(stderr,
                         "usage: cloud_search_bench [--points N] [--dim N] [--queries N] [--streams N] "
                         "[--graph-wait SECONDS] [--memory-uploads N] [--rounds N] [--body-memory MB] [--hold]\n");
            return 2;
        }
    }
    rounds = int(std::max<std::uint64_t>(1, std::min<std::uint64_t>(std::uint64_t(rounds), points / kBatch)));
    if (!attachCloud.empty() && !attachDb.empty()) {
        try {
            const std::string token = signIn(attachCloud);
            vq::HttpRequest r;
            r.url = attachCloud + "/users/me/indexes";
            r.headers.emplace_back("Authorization", "Bearer " + token);
            const auto index = nlohmann::json::parse(vq::HttpClient().send(r).body).at(0);
            const std::string collectionUrl = attachDb + "/collections/" + index["collectionName"].get<std::string>();
            vq::HttpRequest c;
            c.url = collectionUrl;
            const auto i = nlohmann::json::parse(vq::HttpClient().send(c).body)["result"];
            points = i["points_count"].get<std::uint64_t>();
            dim = i["config"]["params"]["vectors"]["size"].get<int>();
            std::printf("[CloudSearch] attached: %llu points of %d numbers, %zu linked in the graph\n",
                        static_cast<unsigned long long>(points), dim, i["indexed_vectors_count"].get<std::size_t>());
            timeSearches(attachCloud + "/users/me/indexes/" + index["id"].get<std::string>(), token, collectionUrl,
                         Space(dim), points, queries);
            return 0;
        } catch (const std::exception& e) {
            std::fprintf(stderr, "cloud_search_bench: %s\n", e.what());
            return 1;
        }
    }
    const fs::path bin = fs::canonical("/proc/self/exe").parent_path();
    const fs::path tmp = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp";
    std::string tmpl = (tmp / "vqcloudbench-XXXXXX").string();
    const fs::path work = mkdtemp(tmpl.data());

    const int dbPort = vqbench::freePort();
    vq::ProcessOptions db;
    db.argv = {(bin / "velquarion-vectordb").string(), "--port", std::to_string(dbPort), "--data",
               (work / "db").string()};
    auto database = std::make_unique<vq::ChildProcess>(
        db, vq::ChildProcess::Stdios{vq::Stdio::Null, vq::Stdio::Null, vq::Stdio::Inherit});
    const std::string dbBase = "http://127.0.0.1:" + std::to_string(dbPort);
    int exitCode = 0;
    try {
        vqbench::CloudService cloud(bin, work, dbPort);
        const std::string token = cloud.accessToken();
        const auto created =
            post(cloud.base() + "/users/me/indexes", R"({"name":"bench","projectPath":"/bench/project"})", token);
        if (created.status != 201) throw std::runtime_error("creating the index: " + created.body);
        const auto info = nlohmann::json::parse(created.body);
        const std::string index = cloud.base() + "/users/me/indexes/" + info["id"].get<std::string>();
        const std::string collection = info["collectionName"].get<std::string>();
        const Space space(dim);

        // The same points straight to the database and through the cloud's upload route, in rounds
        // that take turns (a share of the points straight, the same share through the cloud), so a
        // machine busy with other work weighs on both alike; with the CPU each server spent on them
        // (the database's graph included, as it links while loading).
        const std::string straightCollection = makeStraightCollection(dbBase, dim);
        double straightSeconds = 0, throughSeconds = 0, straightDbCpu = 0, dbCpu = 0, cloudCpu = 0;
        std::vector<double> ratios;
        for (int round = 0; round < rounds; ++round) {
            const std::uint64_t first = points * std::uint64_t(round) / std::uint64_t(rounds);
            const std::uint64_t count = points * std::uint64_t(round + 1) / std::uint64_t(rounds) - first;
            // Each load starts with both graphs linked, so it pays for its own linking only: the
            // database links in the gaps between writes, and the gaps of one load would otherwise
            // take in the other's.
            const auto linked = [&] {
                waitForGraph(straightCollection, dim, graphWait);
                waitForGraph(dbBase + "/collections/" + collection, dim, graphWait);
            };
            linked();
            double db0 = cpuSeconds(database->pid());
            const double straight = timedLoad(
                space, first, count, true, streams, bodyBudget, "straight",
                [&](const std::string& body) { return send("PUT", straightCollection + "/points?wait=true", body); });
            straightDbCpu += cpuSeconds(database->pid()) - db0;
            linked();
            db0 = cpuSeconds(database->pid());
            const double cloud0 = cpuSeconds(cloud.pid());
            const double through =
                timedLoad(space, first, count, false, streams, bodyBudget, "through the cloud",
                          [&](const std::string& body) { return post(index + "/vectors", body, token); });
            dbCpu += cpuSeconds(database->pid()) - db0;
            cloudCpu += cpuSeconds(cloud.pid()) - cloud0;
            straightSeconds += straight;
            throughSeconds += through;
            ratios.push_back(straight / through);
            if (rounds > 1)
                std::printf("[CloudSearch] round %d: %.0f points/s straight, %.0f/s through the cloud (%.2f)\n",
                            round + 1, double(count) / straight, double(count) / through, straight / through);
        }
        std::sort(ratios.begin(), ratios.end());
        std::printf(
            "[CloudSearch] upload of %llu points of %d numbers, %d streams of %d: straight to the database "
            "%.0f/s, through velquarion-cloud %.0f/s (%.2f of straight, the median of %d rounds %.2f; goal >= 0.8)\n",
            static_cast<unsigned long long>(points), dim, streams, kBatch, double(points) / straightSeconds,
            double(points) / throughSeconds, straightSeconds / throughSeconds, rounds, ratios[ratios.size() / 2]);
        const double perK = 1000.0 / double(points);
        std::printf(
            "[CloudSearch] CPU per 1000 points: database %.2f s straight, %.2f s behind the cloud; "
            "velquarion-cloud %.2f s\n",
            straightDbCpu * perK, dbCpu * perK, cloudCpu * perK);
        // The baseline goes (its graph linked first), so its work slows nothing after.
        waitForGraph(straightCollection, dim, graphWait);
        if (send("DELETE", straightCollection, {}).status != 200)
            throw std::runtime_error("dropping the baseline collection");

        // The database links its graph in the background; searches are timed once it is done.
        const auto tg = Clock::now();
        const std::size_t linked = waitForGraph(dbBase + "/collections/" + collection, dim, graphWait);
        std::printf("[CloudSearch] %zu of %llu points linked in the graph %.1f s after the load\n", linked,
                    static_cast<unsigned long long>(points), std::chrono::duration<double>(Clock::now() - tg).count());

        timeSearches(index, token, dbBase + "/collections/" + collection, space, points, queries);
        // Last, so the graphs the database links for them slow nothing timed above.
        if (memoryUploads > 0) uploadMemory(bin, work, dbPort, memoryUploads);
        if (hold) {
            std::printf(
                "[CloudSearch] holding until standard input ends; time again with\n"
                "  cloud_search_bench --attach-cloud %s --attach-db %s --queries %d\n",
                cloud.base().c_str(), dbBase.c_str(), queries);
            std::fflush(stdout);
            for (int c; (c = std::getchar()) != EOF;) {
            }
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "cloud_search_bench: %s\n", e.what());
        exitCode = 1;
    }
    database.reset();
    std::error_code ec;
    fs::remove_all(work, ec);
    return exitCode;
}
