// The wizard's figures and texts: heights per step with and without the banner, the footer of each
// step, the pipeline rows at their boundaries, the connect step's block and texts, and the banner's
// row for each pair of download states.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/IndexingPipeline.h"
#include "app/onboarding/OnboardingFlow.h"

namespace {

using namespace vq::app::onboarding;
using vq::DownloadState;
using vq::IntegrationTool;

// Both arrays are indexed by step up to kTotalSteps, so a new step needs an entry in each, or the
// loop reads past their end. The second array is the first plus 50, as step 2 goes from 540 to
// 590, except at index 1, where both hold 520.
TEST(OnboardingFlow, EachStepHasItsHeightAndTheBannerAddsFiftyButOnTheAgentStep) {
    const int ready[] = {520, 520, 540, 440, 510, 440};
    const int missing[] = {570, 520, 590, 490, 560, 490};
    for (int step = 0; step < kTotalSteps; ++step) {
        EXPECT_EQ(wizardHeight(step, true), ready[step]) << step;
        EXPECT_EQ(wizardHeight(step, false), missing[step]) << step;
    }
    EXPECT_EQ(wizardHeight(9, true), 440) << "any other value is the last step's";
    // Both models must be downloaded: one that is still absent is enough to make the answer false.
    EXPECT_TRUE(modelsReady(DownloadState::downloaded(), DownloadState::downloaded()));
    EXPECT_FALSE(modelsReady(DownloadState::downloaded(), DownloadState::notDownloaded()));
}

TEST(OnboardingFlow, TheFooterShowsBackFromStepOneSkipUntilTheLastAndTheForwardTitleOfTheStep) {
    struct Case {
        int step;
        bool back, skip;
        const char* forward;
        bool accent;
    };
    // The two ends carry the exceptions. Step 0 has no Back, step 5 has no Skip and is the only
    // one with the accent, and the four steps between them are alike.
    const Case cases[] = {{0, false, true, "Let's go \u2192", false}, {1, true, true, "Next \u2192", false},
                          {2, true, true, "Next \u2192", false},      {3, true, true, "Next \u2192", false},
                          {4, true, true, "Next \u2192", false},      {5, true, false, "Get Started \u2192", true}};
    for (const Case& c : cases) {
        const Footer f = footerFor(c.step);
        EXPECT_EQ(f.back, c.back) << c.step;
        EXPECT_EQ(f.skip, c.skip) << c.step;
        EXPECT_EQ(f.forwardTitle, c.forward) << c.step;
        EXPECT_EQ(f.forwardAccent, c.accent) << c.step;
    }
}

TEST(OnboardingFlow, TheAgentStepOffersFourAgentsWithTheRecommendedPillOnClaudeCodeOnly) {
    const auto& cards = agentCards();
    // A fatal check, because the lines below index up to cards[3] and would read out of range on a
    // shorter list.
    ASSERT_EQ(cards.size(), 4u);
    EXPECT_EQ(cards[0].tool, IntegrationTool::claudeCode);
    EXPECT_EQ(cards[0].pill, "recommended");
    EXPECT_EQ(cards[3].tool, IntegrationTool::windsurf);
    EXPECT_EQ(cards[3].subtitle, "GUI \u00B7 similar to Cursor");
    // Starts at 1, since card 0 is the one that carries the pill.
    for (std::size_t i = 1; i < cards.size(); ++i) EXPECT_TRUE(cards[i].pill.empty());
    // The HTTP API is a tool of the same enum and has connect texts of its own, yet it must not be
    // offered as a card.
    for (const auto& c : cards) EXPECT_NE(c.tool, IntegrationTool::httpAPI);
}

// Marks and words of the four rows at a progress fraction.
std::string rows(double p) {
    std::string out;
    // Each row adds its mark, its word and a blank, so the expected strings below end in a blank
    // too. The labels play no part in the result, which is why the label function can be called
    // with empty arguments.
    for (const auto& s : pipelineSteps(p, vq::app::indexingStepLabels({}, {}))) out += s.mark + s.stateWord() + " ";
    return out;
}

TEST(OnboardingFlow, ThePipelineRowsFollowTheFractionWithStrictBoundaries) {
    const std::string check = "\u2713", on = "\u25CF", off = "\u25CB";
    struct Case {
        double p;
        std::string expected;
    };
    // The cases sit in pairs around the limits. At 0.3 the first row still runs and at 0.31 it is
    // done; at 0.85 the third still runs and at 0.9 it is done; at 0.95 the fourth still runs and
    // at 0.96 it is done. A limit itself therefore belongs to the row before it. The fourth row
    // keeps the hollow mark while its word is "running", unlike the first three.
    const Case cases[] = {
        {0.0, on + "running " + off + "queued " + off + "queued " + off + "queued "},
        {0.3, on + "running " + off + "queued " + off + "queued " + off + "queued "},
        {0.31, check + "done " + on + "running " + off + "queued " + off + "queued "},
        {0.85, check + "done " + check + "done " + on + "running " + off + "queued "},
        {0.9, check + "done " + check + "done " + check + "done " + off + "running "},
        {0.95, check + "done " + check + "done " + check + "done " + off + "running "},
        {0.96, check + "done " + check + "done " + check + "done " + check + "done "},
        {1.0, check + "done " + check + "done " + check + "done " + check + "done "},
    };
    for (const Case& c : cases) EXPECT_EQ(rows(c.p), c.expected) << c.p;
    // The labels are the caller's, taken in order, while the states depend on the fraction alone.
    const auto at = pipelineSteps(0.9, {"scan", "parse", "embed", "write"});
    EXPECT_TRUE(at[3].active) << "the last row is active above 0.85";
    EXPECT_FALSE(at[3].done);
    EXPECT_EQ(at[0].label, "scan") << "the indexing views' texts";
    EXPECT_EQ(at[2].label, "embed");
}

TEST(OnboardingFlow, TheBlockNamesTheProjectItsPortAndTheBridgeAsValidJson) {
    const std::string bridge = "/opt/velquarion/bin/velquarion-mcp";
    const std::string demo = mcpConfigSnippet(std::string("demo"), 3334, bridge);
    // Compared as text, not as parsed JSON, because the user sees and copies this block:
    // indentation, line breaks and "command" before "args" all count. The port goes in as a
    // string, since it is a command-line argument.
    EXPECT_EQ(demo,
              "{\n  \"mcpServers\": {\n    \"demo\": {\n      \"command\": \"/opt/velquarion/bin/velquarion-mcp\",\n"
              "      \"args\": [\"--port\", \"3334\"]\n    }\n  }\n}");
    EXPECT_EQ(std::count(demo.begin(), demo.end(), '\n'), 7) << "eight lines, no line feed after the last";

    // Without a project and a port the block falls back to the key "velquarion" and port 9401.
    const auto none = nlohmann::json::parse(mcpConfigSnippet(std::nullopt, std::nullopt, bridge));
    EXPECT_EQ(none["mcpServers"]["velquarion"]["args"], nlohmann::json::array({"--port", "9401"}));

    // Quotes, backslashes and control characters in a folder name (or an install path) stay JSON.
    const std::string odd = "my \"app\" \\ v2\t";
    // Parsing throws on invalid JSON, so a missing escape fails here. Looking the entry up by the
    // raw name then shows that the escapes turn back into exactly the same characters.
    const auto parsed = nlohmann::json::parse(mcpConfigSnippet(odd, 3340, "/home/a \"b\"/velquarion-mcp"));
    // Fatal, because reading a missing key from a const JSON object is undefined behaviour in the
    // library.
    ASSERT_TRUE(parsed["mcpServers"].contains(odd));
    EXPECT_EQ(parsed["mcpServers"][odd]["command"], "/home/a \"b\"/velquarion-mcp");
}

TEST(OnboardingFlow, EachAgentHasItsConnectTextsAndTips) {
    const ConnectTexts cursor = connectTexts(IntegrationTool::cursor);
    EXPECT_EQ(cursor.title, "Wire up Cursor");
    EXPECT_EQ(cursor.waiting, "Waiting for Cursor to connect\u2026");
    EXPECT_EQ(cursor.tips[0], "Fully quit and relaunch Cursor \u2014 not just restart");
    const ConnectTexts http = connectTexts(IntegrationTool::httpAPI);
    EXPECT_EQ(http.title, "Wire up HTTP API");
    // The HTTP API has no config file, so the sentence ends after the colon and its blank.
    EXPECT_EQ(http.tips[1], "Config path must match exactly: ");
}

// The file each agent really reads its servers from on Linux, and words that work when followed as
// written: Claude Code reads ~/.claude.json (its user scope; ~/.claude/settings.json is never read
// for servers) and keeps its own state there, so its block is merged in, or its command run.
TEST(OnboardingFlow, EachAgentIsSentToTheFileItReadsWithWordsThatWork) {
    ::unsetenv("XDG_CONFIG_HOME");
    // One row per tool, compared whole. XDG_CONFIG_HOME is unset first because ~/.config is the
    // standard base directory only without it, and the Claude Desktop row expects that path.
    const struct {
        IntegrationTool tool;
        std::string path, pathHint, restartHint;
        bool command;
    } table[] = {
        {IntegrationTool::claudeCode, "~/.claude.json",
         "Add the block's server to this file's \"mcpServers\" and keep the rest of the file, or run the "
         "command instead.",
         "Start a new Claude Code session. MCP loads automatically.", true},
        {IntegrationTool::cursor, "~/.cursor/mcp.json", "Settings \u2192 MCP tab, or edit this file directly.",
         "Fully quit Cursor (Ctrl+Q), then relaunch. Hot reload isn't enough.", false},
        {IntegrationTool::claudeDesktop, "~/.config/Claude/claude_desktop_config.json",
         "Settings \u2192 Developer \u2192 Edit Config.",
         "Fully quit Claude Desktop (Ctrl+Q), then relaunch. Check Settings \u2192 Developer.", false},
        {IntegrationTool::windsurf, "~/.codeium/windsurf/mcp_config.json",
         "Open or create this file, then add the JSON block.", "Fully quit Windsurf (Ctrl+Q), then relaunch.", false},
        {IntegrationTool::httpAPI, "", "Not applicable for HTTP API mode.",
         "Call the endpoint once Velquarion is running.", false},
    };
    for (const auto& c : table) {
        const ConnectTexts t = connectTexts(c.tool);
        // The tool's raw value is added to each check, as the loop would otherwise not tell which
        // row failed.
        EXPECT_EQ(t.configPath, c.path) << rawValue(c.tool);
        EXPECT_EQ(t.pathHint, c.pathHint) << rawValue(c.tool);
        EXPECT_EQ(t.restartHint, c.restartHint) << rawValue(c.tool);
        EXPECT_EQ(t.offersCommand, c.command) << rawValue(c.tool);
        // The second tip repeats the path of the same row, so the tip and the path shown cannot
        // drift apart.
        EXPECT_EQ(t.tips[1], "Config path must match exactly: " + c.path) << rawValue(c.tool);
    }
}

TEST(OnboardingFlow, TheBannerShowsTheFirstMatchingRow) {
    const auto downloading = [](double p) { return DownloadState::downloading(p); };
    const DownloadState done = DownloadState::downloaded(), none = DownloadState::notDownloaded(),
                        failed = DownloadState::error("disk full");
    struct Case {
        DownloadState embedding, reranker;
        BannerRow row;
    };
    // The order of precedence: a running embedding download comes before a running reranker
    // download, and either comes before a failure. Only the embedding model's failure gives the
    // failed row; a failed reranker beside a finished embedding model counts as preparing.
    const Case cases[] = {
        {done, done, BannerRow::none},
        {downloading(0.4), downloading(0.2), BannerRow::embeddingDownload},
        {failed, downloading(0.5), BannerRow::rerankerDownload},
        {failed, none, BannerRow::failed},
        {failed, failed, BannerRow::failed},
        {done, none, BannerRow::preparing},
        {none, none, BannerRow::preparing},
        {done, failed, BannerRow::preparing},
    };
    for (const Case& c : cases) EXPECT_EQ(bannerRow(c.embedding, c.reranker), c.row);
    // The progress is that of the model being downloaded, here the reranker, since the embedding
    // model has failed and has no fraction to show.
    EXPECT_EQ(bannerProgress(failed, downloading(0.5)), 0.5);
    EXPECT_EQ(bannerTitle(BannerRow::embeddingDownload), "Downloading AI model (~600 MB)");
    EXPECT_EQ(bannerTitle(BannerRow::rerankerDownload), "Downloading reranker (~600 MB)");
    EXPECT_EQ(percentText(0.99), "99%");
    // Half a percent is not rounded up to 1%.
    EXPECT_EQ(percentText(0.005), "0%");
    EXPECT_EQ(percentText(0.42), "42%");
    // Converting NaN to an integer is undefined in C++, so it needs an answer of its own.
    EXPECT_EQ(percentText(std::nan("")), "0%");
}

}  // namespace
