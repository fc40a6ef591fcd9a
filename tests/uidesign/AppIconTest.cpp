// The application's icon: found among the resources as the fonts are, drawn from its vector file,
// and absent (not a blank stand-in) where no resource root holds it.

#include <gtest/gtest.h>

#include <QImage>
#include <QPixmap>

#include "QtApp.h"
#include "support/TestSupport.h"
#include "ui/design/AppIcon.h"
#include "ui/design/Typography.h"

namespace vq::ui {
namespace {

TEST(AppIcon, IsFoundUnderTheFirstRootThatHoldsIt) {
    vqtest::TempDir empty, other;
    other.write(std::string(kAppIconFile), "<svg/>");
    EXPECT_EQ(findAppIcon({empty.path()}), std::nullopt);
    EXPECT_EQ(findAppIcon({empty.path(), other.path()}), other.path() / kAppIconFile);
    const auto source = std::filesystem::path(VQ_TEST_SOURCE_DIR) / "resources";
    EXPECT_EQ(findAppIcon({source, other.path()}), source / kAppIconFile);
}

TEST(AppIcon, TheBundledDrawingPaintsAtEverySize) {
    vqtest::qtApp();
    const QIcon icon = appIcon();
    ASSERT_FALSE(icon.isNull()) << "the resources hold the icon and Qt can draw it";
    for (int size : {16, 48, 80, 256}) {
        const QImage picture = icon.pixmap(size, size).toImage();
        ASSERT_EQ(picture.width(), size);
        // The paper inside, the ink outline and the accent's lens: a drawing, not an empty square.
        int opaque = 0;
        for (int y = 0; y < size; ++y)
            for (int x = 0; x < size; ++x) opaque += qAlpha(picture.pixel(x, y)) > 200;
        EXPECT_GT(opaque, size * size / 2) << size;
        EXPECT_EQ(qAlpha(picture.pixel(0, 0)), 0) << "the corners stay clear";
    }
    AppIconObject forQml;
    EXPECT_TRUE(forQml.source().isLocalFile());
    EXPECT_TRUE(forQml.source().toLocalFile().endsWith(QStringLiteral("icons/velquarion.svg")));
}

}  // namespace
}  // namespace vq::ui
