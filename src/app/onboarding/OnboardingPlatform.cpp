#include "app/onboarding/OnboardingPlatform.h"

#include <QFileDialog>

namespace vq::app {

OnboardingModel::Platform desktopOnboardingPlatform(ModelDownloadManager& downloads,
                                                    std::shared_ptr<Analytics> analytics, ClipboardWriter& clipboard,
                                                    std::string bridge) {
    OnboardingModel::Platform p;
    p.embeddingState = [&downloads] { return downloads.embeddingModelState(); };
    p.rerankerState = [&downloads] { return downloads.rerankerModelState(); };
    p.retryEmbeddingDownload = [&downloads] { downloads.downloadEmbeddingModel(); };
    p.capture = [analytics](const std::string& event, const std::map<std::string, std::string>& properties) {
        if (analytics) analytics->capture(event, properties);
    };
    p.copyToClipboard = [&clipboard](const QString& text) { clipboard.setText(text); };
    p.chooseFolder = [](std::function<void(std::optional<std::string>)> done) {
        // Shown on its own, not as a modal loop: the event loop keeps running meanwhile.
        auto* dialog = new QFileDialog();
        dialog->setFileMode(QFileDialog::Directory);
        dialog->setOption(QFileDialog::ShowDirsOnly);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        auto answer = std::make_shared<std::function<void(std::optional<std::string>)>>(std::move(done));
        QObject::connect(dialog, &QFileDialog::fileSelected, dialog, [answer](const QString& folder) {
            if (*answer) std::exchange(*answer, nullptr)(folder.toStdString());
        });
        QObject::connect(dialog, &QDialog::rejected, dialog, [answer] {
            if (*answer) std::exchange(*answer, nullptr)(std::nullopt);
        });
        dialog->open();
    };
    p.bridgeCommand = std::move(bridge);
    return p;
}

}  // namespace vq::app
