// Times code search end to end in process: the query is widened, embedded by our embedding
// server, run as a hybrid query against velquarion-vectordb holding a large collection of
// code-like chunks, re-ranked and recorded. The baseline is the store's hybrid query alone with a
// precomputed vector, measured in the same run, so the ratio shows what the search adds.
//
//   search_bench [--points 100000] [--queries 300]

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "LocalServices.h"
#include "embedding/LlamaServerManager.h"
#include "embedding/LocalLlamaEmbedding.h"
#include "search/CodeSearch.h"
#include "vectorstore/VectorStore.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Sorts a copy, so the caller's list keeps its order. The index is the nearest rank: with 300
// samples p 0.5 gives 0.5 * 299 + 0.5 = 150, and p 0.99 gives 296.51, cut to 296, the fourth
// largest. An empty list gives 0.
double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[std::min(v.size() - 1, static_cast<size_t>(p * double(v.size() - 1) + 0.5))];
}

const char* kWords[] = {"parse",   "token",  "stream", "header", "buffer",  "config",  "request", "response",
                        "handler", "index",  "query",  "vector", "payload", "client",  "server",  "cache",
                        "symbol",  "chunk",  "embed",  "score",  "filter",  "match",   "project", "branch",
                        "commit",  "file",   "path",   "module", "import",  "export",  "user",    "session",
                        "login",   "result", "error",  "value",  "builder", "factory", "manager", "service",
                        "store",   "reader", "writer", "lexer"};
constexpr size_t kWordCount = sizeof kWords / sizeof kWords[0];
// The loader picks one of these with a literal 6, so a change in their number has to be made there
// too.
const char* kKinds[] = {"function", "method", "classDeclaration", "property", "interface", "variable"};

std::string identifier(std::mt19937& rng) {
    std::string a = kWords[rng() % kWordCount], b = kWords[rng() % kWordCount];
    b[0] = static_cast<char>(std::toupper(b[0]));
    return a + b;
}

const std::vector<std::string> kQueries = {
    "where is the user session refreshed after login",
    "parse the request header into a config",
    "function that writes the index to the cache",
    "handle errors from the vector store client",
    "how are search results scored and filtered",
    "load project settings from a file",
    "delete a branch and its commits",
    "stream tokens from the lexer",
};

}  // namespace

