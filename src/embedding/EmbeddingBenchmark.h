#pragma once
// Measures how many code texts per second the local embedding server embeds and turns the rate
// into a performance level.

#include "core/model/SettingsEnums.h"
#include "embedding/LlamaServerManager.h"
#include "embedding/LocalLlamaEmbedding.h"

#include <optional>
#include <string>
#include <vector>

namespace vq {

// The five sample snippets (single lines of 379, 690, 522, 574 and 606 characters).
const std::vector<std::string>& benchmarkSampleTexts();
// The workload: 20 texts, text i being snippet i mod 5.
std::vector<std::string> benchmarkWorkload();

// The level of a rate in texts per second (not-a-number counts as max).
PerformanceLevel levelForRate(double textsPerSecond);

// Runs the measurement against the manager's server with a fresh client (batch 12, 2 concurrent
// batches), prints its two "[Benchmark] " lines (or the failure line) and answers the level; a
// failure answers medium. Never throws. Blocks the calling thread.
PerformanceLevel runEmbeddingBenchmark(LlamaServerManager& manager, LocalLlamaEmbedding::Options clientOptions = {});
// The same measurement, answering nothing when it failed (so a caller can tell a measured level
// from the fallback and keep only the former).
std::optional<PerformanceLevel> measureEmbeddingThroughput(LlamaServerManager& manager,
                                                           LocalLlamaEmbedding::Options clientOptions = {});

}  // namespace vq
