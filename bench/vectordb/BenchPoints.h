#pragma once
// The points both vector-database benchmarks write: code-like payloads around a few hundred topic
// centres, each point made again from its number alone, so every server compared holds the same
// data. Also the small plumbing they share (a free port, percentiles). Header-only; any thread.

#include "LocalServices.h"
#include "vectorstore/VectorStore.h"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <spawn.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace vqbench {

inline double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[std::min(v.size() - 1, static_cast<size_t>(p * (v.size() - 1) + 0.5))];
}

inline const char* kWords[] = {"parse",   "token",  "stream", "header", "buffer",  "config",  "request", "response",
                               "handler", "index",  "query",  "vector", "payload", "client",  "server",  "cache",
                               "symbol",  "chunk",  "embed",  "score",  "filter",  "match",   "project", "branch",
                               "commit",  "file",   "path",   "module", "import",  "export",  "async",   "await",
                               "result",  "error",  "value",  "record", "builder", "factory", "manager", "service",
                               "store",   "reader", "writer", "lexer"};
inline constexpr size_t kWordCount = sizeof kWords / sizeof kWords[0];

inline std::string identifier(std::mt19937& rng) {
    std::string a = kWords[rng() % kWordCount], b = kWords[rng() % kWordCount];
    b[0] = static_cast<char>(std::toupper(b[0]));
    return a + b;
}

inline std::string codeText(std::mt19937& rng, const std::string& name) {
    std::string code = "function " + name + "(" + identifier(rng) + ", " + identifier(rng) + ") {\n";
    const int lines = 8 + static_cast<int>(rng() % 30);
    for (int i = 0; i < lines; ++i) {
        code += "    const " + identifier(rng) + " = " + identifier(rng) + "." + identifier(rng) + "(" +
                identifier(rng) + ");\n";
    }
    code += "    return " + identifier(rng) + ";\n}\n";
    return code;
}

inline std::string hexId(std::mt19937_64& rng) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%08X-%04X-4%03X-8%03X-%012llX", unsigned(rng() & 0xffffffff),
                  unsigned(rng() & 0xffff), unsigned(rng() & 0xfff), unsigned(rng() & 0xfff),
                  static_cast<unsigned long long>(rng() & 0xffffffffffffULL));
    return buf;
}

// One generated point: its vector comes from a rng seeded by its number, so any point can be
// made again without keeping it.
struct Generator {
    size_t dim;
    std::vector<std::vector<float>> centres;
    std::vector<std::string> files;

