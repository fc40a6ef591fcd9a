// Renders every design component in each state offscreen with the software scene graph, keeps the
// picture as a test artifact and checks that no component's region came out blank.
#include <gtest/gtest.h>

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTest>
#include <cstdlib>
#include <filesystem>
#include <functional>

#include "QtApp.h"
#include "ui/design/DesignModule.h"
#include "ui/design/Palette.h"

namespace {

// Walks the visual tree depth first and appends matches to out, a parent before its children. The
// walk goes on below a match, so a cell nested in another is collected as well.
void collectCells(QQuickItem* item, std::vector<QQuickItem*>& out) {
    if (item->objectName().startsWith("cell:")) out.push_back(item);
    for (QQuickItem* child : item->childItems()) collectCells(child, out);
}

// The environment variable, read at run time, takes precedence over the build folder compiled into
// the test.
std::filesystem::path artifactFolder() {
    const char* build = std::getenv("VQ_BUILD_DIR");
    return std::filesystem::path(build ? build : VQ_TEST_BUILD_DIR) / "test-artifacts";
}

TEST(Gallery, EveryComponentRendersSomething) {
    vqtest::qtApp();
    QQuickView view;
    vq::ui::prepareDesignEngine(*view.engine());
    QStringList errors;
    // Connected before setSource, because warnings raised while the QML loads would otherwise be
    // lost. They are judged at the very end, after the picture has been saved.
    QObject::connect(view.engine(), &QQmlEngine::warnings, [&](const QList<QQmlError>& warnings) {
        for (const auto& w : warnings) errors << w.toString();
    });
    view.setSource(QUrl::fromLocalFile(QStringLiteral(VQ_UIDESIGN_TEST_DIR "/Gallery.qml")));
    ASSERT_EQ(view.status(), QQuickView::Ready) << view.errors().value(0).toString().toStdString();
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    // Let the first frames settle (layouts, painted items).
    QTest::qWait(100);
    const QImage image = view.grabWindow();
    ASSERT_FALSE(image.isNull());
    // Scene coordinates serve as pixel indices below, which holds only while the picture has one
    // pixel per scene unit.
    ASSERT_EQ(image.size(), QSize(1180, 1520));

    std::filesystem::create_directories(artifactFolder());
    const auto png = artifactFolder() / "uidesign-gallery.png";
    ASSERT_TRUE(image.save(QString::fromStdString(png.string())));

    std::vector<QQuickItem*> cells;
    collectCells(view.rootObject(), cells);
    // Without a lower bound, a gallery that lost its cells would pass, since the loop would have
    // nothing to check.
    ASSERT_GT(cells.size(), 100u);
    const QRgb paper = vq::ui::palette<"paper">().rgb();
    for (QQuickItem* cell : cells) {
        const std::string name = cell->objectName().toStdString();
        const QRectF r = cell->mapRectToScene(QRectF(0, 0, cell->width(), cell->height()));
        EXPECT_GT(r.width(), 0) << name;
        EXPECT_GT(r.height(), 0) << name;
        // Clipping keeps the pixel reads inside the image. A cell wholly outside it gives an empty
        // rectangle, counts no pixels and fails below.
        const QRect px = r.toAlignedRect().intersected(image.rect());
        int inked = 0;
        for (int y = px.top(); y <= px.bottom(); ++y)
            for (int x = px.left(); x <= px.right(); ++x) {
                const QRgb c = image.pixel(x, y);
                // The distance from paper is summed over the channels: a difference of 20 in each
                // gives 60 and is ignored, 21 in each gives 63 and counts as ink.
                const int d = std::abs(qRed(c) - qRed(paper)) + std::abs(qGreen(c) - qGreen(paper)) +
                              std::abs(qBlue(c) - qBlue(paper));
                if (d > 60) ++inked;
            }
        EXPECT_GE(inked, 8) << name << " is blank in " << png.string();
    }
    EXPECT_TRUE(errors.isEmpty()) << errors.join("\n").toStdString();
}

}  // namespace
