// Embedding throughput of the local client against velquarion-embedding-server, per performance
// level (the level's batch size and concurrent batches), plus several callers at once at the
// highest level, as when indexing and searching share the server. Texts are chunk-sized pieces
// (about 1200 characters, some 300 tokens) of this repository's own sources.
//
// For each run it prints texts/s and the client's CPU time as a share of the server's: the
// client must keep the server busy without costing much itself. Goal: four callers at once at
// level max embed at least as many texts/s as one caller; both are measured twice, alternating,
// in the same run, and the better of each is compared (a loaded machine makes single runs noisy).
//
// usage: bench_embedding [TEXTS]   (default 4000)

#include "core/model/SettingsEnums.h"
#include "embedding/LlamaServerManager.h"
#include "embedding/LocalLlamaEmbedding.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;

namespace {

std::size_t kMacro = 100;

std::vector<std::string> chunkTexts(std::size_t count) {
    std::vector<std::string> files;
    for (const char* sub : {"src", "servers", "tests"}) {
        const fs::path root = fs::path(VQ_BENCH_SOURCE_DIR) / sub;
        if (!fs::exists(root)) continue;
        for (auto& e : fs::recursive_directory_iterator(root)) {
            const auto ext = e.path().extension();
            if (e.is_regular_file() && (ext == ".cpp" || ext == ".h")) {
                std::ifstream in(e.path());
                std::stringstream ss;
                ss << in.rdbuf();
                files.push_back(ss.str());
            }
        }
    }
    std::vector<std::string> texts;
    while (texts.size() < count && !files.empty()) {
        for (auto& f : files) {
            for (std::size_t at = 0; at + 200 < f.size() && texts.size() < count; at += 1200)
                texts.push_back(f.substr(at, 1200));
            if (texts.size() >= count) break;
        }
    }
    return texts;
}

double cpuSeconds(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::istringstream ss(stat.substr(stat.rfind(')') + 2));
    std::string field;
    unsigned long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && ss >> field; ++i) {
        if (i == 14) utime = std::stoul(field);
        if (i == 15) stime = std::stoul(field);
    }
    return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

double ownCpuSeconds() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

double run(vq::LlamaServerManager& manager, const char* name, int batch, int concurrent, int callers,
           const std::vector<std::string>& texts) {
    const int pid = manager.serverPid().value_or(0);
    const double serverBefore = cpuSeconds(pid), clientBefore = ownCpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> threads;
    for (int c = 0; c < callers; ++c) {
        threads.emplace_back([&, c] {
            vq::LocalLlamaEmbedding client(manager, batch, concurrent);
            // Each caller embeds its share in calls of one macro batch (100 chunks), as indexing does.
            std::vector<std::string> mine;
            for (std::size_t i = c; i < texts.size(); i += callers) mine.push_back(texts[i]);
            for (std::size_t at = 0; at < mine.size(); at += kMacro) {
                std::vector<std::string> part(mine.begin() + at, mine.begin() + std::min(mine.size(), at + kMacro));
                client.embed(part);
            }
        });
    }
    for (auto& t : threads) t.join();
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double server = cpuSeconds(pid) - serverBefore, client = ownCpuSeconds() - clientBefore;
    std::printf("%-22s batch %2d x %d, %d caller(s): %8.0f texts/s   client CPU %.2fs = %4.1f%% of server CPU %.2fs\n",
                name, batch, concurrent, callers, double(texts.size()) / elapsed, client,
                server > 0 ? 100.0 * client / server : 0.0, server);
    return double(texts.size()) / elapsed;
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t count = argc > 1 ? std::stoul(argv[1]) : 4000;
    if (argc > 2) kMacro = std::stoul(argv[2]);
    const auto texts = chunkTexts(count);
    std::size_t chars = 0;
    for (auto& t : texts) chars += t.size();
    std::printf("%zu texts, %zu characters on average, %u cores\n", texts.size(),
                chars / std::max<std::size_t>(1, texts.size()), std::thread::hardware_concurrency());

    vq::LlamaServerManager::Options o;
    o.port = 0;
    {
        // A free loopback port for this run.
        o.port = 18384 + static_cast<int>(getpid() % 2000);
    }
    o.searchPath = false;
    vq::LlamaServerManager manager(o);
    vq::LlamaServerConfig config;
    config.port = o.port;
    manager.restart(config);

    for (vq::PerformanceLevel level : vq::allPerformanceLevels()) {
        run(manager, std::string(vq::displayName(level)).c_str(), static_cast<int>(vq::embeddingBatchSize(level)),
            static_cast<int>(vq::concurrentBatches(level)), 1, texts);
    }
    const int maxBatch = static_cast<int>(vq::embeddingBatchSize(vq::PerformanceLevel::max));
    const int maxConcurrent = static_cast<int>(vq::concurrentBatches(vq::PerformanceLevel::max));
    double one = 0, four = 0;
    for (int round = 0; round < 2; ++round) {
        one = std::max(one, run(manager, "Max, 1 caller", maxBatch, maxConcurrent, 1, texts));
        four = std::max(four, run(manager, "Max, 4 callers", maxBatch, maxConcurrent, 4, texts));
    }
    std::printf(
        "four callers at max: %.0f texts/s, one caller (baseline, same run): %.0f texts/s, ratio %.2f "
        "(goal: four >= one, ratio >= 1.00) %s\n",
        four, one, one > 0 ? four / one : 0.0, four >= one ? "met" : "NOT MET");
    return 0;
}