    Generator(size_t dim_, size_t nPoints) : dim(dim_) {
        std::mt19937 rng(42);
        std::normal_distribution<float> gauss;
        // Embeddings of code cluster by topic; random points around a few hundred centres mimic that.
        centres.assign(400, std::vector<float>(dim));
        for (auto& c : centres) {
            for (auto& x : c) x = gauss(rng);
        }
        for (size_t i = 0; i < nPoints / 8 + 1; ++i) {
            files.push_back("src/" + std::string(kWords[i % kWordCount]) + "/" + identifier(rng) + std::to_string(i) +
                            ".ts");
        }
    }
    static void normalise(std::vector<float>& v) {
        double s = 0;
        for (float x : v) s += double(x) * x;
        const float inv = float(1 / std::sqrt(s));
        for (auto& x : v) x *= inv;
    }
    std::vector<float> vector(std::mt19937& rng) const {
        std::normal_distribution<float> gauss;
        const auto& c = centres[rng() % centres.size()];
        std::vector<float> v(dim);
        for (size_t d = 0; d < dim; ++d) v[d] = c[d] + 0.6f * gauss(rng);
        normalise(v);
        return v;
    }
    // The vector of point i: the same in every run and for every build compared.
    std::vector<float> vectorOf(size_t i) const {
        std::mt19937 rng(uint32_t(i * 2654435761u + 17));
        return vector(rng);
    }
    // Point i with its vector taken from `vectors` (made beforehand by vectorOf, so that making
    // them does not compete with the server for the processor while writes are timed).
    vq::VectorPoint point(size_t i, const float* vectors) const {
        std::mt19937 rng(uint32_t(i * 2654435761u + 0x9E3779B9u));
        std::mt19937_64 rng64(i * 0x9E3779B97F4A7C15ULL + 5);
        std::vector<float> v(vectors + i * dim, vectors + (i + 1) * dim);
        const std::string name = identifier(rng);
        const std::string code = codeText(rng, name);
        const std::string id = hexId(rng64);
        vq::Payload p = {
            {"chunk_id", id},
            {"source_symbol_id", hexId(rng64)},
            {"source_symbol_name", name},
            {"chunk_index", int64_t(0)},
            {"total_chunks", int64_t(1)},
            {"is_complete_symbol", true},
            {"file", files[i / 8]},
            {"line", int64_t(rng() % 2000)},
            {"end_line", int64_t(rng() % 2000 + 10)},
            {"code", code},
            {"type", "function"},
            {"symbol_name", name},
            {"project", "bench"},
            {"language", "typescript"},
            {"token_count", int64_t(code.size() / 4)},
            {"content_hash", std::string(64, 'a')},
        };
        return {id, std::move(v), std::move(p)};
    }
    std::vector<vq::VectorPoint> batch(size_t from, size_t to, const float* vectors) const {
        std::vector<vq::VectorPoint> out;
        out.reserve(to - from);
        for (size_t i = from; i < to; ++i) out.push_back(point(i, vectors));
        return out;
    }
    // Fills vectors (n x dim) on every core.
    void makeVectors(std::vector<float>& vectors, size_t n) const {
        const size_t threads = std::max(1u, std::thread::hardware_concurrency());
        std::vector<std::thread> workers;
        for (size_t t = 0; t < threads; ++t) {
            workers.emplace_back([&, t] {
                for (size_t i = t; i < n; i += threads) {
                    const auto v = vectorOf(i);
                    std::copy(v.begin(), v.end(), vectors.begin() + i * dim);
                }
            });
        }
        for (auto& w : workers) w.join();
    }
};

// Whether the server is done linking the collection's graph, from its GET /collections/NAME
// result: every point linked, or none will be (below the full-scan threshold, kilobytes of 4-byte
// values, or with m 0).
inline bool graphSettled(const nlohmann::json& info, size_t dim) {
    const size_t indexed = info["indexed_vectors_count"].get<size_t>();
    const size_t stored = info["points_count"].get<size_t>();
    const auto& hnsw = info["config"]["hnsw_config"];
    const size_t graphFrom = hnsw.value("full_scan_threshold", size_t{0}) * 1024 / (4 * dim);
    return indexed >= stored || stored < graphFrom || hnsw.value("m", size_t{0}) == 0;
}

// CPU seconds (user + system) the process has used so far.
inline double cpuSeconds(pid_t pid) {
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

// A vector as a JSON array, each number in its shortest form.
inline std::string vectorJson(const std::vector<float>& v) {
    std::string out = "[";
    char buf[32];
    for (size_t i = 0; i < v.size(); ++i) {
        if (i) out.push_back(',');
        auto r = std::to_chars(buf, buf + sizeof buf, v[i]);
        out.append(buf, r.ptr);
    }
    return out + "]";
}

// The filtered query: the nearest ten of one language in one file (two keyword conditions).
inline std::string filteredQueryBody(const std::vector<float>& query, const std::string& file, bool exact) {
    return "{\"query\":" + vectorJson(query) +
           ",\"filter\":{\"must\":[{\"key\":\"language\",\"match\":{\"value\":\"typescript\"}},{\"key\":\"file\","
           "\"match\":{\"value\":" +
           nlohmann::json(file).dump() + "}}]},\"limit\":10" + (exact ? ",\"params\":{\"exact\":true}" : "") + "}";
}

// Starts the vector-database server `program` on `port` with its data under `data`: its standard
// output goes nowhere, and its standard error too when `quiet`. The process id, or -1 when it cannot
// start.
inline pid_t startServer(const std::string& program, int port, const std::string& data, bool quiet) {
    std::vector<std::string> args = {program, "--port", std::to_string(port), "--data", data};
    std::vector<char*> cargs;
    for (auto& a : args) cargs.push_back(a.data());
    cargs.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    if (quiet) posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, cargs[0], &actions, nullptr, cargs.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

}  // namespace vqbench
