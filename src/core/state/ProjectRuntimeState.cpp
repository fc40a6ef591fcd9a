/*
 * Builds the progress value for a completed run and estimates the time left in a running one.
 */
#include "core/state/ProjectRuntimeState.h"

#include <chrono>

namespace vq {

IndexingProgress IndexingProgress::finished(int fileCount, int chunkCount) {
    IndexingProgress p;
    p.percentage = 1.0;
    p.processedFiles = fileCount;
    p.totalFiles = fileCount;
    p.chunks = chunkCount;
    p.currentPhase = "Indexing complete";
    return p;
}

std::optional<std::string> IndexingProgress::estimatedTimeRemaining(Date now) const {
    if (!startTime) return std::nullopt;
    if (!(percentage > 0.05 && percentage < 1.0)) return std::nullopt;
    const double elapsed = std::chrono::duration<double>(now - *startTime).count();
    // Elapsed over fraction gives the projected total: 30 s at 0.25 means 120 s, so 90 s remain,
    // shown as "1m" because whole() drops the fraction. The lower bound above also rules out
    // dividing by zero.
    const double remaining = elapsed / percentage - elapsed;
    auto whole = [](double v) { return std::to_string(static_cast<long long>(v)); };
    if (remaining < 60) return whole(remaining) + "s";
    if (remaining < 3600) return whole(remaining / 60) + "m";
    return whole(remaining / 3600) + "h";
}

}  // namespace vq
