// Scans, parses, extracts dependency edges and chunks a real codebase at each performance level
// (2, 4, 6 and 10 parse tasks), and compares the wall time with `ctags -R` over the same tree in
// the same run. Goal: at level max, no more than twice ctags' time. The CPU seconds of both sides
// are printed too: on a busy machine the wall-time ratio says more about the load than the code.
//
//   velquarion-bench-analysis [TREE] [--levels low,medium,high,max]
//
// TREE defaults to the Go standard library sources of Debian's golang-1.19-src, else the
// TypeScript compiler sources from node_modules.

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

#include "analysis/ChunkingStrategy.h"
#include "analysis/LanguageRegistry.h"
#include "analysis/SymbolTree.h"
#include "analysis/TreeSitterParser.h"
#include "core/system/AtomicFile.h"
#include "core/system/Process.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

struct Level {
    std::string name;
    int parseTasks;
};

double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// CPU seconds (user + system) of this process, or of its waited-for children.
double cpuSeconds(int who) {
    rusage u{};
    getrusage(who, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

long peakRssMb() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss / 1024;
}

struct Result {
    size_t files = 0, bytes = 0, symbols = 0, edges = 0, chunks = 0, failures = 0;
    double scanSeconds = 0, parseSeconds = 0, chunkSeconds = 0, total = 0, cpu = 0;
};

// One full analysis: scan, then parse tasks that each read, parse once, assign parents and
// extract edges, then one chunking pass over every symbol with the project's graph, on as many
// workers (as an indexing run does).
Result analyse(const fs::path& tree, int parseTasks) {
    Result r;
    const double cpuStart = cpuSeconds(RUSAGE_SELF);
    const auto start = Clock::now();
    const auto& registry = vq::LanguageRegistry::shared();
    const auto files = registry.scanProjectFiles(tree, std::nullopt, {});
    const auto scanned = Clock::now();
    r.files = files.size();

    std::atomic<size_t> next{0};
    std::mutex merge;
    std::vector<vq::SemanticSymbol> symbols;
    vq::DependencyGraph graph;
    std::vector<std::thread> workers;
    std::atomic<size_t> bytes{0}, failures{0};
    const std::string root = tree.string();
    for (int t = 0; t < parseTasks; ++t) {
        workers.emplace_back([&] {
            const vq::TreeSitterParser parser;
            std::vector<vq::SemanticSymbol> mySymbols;
            std::vector<vq::DependencyEdge> myEdges;
            for (size_t i; (i = next.fetch_add(1)) < files.size();) {
                const fs::path& file = files[i];
                const std::string rel = vq::LanguageRegistry::relativePath(file.string(), root);
                const auto text = vq::readWholeFile(file);
                if (!text) {
                    ++failures;
                    continue;
                }
                bytes += text->size();
                try {
                    auto [found, edges] = parser.analyzeSource(*text, registry.detectLanguage(file), rel);
                    if (found.empty()) continue;  // files without symbols add no edges to the graph
                    mySymbols.insert(mySymbols.end(), std::make_move_iterator(found.begin()),
                                     std::make_move_iterator(found.end()));
                    myEdges.insert(myEdges.end(), std::make_move_iterator(edges.begin()),
                                   std::make_move_iterator(edges.end()));
                } catch (const std::exception&) {
                    ++failures;
                }
            }
            std::lock_guard lock(merge);
            symbols.insert(symbols.end(), std::make_move_iterator(mySymbols.begin()),
                           std::make_move_iterator(mySymbols.end()));
            graph.edges.insert(graph.edges.end(), std::make_move_iterator(myEdges.begin()),
                               std::make_move_iterator(myEdges.end()));
        });
    }
    for (auto& w : workers) w.join();
    const auto parsed = Clock::now();

    // Chunks are built side by side by as many workers as parse, as an indexing run builds them
    // on its pool.
    const auto loop = [parseTasks](std::size_t count, const std::function<void(std::size_t)>& fn) {
        std::atomic<std::size_t> nextItem{0};
        std::vector<std::thread> chunkers;
        for (int t = 0; t < parseTasks; ++t) {
            chunkers.emplace_back([&] {
                for (std::size_t i; (i = nextItem.fetch_add(1)) < count;) fn(i);
            });
        }
        for (auto& c : chunkers) c.join();
    };
    const auto chunks = vq::ChunkingStrategy().chunk(symbols, true, &graph, loop);
    const auto chunked = Clock::now();

    r.bytes = bytes;
    r.failures = failures;
    r.symbols = symbols.size();
    r.edges = graph.edges.size();
    r.chunks = chunks.size();
    r.scanSeconds = seconds(start, scanned);
    r.parseSeconds = seconds(scanned, parsed);
    r.chunkSeconds = seconds(parsed, chunked);
    r.total = seconds(start, chunked);
    r.cpu = cpuSeconds(RUSAGE_SELF) - cpuStart;
    return r;
}

struct CtagsRun {
    double wall = 0, cpu = 0;
};

CtagsRun runCtags(const fs::path& tree) {
    const fs::path out = fs::temp_directory_path() / ("vq-bench-tags-" + std::to_string(::getpid()));
    vq::RunOptions o;
    o.process.argv = {"ctags", "-R", "-f", out.string(), tree.string()};
    const double cpuBefore = cpuSeconds(RUSAGE_CHILDREN);
    const auto start = Clock::now();
    const auto result = vq::runProcess(o);
    const CtagsRun run{seconds(start, Clock::now()), cpuSeconds(RUSAGE_CHILDREN) - cpuBefore};
    std::error_code ec;
    fs::remove(out, ec);
    if (!result.status.success()) throw std::runtime_error("ctags failed: " + result.err.substr(0, 200));
    return run;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<Level> levels{{"low", 2}, {"medium", 4}, {"high", 6}, {"max", 10}};
    std::optional<fs::path> tree;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--levels" && i + 1 < argc) {
            std::vector<Level> chosen;
            std::stringstream ss(argv[++i]);
            for (std::string name; std::getline(ss, name, ',');) {
                for (const auto& l : levels) {
                    if (l.name == name) chosen.push_back(l);
                }
            }
            levels = chosen;
        } else {
            tree = a;
        }
    }
    if (!tree) {
        for (const fs::path& p :
             {fs::path("/usr/share/go-1.19/src"), fs::path(VQ_SOURCE_DIR "/node_modules/typescript/lib")}) {
            if (fs::is_directory(p)) {
                tree = p;
                break;
            }
        }
    }
    if (!tree || !fs::is_directory(*tree)) {
        std::cerr << "no tree to analyse (install golang-1.19-src or run npm ci)\n";
        return 2;
    }
    std::cout << "[Benchmark] tree " << tree->string() << ", " << std::thread::hardware_concurrency() << " cores\n";

    // Warm the page cache for both sides before timing anything.
    (void)analyse(*tree, int(std::max(2u, std::thread::hardware_concurrency())));
    const CtagsRun ctags = runCtags(*tree);
    std::printf("[Benchmark] ctags -R: %.2f s wall, %.2f s CPU\n", ctags.wall, ctags.cpu);

    for (const auto& level : levels) {
        const Result r = analyse(*tree, level.parseTasks);
        const double mb = double(r.bytes) / (1024.0 * 1024.0);
        std::printf(
            "[Benchmark] %-6s %2d tasks: %zu files, %.1f MB, %zu symbols, %zu edges, %zu chunks, %zu failed | "
            "scan %.2f s, parse+edges %.2f s, chunk %.2f s, total %.2f s | %.1f MB/s, %.0f files/s | "
            "CPU %.2f s | ratio to ctags %.2f (CPU %.2f) | peak RSS %ld MB\n",
            level.name.c_str(), level.parseTasks, r.files, mb, r.symbols, r.edges, r.chunks, r.failures, r.scanSeconds,
            r.parseSeconds, r.chunkSeconds, r.total, mb / r.total, double(r.files) / r.total, r.cpu,
            r.total / ctags.wall, r.cpu / ctags.cpu, peakRssMb());
    }
    return 0;
}
