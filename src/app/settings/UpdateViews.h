#pragma once
// What the update section of the settings and the update banner of the panel show for each update
// state: texts, colour roles (names of Palette properties), which controls exist, and the download
// figures each formats its own way. Plain functions; any thread.

#include <QString>

#include "update/UpdateState.h"

namespace vq::app::settings {

struct UpdateSectionView {
    QString indicator;  // "dot" or "spinner"
    QString tone;       // Palette role of the dot and the status text
    bool glowing = false;
    QString statusText;
    bool statusBold = false;
    QString detail;  // the version line, the restart note or the failure; empty for none
    bool showProgress = false;
    double fraction = 0;
    QString percentText;
    QString figuresText;       // "12.3 / 46 MB · 1.3 MB/s"; empty while the size is unknown
    bool showInstall = false;  // "Install Update" and "Skip"
    bool showRestart = false;  // "Install & Restart"
    friend bool operator==(const UpdateSectionView&, const UpdateSectionView&) = default;
};
// With `configured` false (no update feed in this build) the section says that updates are not
// configured, whatever the state.
UpdateSectionView updateSectionView(const update::UpdateState& state, bool configured = true);
// "Check for Updates" is usable: not while checking, and only when the updater can start a check.
bool checkButtonEnabled(const update::UpdateState& state, bool haveUpdater, bool updaterCanCheck);

struct UpdateBannerView {
    QString card;  // "" (nothing shown), "notice" or "download"
    QString tone;  // Palette role
    QString icon;  // a glyph, or "" for the spinner
    QString title;
    QString subtitle;
    QString action;  // "update", "restart", "retry" or ""
    bool dismissable = false;
    double fraction = 0;
    QString percentText;
    QString sizeText;   // "12.3 / 46 MB"; empty while the size is unknown
    QString speedText;  // "1.3 MB/s"; empty while the speed is 0
    friend bool operator==(const UpdateBannerView&, const UpdateBannerView&) = default;
};
UpdateBannerView updateBannerView(const update::UpdateState& state);

}  // namespace vq::app::settings
