#pragma once
// The four-step pipeline the indexing views draw under their progress bar: which step an overall
// fraction counts as done, running or waiting, and the steps' texts. The thresholds only map the
// fraction to steps; the indexer's own phases are not consulted. The menu-bar window, the
// dashboard's indexing card and the first-run wizard all draw it with the same texts, which say
// what is so: the kinds of files the run found (but on the dashboard's card, whose first step is
// plain "Scanning files") and the model the embedding server serves. Plain functions: any thread.

#include <array>
#include <string>
#include <vector>

#include "core/state/ProjectRuntimeState.h"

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

// "Scanning files (.go .md)" with the kinds the run found; "Scanning files" before they are known.
std::string scanningStepLabel(const std::vector<std::string>& fileKinds);
// "Embedding with <model>" with the model the server serves; "Embedding" while it is not known.
std::string embeddingStepLabel(const std::string& servedModel);
// The four texts for a run's progress and the services as they are.
PipelineLabels indexingStepLabels(const IndexingProgress& progress, const ServiceStatus& services);
// The dashboard's indexing card: the same, but its first step reads plain "Scanning files".
PipelineLabels dashboardStepLabels(const IndexingProgress& progress, const ServiceStatus& services);

// Strict comparisons as the steps are drawn; `fraction` is not clamped. The last step is never
// shown running ("●"): between 0.85 and 0.95 it is active with the waiting mark.
std::vector<PipelineStep> pipelineSteps(double fraction, const PipelineLabels& labels);

}  // namespace vq::app
