#include "app/IndexingPipeline.h"

namespace vq::app {

namespace {
constexpr const char* kDone = "\u2713";
constexpr const char* kRunning = "\u25CF";
constexpr const char* kWaiting = "\u25CB";
}  // namespace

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
