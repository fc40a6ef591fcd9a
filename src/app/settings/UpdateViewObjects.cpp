/*
 * Replaces a stored view and signals it, but only when the new one differs, so repeated equal
 * states cause no QML updates.
 */
#include "app/settings/UpdateViewObjects.h"

namespace vq::app {

void UpdateSection::set(settings::UpdateSectionView view) {
    if (view == v_) return;
    v_ = std::move(view);
    Q_EMIT changed();
}

void UpdateBanner::set(settings::UpdateBannerView view) {
    if (view == v_) return;
    v_ = std::move(view);
    Q_EMIT changed();
}

}  // namespace vq::app
