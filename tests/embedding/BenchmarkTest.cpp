// The throughput benchmark: its workload, its level table, and a run against our real server.

#include "EmbeddingTestSupport.h"
#include "embedding/EmbeddingBenchmark.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace vqembedtest;
using BenchmarkLevel = vq::PerformanceLevel;

// The samples' lengths and order are pinned because the printed rate depends on them: a changed
// text would make rates incomparable with the fixed level bounds.
TEST(EmbeddingBenchmark, WorkloadIsTwentySingleLineSnippets) {
    const auto& samples = vq::benchmarkSampleTexts();
    ASSERT_EQ(samples.size(), 5u);
    const std::size_t lengths[] = {379, 690, 522, 574, 606};
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(samples[i].size(), lengths[i]) << i;
        EXPECT_EQ(samples[i].find('\n'), std::string::npos) << i;
    }
    const auto work = vq::benchmarkWorkload();
    ASSERT_EQ(work.size(), 20u);
    std::size_t total = 0;
    for (std::size_t i = 0; i < work.size(); ++i) {
        // The workload cycles through the samples in order rather than grouping the copies, so
        // work[7] must be samples[2].
        EXPECT_EQ(work[i], samples[i % 5]);
        total += work[i].size();
    }
    // One pass is 379 + 690 + 522 + 574 + 606 = 2771 bytes, and four passes make 11084.
    EXPECT_EQ(total, 11084u);
}

// Each bound belongs to the level above it: 29.9 is low and 30 is medium, 69.99 is medium and 70
// is high. NaN compares false with any bound, so its row fixes that such a rate lands in max, as
// infinity does.
TEST(EmbeddingBenchmark, ChoosesTheLevelByRate) {
    struct Case {
        double rate;
        BenchmarkLevel want;
    } cases[] = {
        {0, BenchmarkLevel::low},
        {29.9, BenchmarkLevel::low},
        {30, BenchmarkLevel::medium},
        {50, BenchmarkLevel::medium},
        {69.99, BenchmarkLevel::medium},
        {70, BenchmarkLevel::high},
        {119.9, BenchmarkLevel::high},
        {120, BenchmarkLevel::max},
        {1e9, BenchmarkLevel::max},
        {std::numeric_limits<double>::infinity(), BenchmarkLevel::max},
        {std::numeric_limits<double>::quiet_NaN(), BenchmarkLevel::max},
    };
    for (const auto& c : cases) EXPECT_EQ(vq::levelForRate(c.rate), c.want) << c.rate;
}

TEST(EmbeddingBenchmark, MeasuresOurServerAndRecommendsALevel) {
    vqtest::TempDir dir;
    vq::LlamaServerManager::Options o;
    o.executableDir = serverProgram().parent_path();
    o.resourceDir = dir / "none";
    // With the path search off and a resource folder that is not created, the executable folder is
    // the one location set here that holds the server.
    o.searchPath = false;
    o.port = vqtest::freePort();
    vq::LlamaServerManager manager(o);
    vq::LlamaServerConfig config;
    config.port = o.port;
    manager.restart(config);

    testing::internal::CaptureStderr();
    const BenchmarkLevel level = vq::runEmbeddingBenchmark(manager);
    const std::string out = testing::internal::GetCapturedStderr();
    // The level follows the rate the run printed (how fast this machine is is no business of a test).
    const auto at = out.find("[Benchmark] ");
    ASSERT_NE(at, std::string::npos) << out;
    // The prefix "[Benchmark] " is 12 characters long, and strtod stops at the first character
    // after the number. A printed 70.0 may stand for 69.96 (medium) or 70.04 (high), which is why
    // the level check below tries both sides.
    const double rate = std::strtod(out.c_str() + at + 12, nullptr);
    EXPECT_GT(rate, 0) << out;
    EXPECT_NE(out.find(" texts/sec ("), std::string::npos) << out;
    EXPECT_NE(out.find("s for 20 texts)"), std::string::npos) << out;
    // The printed rate is rounded to one decimal.
    EXPECT_TRUE(level == vq::levelForRate(rate - 0.05) || level == vq::levelForRate(rate + 0.05)) << out;
    EXPECT_NE(out.find(std::string("[Benchmark] Recommended: ") + std::string(vq::displayName(level))),
              std::string::npos)
        << out;
}

// Neither folder is created and the path search is off, so no server binary can be found. The
// benchmark must report that and still return a usable level instead of throwing.
TEST(EmbeddingBenchmark, AFailedRunAnswersMedium) {
    vqtest::TempDir dir;
    vq::LlamaServerManager::Options o;
    o.executableDir = dir / "empty";
    o.resourceDir = dir / "none";
    o.searchPath = false;
    o.port = vqtest::freePort();
    vq::LlamaServerManager manager(o);
    testing::internal::CaptureStderr();
    const BenchmarkLevel level = vq::runEmbeddingBenchmark(manager);
    const std::string out = testing::internal::GetCapturedStderr();
    EXPECT_EQ(level, BenchmarkLevel::medium);
    EXPECT_NE(out.find("[Benchmark] Failed: llama-server binary not found in app bundle, defaulting to Medium"),
              std::string::npos)
        << out;
    // The measurement itself tells the failure apart from a measured medium, so nothing is kept.
    testing::internal::CaptureStderr();
    EXPECT_EQ(vq::measureEmbeddingThroughput(manager), std::nullopt);
    // Ends the second capture and discards its text; GoogleTest allows one stderr capture at a
    // time, so one left open would break the next.
    testing::internal::GetCapturedStderr();
}
