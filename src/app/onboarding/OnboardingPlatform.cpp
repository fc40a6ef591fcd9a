/*
 * Fills the onboarding wizard's platform functions with the desktop's own services, each wrapped
 * in a small closure. The downloads and the clipboard are captured by reference, while the
 * analytics client is shared and may be null, in which case events are dropped.
 */
#include "app/onboarding/OnboardingPlatform.h"

#include "app/addproject/FolderPicker.h"

namespace vq::app {

OnboardingModel::Platform desktopOnboardingPlatform(ModelDownloadManager& downloads,
                                                    std::shared_ptr<Analytics> analytics, ClipboardWriter& clipboard,
                                                    std::string bridge) {
    OnboardingModel::Platform p;
    p.embeddingState = [&downloads] { return downloads.embeddingModelState(); };
    p.rerankerState = [&downloads] { return downloads.rerankerModelState(); };
    p.retryEmbeddingDownload = [&downloads] { downloads.downloadEmbeddingModel(); };
    p.capture = [analytics](const std::string& event, const AnalyticsProperties& properties) {
        if (analytics) analytics->capture(event, properties);
    };
    p.copyToClipboard = [&clipboard](const QString& text) { clipboard.setText(text); };
    // The picker sits in a shared pointer because std::function needs a copyable closure; every
    // copy of this function uses the same picker, which lives as long as the last of them.
    p.chooseFolder = [picker =
                          std::make_shared<QtFolderPicker>()](std::function<void(std::optional<std::string>)> done) {
        picker->pickFolder(QStringLiteral("Select your project folder"), QStringLiteral("Select"),
                           [done = std::move(done)](const QString& folder) { done(folder.toStdString()); });
    };
    p.bridgeCommand = std::move(bridge);
    return p;
}

}  // namespace vq::app
