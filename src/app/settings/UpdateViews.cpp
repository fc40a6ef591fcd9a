/*
 * Maps the update service's state to what the settings section and the banner show. Both view
 * functions start from a default record and fill in only the fields their state needs, so a field
 * left alone means "not shown". They read the same state but choose differently: the section has
 * something to say in every state, while the banner stays empty when idle or checking. Nothing is
 * kept between calls, so equal input gives equal views, which the view objects compare to avoid
 * needless signals.
 */
#include "app/settings/UpdateViews.h"

namespace vq::app::settings {

namespace {
using Kind = update::UpdateState::Kind;

// Cuts off rather than rounds: 0.996 gives "99%", so "100%" waits for a fraction of 1. Shared by
// the section and the banner, which therefore show the same number.
QString percent(double fraction) { return QStringLiteral("%1%").arg(static_cast<int>(fraction * 100)); }
}  // namespace

UpdateSectionView updateSectionView(const update::UpdateState& state, bool configured) {
    UpdateSectionView v;
    v.indicator = QStringLiteral("dot");
    // Comes before the state is looked at: without a feed, the idle text "You're up to date" would
    // claim a check that can't have been made.
    if (!configured) {
        v.tone = QStringLiteral("textMuted");
        v.statusText = QStringLiteral("Updates are not configured");
        v.detail =
            QStringLiteral("This build names no update feed (VQ_UPDATE_FEED_URL or VELQUARION_UPDATE_FEED_URL).");
        return v;
    }
    switch (state.kind()) {
        case Kind::idle:
            v.tone = QStringLiteral("success");
            v.statusText = QStringLiteral("You're up to date");
            break;
        case Kind::checking:
            v.indicator = QStringLiteral("spinner");
            v.tone = QStringLiteral("textMuted");
            v.statusText = QStringLiteral("Checking for updates...");
            break;
        case Kind::available:
            v.tone = QStringLiteral("accent");
            v.glowing = true;
            v.statusText = QStringLiteral("Update Available");
            v.statusBold = true;
            // Without a version the detail line stays empty rather than ending in a bare "Version
            // ".
            if (!state.version().empty())
                v.detail = QStringLiteral("Version ") + QString::fromStdString(state.version());
            v.showInstall = true;
            break;
        case Kind::downloading: {
            const auto& p = state.progress();
            v.tone = QStringLiteral("accent");
            v.glowing = true;
            v.statusText = QStringLiteral("Downloading...");
            v.showProgress = true;
            v.fraction = p.fraction;
            v.percentText = percent(p.fraction);
            // The total may not be known, and "12.3 / 0 MB" would mislead. With 12.34 received of
            // 80.6 at 3.21 the text is "12.3 / 81 MB · 3.2 MB/s": the total is rounded to whole
            // megabytes. The percentage above is set in either case.
            if (p.totalMB > 0)
                v.figuresText =
                    QString::asprintf("%.1f / %.0f MB \u00B7 %.1f MB/s", p.receivedMB, p.totalMB, p.speedMBps);
            break;
        }
        case Kind::extracting:
            v.indicator = QStringLiteral("spinner");
            v.tone = QStringLiteral("accent");
            v.statusText = QStringLiteral("Preparing update...");
            break;
        case Kind::readyToInstall:
            v.tone = QStringLiteral("success");
            v.glowing = true;
            v.statusText = QStringLiteral("Ready to Install");
            v.statusBold = true;
            v.detail = QStringLiteral("The app will restart to complete the installation");
            v.showRestart = true;
            break;
        case Kind::error:
            v.tone = QStringLiteral("danger");
            v.statusText = QStringLiteral("Update Error");
            v.statusBold = true;
            v.detail = QString::fromStdString(state.message());
            break;
    }
    return v;
}

// Needs all three: no check under way, an updater present, and the updater's own consent. A
// running check disables the button even if the updater would accept another.
bool checkButtonEnabled(const update::UpdateState& state, bool haveUpdater, bool updaterCanCheck) {
    return state.kind() != Kind::checking && haveUpdater && updaterCanCheck;
}

UpdateBannerView updateBannerView(const update::UpdateState& state) {
    UpdateBannerView v;
    const QString version = QString::fromStdString(state.version());
    // Fills a notice card in one call, so each state below has to give all of its fields. Progress
    // fields are not among them; the download case sets its own card instead.
    const auto notice = [&v](const char* tone, const char* icon, QString title, QString subtitle, const char* action,
                             bool dismissable) {
        v.card = QStringLiteral("notice");
        v.tone = QString::fromUtf8(tone);
        v.icon = QString::fromUtf8(icon);
        v.title = std::move(title);
        v.subtitle = std::move(subtitle);
        v.action = QString::fromUtf8(action);
        v.dismissable = dismissable;
    };
    switch (state.kind()) {
        // No card is chosen here, so a check in the background doesn't bring up a banner.
        case Kind::idle:
        case Kind::checking:
            break;
        case Kind::available:
            notice("accent", "\u2191", QStringLiteral("Update available \u2014 v") + version, {}, "update", true);
            break;
        case Kind::readyToInstall:
            // The service keeps the found update's version for this state; without one the title
            // ends before " v" rather than in a bare "v".
            notice(
                "success", "\u2713",
                version.isEmpty() ? QStringLiteral("Ready to install") : QStringLiteral("Ready to install v") + version,
                QStringLiteral("Restart to apply the update"), "restart", false);
            break;
        case Kind::error:
            // Offers "retry" and can be dismissed, unlike the ready and preparing notices.
            notice("danger", "\u2715", QStringLiteral("Update failed"), QString::fromStdString(state.message()),
                   "retry", true);
            break;
        case Kind::extracting:
            // Empty icon and action: there is nothing to press until preparation ends.
            notice("warning", "", QStringLiteral("Preparing update..."), {}, "", false);
            break;
        case Kind::downloading: {
            const auto& p = state.progress();
            v.card = QStringLiteral("download");
            v.tone = QStringLiteral("warning");
            v.title = QStringLiteral("Downloading update...");
            v.fraction = p.fraction;
            v.percentText = percent(p.fraction);
            // Size and speed are tested separately, so a download of unknown size still shows its
            // speed, and one that has just started shows its size before a speed is measured. The
            // section ties both to the total instead.
            if (p.totalMB > 0) v.sizeText = QString::asprintf("%.1f / %.0f MB", p.receivedMB, p.totalMB);
            if (p.speedMBps > 0) v.speedText = QString::asprintf("%.1f MB/s", p.speedMBps);
            break;
        }
    }
    return v;
}

}  // namespace vq::app::settings
