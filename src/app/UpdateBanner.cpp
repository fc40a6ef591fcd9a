/*
 * Maps the updater's state to one line of text, filling in the version, the percentage or the
 * error message where the state carries one.
 */
#include "app/UpdateBanner.h"

namespace vq::app {

QString updateBannerText(const update::UpdateState& u) {
    using Kind = update::UpdateState::Kind;
    switch (u.kind()) {
        case Kind::available:
            return QStringLiteral("Velquarion %1 is available").arg(QString::fromStdString(u.version()));
        case Kind::downloading:
            // The cast drops the rest of a percent: a fraction of 0.456 shows as 45. The last % is
            // plain text, since no digit follows it.
            return QStringLiteral("Downloading update... %1%").arg(static_cast<int>(u.progress().fraction * 100));
        case Kind::extracting:
            return QStringLiteral("Preparing update...");
        case Kind::readyToInstall:
            return QStringLiteral("Velquarion %1 is ready to install").arg(QString::fromStdString(u.version()));
        case Kind::error:
            return QString::fromStdString(u.message());
        case Kind::idle:
        case Kind::checking:
            break;
    }
    return {};
}

}  // namespace vq::app
