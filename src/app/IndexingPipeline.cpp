/*
 * Turns a run's progress into four labelled steps. The label functions choose the texts from the
 * file kinds found and the model served, and pipelineSteps() pairs them by position with marks and
 * flags worked out from the fraction alone, so nothing is remembered between calls.
 */
#include "app/IndexingPipeline.h"

namespace vq::app {

namespace {
constexpr const char* kDone = "\u2713";
constexpr const char* kRunning = "\u25CF";
constexpr const char* kWaiting = "\u25CB";
}  // namespace

std::string scanningStepLabel(const std::vector<std::string>& fileKinds) {
    std::string label = "Scanning files";
    if (fileKinds.empty()) return label;
    label += " (";
    for (std::size_t i = 0; i < fileKinds.size(); ++i) label += (i ? " " : "") + fileKinds[i];
    return label + ")";
}

std::string embeddingStepLabel(const std::string& servedModel) {
    return servedModel.empty() ? std::string("Embedding") : "Embedding with " + servedModel;
}

PipelineLabels indexingStepLabels(const IndexingProgress& progress, const ServiceStatus& services) {
    return {scanningStepLabel(progress.fileKinds), "Parsing with tree-sitter",
            embeddingStepLabel(services.embeddingModel), "Writing vectors"};
}

PipelineLabels dashboardStepLabels(const IndexingProgress& progress, const ServiceStatus& services) {
    PipelineLabels labels = indexingStepLabels(progress, services);
    // Only the first slot is replaced, so a change in the order of the labels has to change this
    // index too.
    labels[0] = scanningStepLabel({});
    return labels;
}

// At 0.7 the first two steps are done, the third runs and the fourth waits. A boundary belongs to
// the earlier step: at exactly 0.6 parsing still runs and embedding waits.
std::vector<PipelineStep> pipelineSteps(double p, const PipelineLabels& labels) {
    return {
        {p > 0.3 ? kDone : kRunning, labels[0], p > 0.3, p <= 0.3},
        {p > 0.6   ? kDone
         : p > 0.3 ? kRunning
                   : kWaiting,
         labels[1], p > 0.6, p > 0.3 && p <= 0.6},
        {p > 0.85  ? kDone
         : p > 0.6 ? kRunning
                   : kWaiting,
         labels[2], p > 0.85, p > 0.6 && p <= 0.85},
        {p > 0.95 ? kDone : kWaiting, labels[3], p > 0.95, p > 0.85},
    };
}

}  // namespace vq::app
