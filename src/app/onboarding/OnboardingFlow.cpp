/*
 * Works out what the first-run wizard shows from plain values: step number, chosen agent, progress
 * fraction and the two download states. The functions keep no state between calls, so the caller
 * asks again whenever an input changes. The banner functions build on one another: modelsReady()
 * decides whether there is a banner, bannerRow() picks its row, and the progress and title follow
 * from that row. The configuration block is put together as text, with its variable strings
 * escaped by the JSON library.
 */
#include "app/onboarding/OnboardingFlow.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>

namespace vq::app::onboarding {

namespace {
using Case = DownloadState::Case;

// Heights with both models in place; the banner adds 50 points on every step but the agent choice.
constexpr std::array<int, kTotalSteps> kReadyHeights = {520, 520, 540, 440, 510, 440};
constexpr int kBannerHeight = 50;
constexpr int kAgentStep = 1;

// A JSON string's content: the encoder's quoted text without its quotes.
std::string jsonStringContent(const std::string& text) {
    // Invalid UTF-8, possible in a folder name, would make dump() throw by default; the replace
    // handler writes the Unicode replacement character instead.
    const std::string quoted = nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    // For a"b the encoder gives "a\"b" and this returns a\"b; the caller supplies the outer quotes
    // itself.
    return quoted.substr(1, quoted.size() - 2);
}
}  // namespace

bool modelsReady(const DownloadState& embedding, const DownloadState& reranker) {
    return embedding.state == Case::downloaded && reranker.state == Case::downloaded;
}

int wizardHeight(int step, bool ready) {
    // A step out of range is measured as the last one: step 9 without the models gives index 5, so
    // 440 + 50 = 490.
    const int index = step >= 0 && step < kTotalSteps ? step : kLastStep;
    const int height = kReadyHeights[static_cast<std::size_t>(index)];
    return ready || index == kAgentStep ? height : height + kBannerHeight;
}

Footer footerFor(int step) {
    // Step 0 has Skip but no Back, the steps between have both, and step 5 has Back and the
    // accented closing button but no Skip.
    Footer f;
    f.back = step >= 1;
    f.skip = step < kLastStep;
    f.forwardAccent = step >= kLastStep;
    f.forwardTitle = step == 0 ? "Let's go \u2192" : step >= kLastStep ? "Get Started \u2192" : "Next \u2192";
    return f;
}

const std::array<AgentCard, 4>& agentCards() {
    // Built on the first call and kept for the life of the program, so the returned reference
    // stays valid.
    static const std::array<AgentCard, 4> cards = {{
        {IntegrationTool::claudeCode, "CLI \u00B7 easiest setup", "recommended"},
        {IntegrationTool::cursor, "GUI \u00B7 copy/paste JSON", ""},
        {IntegrationTool::claudeDesktop, "GUI \u00B7 merge JSON + restart", ""},
        {IntegrationTool::windsurf, "GUI \u00B7 similar to Cursor", ""},
    }};
    return cards;
}

std::string PipelineStep::stateWord() const {
    if (done) return "done";
    return active ? "running" : "queued";
}

// Each threshold ends one row and starts the next. At p = 0.7 the first two rows are done (above
// 0.3 and 0.6), the third is running (not yet above 0.85) and the fourth is queued.
std::vector<PipelineStep> pipelineSteps(double p, const std::array<std::string, 4>& labels) {
    const std::string check = "\u2713", running = "\u25CF", queued = "\u25CB";
    std::vector<PipelineStep> rows(4);
    // Written as !(p > 0.3) rather than p <= 0.3, so that a NaN, for which both comparisons are
    // false, still leaves the first row running.
    rows[0] = {p > 0.3 ? check : running, labels[0], p > 0.3, !(p > 0.3)};
    rows[1] = {p > 0.6 ? check : p > 0.3 ? running : queued, labels[1], p > 0.6, p > 0.3 && !(p > 0.6)};
    rows[2] = {p > 0.85 ? check : p > 0.6 ? running : queued, labels[2], p > 0.85, p > 0.6 && !(p > 0.85)};
    // Above 0.95 this row is both done and active, unlike the others; stateWord() gives "done"
    // because it tests that first.
    rows[3] = {p > 0.95 ? check : queued, labels[3], p > 0.95, p > 0.85};
    return rows;
}

ConnectTexts connectTexts(IntegrationTool tool) {
    const std::string name(displayName(tool));
    ConnectTexts t;
    t.title = "Wire up " + name;
    t.configPath = std::string(configPath(tool));
    // The editors quit with Ctrl+Q here; there is no command key.
    switch (tool) {
        case IntegrationTool::claudeCode:
            // The file holds Claude Code's whole state: the block's server goes into it, never over it.
            t.pathHint =
                "Add the block's server to this file's \"mcpServers\" and keep the rest of the file, "
                "or run the command instead.";
            t.restartHint = "Start a new Claude Code session. MCP loads automatically.";
            t.offersCommand = true;
            break;
        case IntegrationTool::cursor:
            t.pathHint = "Settings \u2192 MCP tab, or edit this file directly.";
            t.restartHint = "Fully quit Cursor (Ctrl+Q), then relaunch. Hot reload isn't enough.";
            break;
        case IntegrationTool::claudeDesktop:
            t.pathHint = "Settings \u2192 Developer \u2192 Edit Config.";
            t.restartHint = "Fully quit Claude Desktop (Ctrl+Q), then relaunch. Check Settings \u2192 Developer.";
            break;
        case IntegrationTool::windsurf:
            t.pathHint = "Open or create this file, then add the JSON block.";
            t.restartHint = "Fully quit Windsurf (Ctrl+Q), then relaunch.";
            break;
        case IntegrationTool::httpAPI:
            t.pathHint = "Not applicable for HTTP API mode.";
            t.restartHint = "Call the endpoint once Velquarion is running.";
            break;
    }
    t.waiting = "Waiting for " + name + " to connect\u2026";
    // Has to come after configPath is set above, since the second tip quotes it.
    t.tips = {"Fully quit and relaunch " + name + " \u2014 not just restart",
              "Config path must match exactly: " + t.configPath, "Verify the JSON is valid \u2014 no trailing commas"};
    return t;
}

std::string mcpConfigSnippet(const std::optional<std::string>& projectName, std::optional<int> port,
                             const std::string& bridgeCommand) {
    // Name and port fall back separately: with neither given the block reads "velquarion" and
    // "9401".
    const std::string name = projectName ? *projectName : std::string(kPlaceholderServerName);
    return "{\n  \"mcpServers\": {\n    \"" + jsonStringContent(name) + "\": {\n      \"command\": \"" +
           jsonStringContent(bridgeCommand) + "\",\n      \"args\": [\"--port\", \"" +
           std::to_string(port.value_or(kPlaceholderPort)) + "\"]\n    }\n  }\n}";
}

BannerRow bannerRow(const DownloadState& embedding, const DownloadState& reranker) {
    if (modelsReady(embedding, reranker)) return BannerRow::none;
    // The order is the priority. A running download outranks an error, so an embedding error while
    // the reranker downloads gives rerankerDownload, and the failed row appears when that download
    // stops.
    if (embedding.state == Case::downloading) return BannerRow::embeddingDownload;
    if (reranker.state == Case::downloading) return BannerRow::rerankerDownload;
    if (embedding.state == Case::error) return BannerRow::failed;
    return BannerRow::preparing;
}

double bannerProgress(const DownloadState& embedding, const DownloadState& reranker) {
    // Asks bannerRow() instead of testing the states again, so the figure belongs to the model the
    // title names.
    switch (bannerRow(embedding, reranker)) {
        case BannerRow::embeddingDownload:
            return embedding.progress;
        case BannerRow::rerankerDownload:
            return reranker.progress;
        default:
            return 0;
    }
}

std::string percentText(double fraction) {
    // A NaN would pass through the clamp, and converting it to int is undefined behaviour.
    if (!std::isfinite(fraction)) return "0%";
    const double clamped = std::clamp(fraction, 0.0, 1.0);
    // Truncating keeps "100%" for a finished download: 0.999 gives 99.9 and shows "99%". A value
    // above 1, such as 1.5, is clamped and shows "100%".
    return std::to_string(static_cast<int>(clamped * 100)) + "%";
}

std::string bannerTitle(BannerRow row) {
    switch (row) {
        case BannerRow::embeddingDownload:
            return "Downloading AI model (~600 MB)";
        case BannerRow::rerankerDownload:
            return "Downloading reranker (~600 MB)";
        case BannerRow::failed:
            return "Model download failed";
        case BannerRow::preparing:
            return "Preparing AI model download\u2026";
        case BannerRow::none:
            // Without a banner there is no title, so this row ends in the empty string below.
            break;
    }
    return {};
}

}  // namespace vq::app::onboarding
