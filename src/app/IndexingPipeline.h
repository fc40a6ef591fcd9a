#pragma once
// The four-step pipeline the indexing views draw under their progress bar: which step an overall
// fraction counts as done, running or waiting. The thresholds only map the fraction to steps; the
// indexer's own phases are not consulted. The menu-bar window and the dashboard's indexing card
// both draw it, each with its own step texts. Plain functions: any thread.

#include <array>
#include <string>
#include <vector>

namespace vq::app {

struct PipelineStep {
    std::string mark;   // "✓" done, "●" running, "○" waiting
    std::string label;  // also the row's identity
    bool done = false;
    bool active = false;
    friend bool operator==(const PipelineStep&, const PipelineStep&) = default;
};

// The four labels in order: scanning, parsing, embedding, writing.
using PipelineLabels = std::array<std::string, 4>;

// Strict comparisons as the steps are drawn; `fraction` is not clamped. The last step is never
// shown running ("●"): between 0.85 and 0.95 it is active with the waiting mark.
std::vector<PipelineStep> pipelineSteps(double fraction, const PipelineLabels& labels);

}  // namespace vq::app
