// The settings' texts and figures, and the update section's and banner's view of every update
// state, as plain functions.

#include <gtest/gtest.h>

#include <QRegularExpression>

#include "app/BuildNumber.h"
#include "app/settings/SettingsTexts.h"
#include "app/settings/UpdateViews.h"

namespace {

using namespace vq::app::settings;
using vq::update::DownloadProgress;
using vq::update::UpdateState;

// Lookup by name is case-sensitive: "account" finds no tab, nor does an empty name, and the result
// is then an empty optional.
TEST(SettingsTexts, TabsAreTheirExactLabels) {
    EXPECT_EQ(tabNames(), (QStringList{"Account", "Workspace", "Services", "Advanced"}));
    EXPECT_EQ(tabFromName("Account"), SettingsTab::account);
    EXPECT_EQ(tabFromName("Advanced"), SettingsTab::advanced);
    EXPECT_FALSE(tabFromName("account"));
    EXPECT_FALSE(tabFromName(""));
}

TEST(SettingsTexts, WorkspaceAndServicesRows) {
    EXPECT_EQ(projectsLabel(0), "projects (0)");
    EXPECT_EQ(projectsLabel(3), "projects (3)");
    // The short path keeps the last two components. A trailing slash adds no empty component, and
    // a path with a single component gives just that one, without its slash.
    EXPECT_EQ(shortProjectPath("/Users/dev/code/webshop"), "code/webshop");
    EXPECT_EQ(shortProjectPath("/webshop"), "webshop");
    EXPECT_EQ(shortProjectPath("/home/dev/code/webshop/"), "code/webshop");
    EXPECT_EQ(deleteProjectTitle("webshop"), "Delete \"webshop\"?");
    EXPECT_EQ(deleteProjectTitle(""), "Delete \"\"?");
    // Both ends belong to the range: 3333 to 3382 is 50 ports.
    EXPECT_EQ(portRangeText(), "3333 - 3382");
    EXPECT_EQ(runningServersText(0, 0), "0 of 0");
    EXPECT_EQ(runningServersText(1, 3), "1 of 3");
}

// hostProblem returns the problem as text, or an empty optional when the address is accepted.
TEST(SettingsTexts, HostsMustBeServiceUrls) {
    struct Case {
        const char* text;
        bool accepted;
    };
    // Spaces around an address are tolerated. A scheme other than http or https, a missing host
    // after the scheme, and a query are each refused.
    const Case cases[] = {
        {"http://127.0.0.1:6333", true},
        {"https://qdrant.example.com", true},
        {"  http://localhost:11434 ", true},
        {"", false},
        {"127.0.0.1:6333", false},
        {"ftp://127.0.0.1", false},
        {"http://", false},
        {"http://host:6333/?x=1", false},
        {"not a url at all", false},
    };
    // The negation turns "has a problem" into "accepted" to match the table. The address is
    // printed on failure, and EXPECT lets the remaining rows run.
    for (const Case& c : cases) EXPECT_EQ(!hostProblem(c.text).has_value(), c.accepted) << c.text;
    EXPECT_EQ(*hostProblem("127.0.0.1:6333"), "Not a URL: the address starts with http:// or https://");
}

TEST(SettingsTexts, PerformanceFiguresAndVersion) {
    EXPECT_EQ(performanceLevelLabel(vq::PerformanceLevel::max), "Max");
    // At each level the batch holds twice as many embeddings as files: 2 and 4, 4 and 8, 6 and 12,
    // 10 and 20.
    EXPECT_EQ(performanceDescription(vq::PerformanceLevel::low), "2 files, 4 embeddings per batch");
    EXPECT_EQ(performanceDescription(vq::PerformanceLevel::medium), "4 files, 8 embeddings per batch");
    EXPECT_EQ(performanceDescription(vq::PerformanceLevel::high), "6 files, 12 embeddings per batch");
    EXPECT_EQ(performanceDescription(vq::PerformanceLevel::max), "10 files, 20 embeddings per batch");
    EXPECT_EQ(recommendedText(vq::PerformanceLevel::high), "Recommended: High");
    // Without a recommendation the text is empty, with no bare "Recommended:" left over.
    EXPECT_EQ(recommendedText(std::nullopt), "");

    vq::Project a = vq::Project::create("a", "/a", 3333), b = vq::Project::create("b", "/b", 3334);
    // Project b is disabled yet still counts: 10 + 5 = 15 chunks, 2 + 1 = 3 files, 2 projects.
    a.chunkCount = 10, a.fileCount = 2, b.chunkCount = 5, b.fileCount = 1, b.isEnabled = false;
    const IndexFigures f = indexFigures({a, b});
    EXPECT_EQ(f.chunks, 15);
    EXPECT_EQ(f.files, 3);
    EXPECT_EQ(f.projects, 2);
    EXPECT_EQ(indexFigures({}).chunks, 0);

    const QString dash(QChar(0x2014));
    EXPECT_EQ(aboutVersionText(QString("1.4.0"), QString("142")), "Version 1.4.0 (142)");
    // A missing version and a missing build each get their own dash, so the shape of the text
    // stays the same.
    EXPECT_EQ(aboutVersionText(QString("1.4.0"), std::nullopt), "Version 1.4.0 (" + dash + ")");
    EXPECT_EQ(aboutVersionText(std::nullopt, std::nullopt), "Version " + dash + " (" + dash + ")");
    // The build is a number of its own, not the version again.
    const QString build = QString::fromLatin1(vq::app::applicationBuildNumber());
    // The pattern needs at least one digit, so an empty build number fails too.
    EXPECT_TRUE(QRegularExpression("^[0-9]+$").match(build).hasMatch()) << build.toStdString();
    EXPECT_NE(build, QStringLiteral(VQ_APP_VERSION));
    // The argument is in seconds: 60 gives a singular minute, and 7200 / 3600 gives 2 hours in the
    // plural.
    EXPECT_EQ(elapsedText(5), "just now");
    EXPECT_EQ(elapsedText(60), "1 minute ago");
    EXPECT_EQ(elapsedText(7200), "2 hours ago");
}

// The last argument of modelRowView tells whether the built-in server is in use. When false, the
// row follows the download state; when true, the model kind decides.
TEST(SettingsTexts, ModelRowsFollowTheDownloadStates) {
    vq::ModelInfo info{"Qwen3 Embedding", "e.gguf", "http://x/e.gguf", 600, ""};
    using vq::DownloadState;
    auto row = modelRowView(vq::ModelKind::embedding, info, DownloadState::notDownloaded(), false);
    EXPECT_EQ(row.state, "notDownloaded");
    EXPECT_EQ(row.title, "Embedding model");
    EXPECT_EQ(row.downloadLabel, "Download (600 MB)");
    row = modelRowView(vq::ModelKind::reranker, info, DownloadState::downloading(0.427), false);
    EXPECT_EQ(row.state, "downloading");
    EXPECT_EQ(row.downloadingText, "Downloading reranker...");
    // The percentage is cut, not rounded: 0.427 is 42.7 percent and shows as 42%.
    EXPECT_EQ(row.percentText, "42%");
    EXPECT_EQ(modelRowView(vq::ModelKind::embedding, info, DownloadState::downloading(0), false).percentText, "0%");
    row = modelRowView(vq::ModelKind::embedding, info, DownloadState::downloaded(), false);
    EXPECT_TRUE(row.deletable);
    row = modelRowView(vq::ModelKind::embedding, info, DownloadState::error("Download interrupted"), false);
    EXPECT_EQ(row.state, "error");
    EXPECT_EQ(row.message, "Download interrupted");
    // The built-in server's own model: ready, never deleted; no reranker file pretends to download.
    row = modelRowView(vq::ModelKind::embedding, info, DownloadState::notDownloaded(), true);
    EXPECT_EQ(row.state, "downloaded");
    EXPECT_FALSE(row.deletable);
    EXPECT_EQ(row.note, kBundledModelNote);
    // Even a reranker in the downloaded state shows as unavailable with the built-in server, just
    // as the embedding row above is ready although its state says not downloaded.
    row = modelRowView(vq::ModelKind::reranker, info, DownloadState::downloaded(), true);
    EXPECT_EQ(row.state, "unavailable");
    EXPECT_EQ(row.message, kRerankerUnavailable);
}

TEST(UpdateViews, TheSectionInEveryState) {
    struct Case {
        UpdateState state;
        const char* status;
        const char* tone;
        const char* detail;
        bool install, restart, progress;
    };
    // An available update with an empty version keeps its status and install button but has no
    // detail line. Installing, restarting and progress are never offered together.
    const Case cases[] = {
        {UpdateState::idle(), "You're up to date", "success", "", false, false, false},
        {UpdateState::checking(), "Checking for updates...", "textMuted", "", false, false, false},
        {UpdateState::available("1.5.0"), "Update Available", "accent", "Version 1.5.0", true, false, false},
        {UpdateState::available(""), "Update Available", "accent", "", true, false, false},
        {UpdateState::downloading({0.5, 10, 20, 2}), "Downloading...", "accent", "", false, false, true},
        {UpdateState::extracting(), "Preparing update...", "accent", "", false, false, false},
        {UpdateState::readyToInstall("1.5.0"), "Ready to Install", "success",
         "The app will restart to complete the installation", false, true, false},
        {UpdateState::error("feed unreachable"), "Update Error", "danger", "feed unreachable", false, false, false},
    };
    for (const Case& c : cases) {
        const UpdateSectionView v = updateSectionView(c.state);
        EXPECT_EQ(v.statusText, c.status) << c.state.name();
        EXPECT_EQ(v.tone, c.tone) << c.state.name();
        EXPECT_EQ(v.detail, c.detail) << c.state.name();
        EXPECT_EQ(v.showInstall, c.install) << c.state.name();
        EXPECT_EQ(v.showRestart, c.restart) << c.state.name();
        EXPECT_EQ(v.showProgress, c.progress) << c.state.name();
    }
    EXPECT_EQ(updateSectionView(UpdateState::checking()).indicator, "spinner");
    auto d = updateSectionView(UpdateState::downloading({0.2706, 12.34, 45.6, 1.26}));
    // The values are fraction, megabytes done, total megabytes and speed. 0.2706 becomes 27%,
    // 12.34 becomes 12.3, the total 45.6 is rounded to a whole 46, and 1.26 becomes 1.3.
    EXPECT_EQ(d.percentText, "27%");
    EXPECT_EQ(d.figuresText, "12.3 / 46 MB \u00B7 1.3 MB/s");
    EXPECT_EQ(updateSectionView(UpdateState::downloading({0.1, 1, 10, 0})).figuresText, "1.0 / 10 MB \u00B7 0.0 MB/s");
    // With a total of zero there are no figures at all, whereas a zero speed alone, as above,
    // still reads 0.0 MB/s.
    EXPECT_EQ(updateSectionView(UpdateState::downloading({0, 0, 0, 0})).figuresText, "");
    // Cutting the fraction keeps 99.9 percent at 99%, so 100% appears only once the download is
    // complete.
    EXPECT_EQ(updateSectionView(UpdateState::downloading({0.999, 1, 1, 1})).percentText, "99%");
    EXPECT_EQ(updateSectionView(UpdateState::downloading({1, 1, 1, 1})).percentText, "100%");
    // A build without a feed: whatever the state, the section says updates are not configured.
    for (const UpdateState& state : {UpdateState::idle(), UpdateState::error("x")}) {
        // The false argument means no feed, and it overrides the state: even an error's own text
        // gives way to this status.
        const UpdateSectionView off = updateSectionView(state, false);
        EXPECT_EQ(off.statusText, "Updates are not configured") << state.name();
        EXPECT_EQ(off.tone, "textMuted");
        EXPECT_FALSE(off.showInstall || off.showRestart || off.showProgress);
    }
    // A running check disables the button, while an error leaves it enabled for another try.
    // Either flag being false disables it, even when idle.
    EXPECT_FALSE(checkButtonEnabled(UpdateState::checking(), true, true));
    EXPECT_TRUE(checkButtonEnabled(UpdateState::error("x"), true, true));
    EXPECT_FALSE(checkButtonEnabled(UpdateState::idle(), false, true));
    EXPECT_FALSE(checkButtonEnabled(UpdateState::idle(), true, false));
}

TEST(UpdateViews, TheBannerInEveryState) {
    // An empty card name means there is no banner to show, as when idle or checking.
    EXPECT_EQ(updateBannerView(UpdateState::idle()).card, "");
    EXPECT_EQ(updateBannerView(UpdateState::checking()).card, "");
    auto v = updateBannerView(UpdateState::available("1.5.0"));
    EXPECT_EQ(v.title, "Update available \u2014 v1.5.0");
    EXPECT_EQ(v.action, "update");
    EXPECT_TRUE(v.dismissable);
    v = updateBannerView(UpdateState::readyToInstall("1.5.0"));
    EXPECT_EQ(v.title, "Ready to install v1.5.0");
    EXPECT_EQ(v.subtitle, "Restart to apply the update");
    EXPECT_EQ(v.action, "restart");
    // A found update or an error can be dismissed, but an update that is ready to install cannot.
    EXPECT_FALSE(v.dismissable);
    // With an empty version the " v" goes as well, so no stray letter ends the title.
    EXPECT_EQ(updateBannerView(UpdateState::readyToInstall("")).title, "Ready to install");
    v = updateBannerView(UpdateState::error("signature mismatch"));
    EXPECT_EQ(v.title, "Update failed");
    EXPECT_EQ(v.subtitle, "signature mismatch");
    EXPECT_EQ(v.action, "retry");
    EXPECT_TRUE(v.dismissable);
    v = updateBannerView(UpdateState::extracting());
    EXPECT_EQ(v.title, "Preparing update...");
    EXPECT_EQ(v.icon, "");
    EXPECT_EQ(v.action, "");
    v = updateBannerView(UpdateState::downloading({0.2706, 12.34, 45.6, 1.26}));
    EXPECT_EQ(v.card, "download");
    EXPECT_EQ(v.percentText, "27%");
    // Same rounding as the section's figures, but the banner keeps size and speed as separate
    // texts.
    EXPECT_EQ(v.sizeText, "12.3 / 46 MB");
    EXPECT_EQ(v.speedText, "1.3 MB/s");
    v = updateBannerView(UpdateState::downloading({0, 0, 0, 0}));
    // An unknown total empties the size text, while the percentage still reads 0%.
    EXPECT_EQ(v.percentText, "0%");
    EXPECT_EQ(v.sizeText, "");
    // Here a zero speed gives an empty text, unlike the section, which prints 0.0 MB/s.
    EXPECT_EQ(updateBannerView(UpdateState::downloading({0.5, 5, 10, 0})).speedText, "");
}

}  // namespace
