#pragma once
// The first-run wizard's fixed figures and texts, as plain functions of its state: the height of
// each step, the footer's buttons, the agent cards, the indexing pipeline rows, the connect step's
// per-agent texts and configuration block, and the model-download banner's row. Written once here;
// the wizard's model and its tests read them. Pure functions, any thread.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/model/IntegrationTool.h"
#include "embedding/ModelDownloadManager.h"

namespace vq::app::onboarding {

inline constexpr int kTotalSteps = 6;
inline constexpr int kLastStep = kTotalSteps - 1;
inline constexpr int kWizardWidth = 580;
// The port the connect step's block names when no project was registered.
inline constexpr int kPlaceholderPort = 9401;
inline constexpr std::string_view kPlaceholderServerName = "velquarion";

// Both model files are in place: the banner goes and every step but the agent choice is 50 points
// shorter.
bool modelsReady(const DownloadState& embedding, const DownloadState& reranker);
int wizardHeight(int step, bool modelsReady);

struct Footer {
    bool back = false;
    bool skip = false;
    std::string forwardTitle;
    bool forwardAccent = false;  // the accent style on the last step, the primary style otherwise
};
Footer footerFor(int step);

struct AgentCard {
    IntegrationTool tool;
    std::string subtitle;
    std::string pill;  // empty: no pill
};
// The four agents offered on the agent step, in grid order (the HTTP API is not offered there).
const std::array<AgentCard, 4>& agentCards();

struct PipelineStep {
    std::string mark;
    std::string label;
    bool done = false;
    bool active = false;
    // "done", "running" or "queued" (done is tested first).
    std::string stateWord() const;
};
// The four rows for a progress fraction (strict comparisons at 0.3, 0.6, 0.85 and 0.95) with the
// indexing views' texts (app/IndexingPipeline.h).
std::vector<PipelineStep> pipelineSteps(double fraction, const std::array<std::string, 4>& labels);

struct ConnectTexts {
    std::string title;       // "Wire up <agent>"
    std::string configPath;  // as shown, unexpanded; empty for the HTTP API
    std::string pathHint;
    std::string restartHint;
    // Claude Code also takes a one-line command instead of the block (the step offers to copy it).
    bool offersCommand = false;
    std::string waiting;              // while the check runs
    std::array<std::string, 3> tips;  // the troubleshooting panel after a check gave up
};
ConnectTexts connectTexts(IntegrationTool tool);

// The eight-line block the connect step shows and copies: the server named after the project (or
// "velquarion"), the bridge command and "--port" with the project's port (or the placeholder).
// Name and command are written as JSON string contents, so any folder name or install path keeps
// the block valid JSON.
std::string mcpConfigSnippet(const std::optional<std::string>& projectName, std::optional<int> port,
                             const std::string& bridgeCommand);

enum class BannerRow { none, embeddingDownload, rerankerDownload, failed, preparing };
BannerRow bannerRow(const DownloadState& embedding, const DownloadState& reranker);
// The progress of the row shown (embedding or reranker), 0 for the other rows.
double bannerProgress(const DownloadState& embedding, const DownloadState& reranker);
// "42%": the fraction times 100, truncated; "0%" for a value that is not a finite number.
std::string percentText(double fraction);
std::string bannerTitle(BannerRow row);

}  // namespace vq::app::onboarding
