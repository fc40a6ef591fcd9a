#include "ui/design/AppIcon.h"

#include <QString>

#include "ui/design/Typography.h"

namespace vq::ui {

std::optional<std::filesystem::path> findAppIcon(const std::vector<std::filesystem::path>& roots) {
    for (const auto& root : roots) {
        std::error_code ec;
        const auto candidate = root / kAppIconFile;
        if (std::filesystem::is_regular_file(candidate, ec)) return candidate;
    }
    return std::nullopt;
}

namespace {

std::optional<std::filesystem::path> bundledIcon() { return findAppIcon(FontRegistry::defaultResourceRoots()); }

}  // namespace

QIcon appIcon() {
    const auto file = bundledIcon();
    if (!file) return {};
    QIcon icon(QString::fromStdString(file->string()));
    // Without an engine that reads the drawing the icon has no size at all: none, rather than a blank.
    if (icon.availableSizes().isEmpty() && icon.pixmap(64, 64).isNull()) return {};
    return icon;
}

AppIconObject::AppIconObject(QObject* parent) : QObject(parent) {
    if (const auto file = bundledIcon()) source_ = QUrl::fromLocalFile(QString::fromStdString(file->string()));
}

}  // namespace vq::ui
