/*
 * Keeps the update views in step with the service. A service notification rebuilds both views
 * through showState, and each view signals its own change; the model's changed signal covers just
 * the last-checked text and the check button. Button calls pass straight to the service, whose
 * notifications bring the result back.
 */
#include "app/settings/UpdateModel.h"

#include <fstream>

#include "app/settings/SettingsTexts.h"
#include "app/settings/UpdateViews.h"

namespace vq::app {

UpdateModel::UpdateModel(update::UpdateService& service, QString osText, QObject* parent)
    : QObject(parent), service_(service), osText_(std::move(osText)) {
    // Fills the views before the first notification, so they start with the service's current
    // state.
    showState();
    token_ = service_.observe([this](std::string_view property) {
        showState();
        if (property == "state" || property == "lastChecked" || property == "updater") Q_EMIT changed();
    });
    // The elapsed text ages without any service event, so it is signalled again every 30 seconds
    // once there is a check to show.
    clock_.setInterval(30000);
    QObject::connect(&clock_, &QTimer::timeout, this, [this] {
        if (service_.lastChecked()) Q_EMIT changed();
    });
    clock_.start();
}

// The observer captures this, so it must be removed before the model is gone.
UpdateModel::~UpdateModel() { service_.unobserve(token_); }

QString UpdateModel::version() const { return QString::fromStdString(service_.currentVersion()); }

QString UpdateModel::lastCheckedText() const {
    const auto when = service_.lastChecked();
    if (!when) return {};
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now() - *when).count();
    // The system clock can be set back after a check; a negative age then counts as 0.
    return settings::elapsedText(std::max<std::int64_t>(0, seconds));
}

bool UpdateModel::canCheck() const {
    return settings::checkButtonEnabled(service_.state(), service_.updater() != nullptr, service_.canCheckForUpdates());
}

void UpdateModel::showState() {
    section_.set(settings::updateSectionView(service_.state(), service_.configured()));
    banner_.set(settings::updateBannerView(service_.state()));
}

void UpdateModel::checkForUpdates() { service_.checkForUpdates(); }
void UpdateModel::install() { service_.installUpdate(); }
void UpdateModel::skip() { service_.skipUpdate(); }
void UpdateModel::dismiss() { service_.dismissUpdate(); }

QString operatingSystemText(const update::UpdateService& service) {
    std::ifstream in("/etc/os-release");
    std::string line, name;
    while (std::getline(in, line)) {
        // Matches at the line's start only, so PRETTY_NAME= is passed over.
        if (line.rfind("NAME=", 0) != 0) continue;
        name = line.substr(5);
        // Strips one pair of quotes: NAME="Debian GNU/Linux" leaves Debian GNU/Linux. The size
        // test keeps size() - 2 from wrapping around on a lone quote.
        if (name.size() >= 2 && (name.front() == '"' || name.front() == '\'')) name = name.substr(1, name.size() - 2);
    }
    const QString version = QString::fromStdString(service.osVersion());
    // Also reached when the file can't be opened, as the loop then reads nothing.
    if (name.empty()) return QStringLiteral("Linux ") + version;
    return QString::fromStdString(name) + QLatin1Char(' ') + version;
}

}  // namespace vq::app
