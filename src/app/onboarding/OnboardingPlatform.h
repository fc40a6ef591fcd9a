#pragma once
// The desktop's side of the first-run wizard: the model downloads it shows, the analytics client,
// the clipboard, a folder chooser that does not block, and the bridge beside the application
// executable. Main thread only.

#include <memory>

#include "app/Telemetry.h"
#include "app/onboarding/OnboardingModel.h"
#include "embedding/ModelDownloadManager.h"

namespace vq::app {

// `downloads` must outlive the model the result is given to.
OnboardingModel::Platform desktopOnboardingPlatform(ModelDownloadManager& downloads,
                                                    std::shared_ptr<Analytics> analytics);

}  // namespace vq::app
