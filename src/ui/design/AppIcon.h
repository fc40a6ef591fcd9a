#pragma once
// The application's icon: a vector drawing in the design's own look (paper, a hand-drawn ink
// outline, the accent), kept among the resources as icons/velquarion.svg and looked up in the same
// places as the fonts. Where it is not found nothing stands in for it: the windows keep the
// desktop's default and the About window shows no picture. Main thread (QIcon, QML singleton).

#include <QtQml/qqmlregistration.h>
#include <QIcon>
#include <QObject>
#include <QUrl>

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace vq::ui {

// Where the icon lies under a resource root.
inline constexpr std::string_view kAppIconFile = "icons/velquarion.svg";

// The icon under the first root that holds it; none when no root does.
std::optional<std::filesystem::path> findAppIcon(const std::vector<std::filesystem::path>& roots);

// The icon from this build's resource roots as a window icon; null when it is missing or cannot
// be drawn here.
QIcon appIcon();

// The icon for QML: `AppIcon.source`, an empty URL when it is missing.
class AppIconObject : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(AppIcon)
    QML_SINGLETON
    Q_PROPERTY(QUrl source READ source CONSTANT)
public:
    explicit AppIconObject(QObject* parent = nullptr);
    QUrl source() const { return source_; }

private:
    QUrl source_;
};

}  // namespace vq::ui
