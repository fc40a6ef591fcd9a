/*
 * Setters for the dashboard's figure objects, all going through replace(), so bindings are not
 * evaluated again for equal figures.
 */
#include "app/dashboard/DashboardFigureObjects.h"

namespace vq::app {

namespace {
// Takes the new values; true when they differ from the old ones.
template <typename Values>
bool replace(Values& slot, Values values) {
    if (slot == values) return false;
    slot = std::move(values);
    return true;
}
}  // namespace

void DashboardActivity::set(Values values) {
    if (replace(v_, std::move(values))) Q_EMIT changed();
}
void DashboardOverview::set(Values values) {
    if (replace(v_, std::move(values))) Q_EMIT changed();
}
void DashboardDetail::set(Values values) {
    if (replace(v_, std::move(values))) Q_EMIT changed();
}
void DashboardIndexing::set(Values values, const std::vector<PipelineStep>& steps) {
    // The steps have their own list model behind a constant property, so they are updated even
    // when the other values are equal and `changed` stays silent.
    steps_.update(steps);
    if (replace(v_, std::move(values))) Q_EMIT changed();
}
void DashboardToast::set(Values values) {
    if (replace(v_, std::move(values))) Q_EMIT changed();
}

}  // namespace vq::app
