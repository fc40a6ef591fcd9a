#pragma once
// The desktop's side of the first-run wizard: the model downloads it shows, the analytics client,
// the application's clipboard, a folder chooser that does not block, and the bridge's path.
// Main thread only.

#include <memory>

#include "app/Telemetry.h"
#include "app/menubar/MenuBarModel.h"
#include "app/onboarding/OnboardingModel.h"
#include "embedding/ModelDownloadManager.h"

namespace vq::app {

// `downloads` and `clipboard` must outlive the model the result is given to; `bridge` is the path of
// velquarion-mcp beside the application.
OnboardingModel::Platform desktopOnboardingPlatform(ModelDownloadManager& downloads,
                                                    std::shared_ptr<Analytics> analytics, ClipboardWriter& clipboard,
                                                    std::string bridge);

}  // namespace vq::app
