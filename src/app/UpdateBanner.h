#pragma once
// What the panel's update banner says for each update state. Any thread.

#include <QString>

#include "update/UpdateState.h"

namespace vq::app {

// Empty for idle and checking (no banner).
QString updateBannerText(const update::UpdateState& state);

}  // namespace vq::app