int main(int argc, char** argv) {
    size_t nPoints = 100000, nQueries = 300;
    // Options are read as name and value pairs: an unknown name is skipped with its value, and a
    // last name without a value is ignored, so its default stands.
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string a = argv[i];
        if (a == "--points") nPoints = std::stoul(argv[i + 1]);
        if (a == "--queries") nQueries = std::stoul(argv[i + 1]);
    }
    const fs::path bin = fs::canonical("/proc/self/exe").parent_path();
    // A writable array, since mkdtemp puts the chosen name in place of the Xs.
    char tmpl[] = "/tmp/vqsearchbench-XXXXXX";
    const fs::path data = mkdtemp(tmpl);

    vqbench::LocalServices services(bin, data, "bench_search");
    const auto& embedding = services.embedding();
    const auto& store = services.store();
    store->resetCollection();

    std::printf("[Benchmark] loading %zu chunks\n", nPoints);
    std::mt19937 rng(7);
    // Vectors of real embeddings for a pool of chunk texts, reused across the collection with
    // small perturbations: embedding 100,000 texts would time the embedding server, not search.
    std::vector<std::string> poolTexts;
    for (int i = 0; i < 240; ++i) {
        std::string text = "function " + identifier(rng) + "(" + identifier(rng) + ") { return " + identifier(rng) +
                           "." + identifier(rng) + "(); }";
        poolTexts.push_back(text);
    }
    // Must stay in step with poolTexts: one index picks both the vector and the code text of a
    // point.
    std::vector<vq::EmbeddingVector> pool = embedding->embedDocuments(poolTexts);
    // Noise of 0.02 per component adds up: over 768 components its length is about 0.02 *
    // sqrt(768) = 0.55, so points from one pool entry lie clearly apart.
    std::normal_distribution<float> gauss(0.0f, 0.02f);
    std::vector<vq::VectorPoint> batch;
    const auto loadStart = Clock::now();
    for (size_t i = 0; i < nPoints; ++i) {
        const size_t base = rng() % pool.size();
        std::vector<float> v = pool[base];
        double norm = 0;
        for (auto& x : v) {
            x += gauss(rng);
            norm += double(x) * x;
        }
        // The noise changes the vector's length, so it is scaled back to 1: (0.62, 0.79) has a
        // squared length of 1.0085 and becomes about (0.617, 0.787).
        for (auto& x : v) x = float(x / std::sqrt(norm));
        const std::string name = identifier(rng);
        char id[64];
        // Shaped as a UUID with the loop index in hex in its first and last groups: 255 gives
        // 000000FF-0000-4000-8000-0000000000FF. The last group holds the full index, so ids do not
        // repeat within a run.
        std::snprintf(id, sizeof id, "%08X-0000-4000-8000-%012zX", unsigned(i), i);
        vq::Payload p = {{"file", "src/" + std::string(kWords[i % kWordCount]) + "/" + name + ".ts"},
                         {"line", int(1 + rng() % 400)},
                         {"end_line", int(20 + rng() % 400)},
                         {"code", poolTexts[base]},
                         {"type", kKinds[rng() % 6]},
                         {"symbol_name", name},
                         {"source_symbol_name", name},
                         {"language", "typescript"},
                         {"is_complete_symbol", bool(rng() % 2)},
                         {"chunk_index", 0},
                         {"total_chunks", 1}};
        batch.push_back({id, std::move(v), std::move(p)});
        if (batch.size() == 500) {
            store->upsertPoints(batch);
            batch.clear();
        }
    }
    // Sends what the last full batch left over: 200 points of 1200, none of the default 100000,
    // where this call gets an empty batch.
    store->upsertPoints(batch);
    std::printf("[Benchmark] loaded %d points in %.1f s\n", store->pointCount(),
                std::chrono::duration<double>(Clock::now() - loadStart).count());

    vq::SynonymManager synonyms;
    vq::SearchFeedbackTracker feedback;
    vq::CodeSearch search(embedding, store, "/bench/project", synonyms, feedback);
    // Embedded once, outside the timings; the baseline calls all use this vector while their text
    // changes.
    const vq::EmbeddingVector fixed = embedding->embedQuery(kQueries[0]);

    // Ten untimed searches take each of the eight queries at least once, so first-use costs stay
    // out of the figures.
    for (int i = 0; i < 10; ++i)
        search.search(kQueries[size_t(i) % kQueries.size()], 5, std::nullopt, std::nullopt, 0.5f);
    std::vector<double> full, baseline;
    for (size_t i = 0; i < nQueries; ++i) {
        const std::string& q = kQueries[i % kQueries.size()];
        // Both calls run back to back for the same text, so a slow change in the machine's load
        // falls on both; t1 ends the first and starts the second.
        auto t0 = Clock::now();
        store->hybridSearch(fixed, q, 15, 0.35f);
        auto t1 = Clock::now();
        search.search(q, 5, std::nullopt, std::nullopt, 0.5f);
        auto t2 = Clock::now();
        baseline.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
        full.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
    }
    const double p50 = percentile(full, 0.5), p99 = percentile(full, 0.99);
    const double b50 = percentile(baseline, 0.5), b99 = percentile(baseline, 0.99);
    std::printf("[Benchmark] search over %zu chunks, %zu queries\n", nPoints, nQueries);
    std::printf("[Benchmark] search p50 %.2f ms, p99 %.2f ms (goal: p50 < 15 ms, p99 < 40 ms)\n", p50, p99);
    std::printf("[Benchmark] store hybrid query alone p50 %.2f ms, p99 %.2f ms\n", b50, b99);
    // Ratios of the two percentiles, not percentiles of a ratio per query: 12 ms over 8 ms prints
    // 1.50x. With --queries 0 the lists are empty and both print as 0.
    std::printf("[Benchmark] ratio search/store: p50 %.2fx, p99 %.2fx\n", b50 > 0 ? p50 / b50 : 0.0,
                b99 > 0 ? p99 / b99 : 0.0);

    std::error_code ec;
    // The error_code form reports a failed removal instead of throwing, so it does not turn a
    // finished run into a failed one.
    fs::remove_all(data, ec);
    return 0;
}
