/*
 * Shows QML screens in an offscreen window, saves pictures of them and checks that they are
 * neither blank nor noisy with warnings. A ScreenView is built, load() puts a QML source on it,
 * and find() and capture() then work on what is shown. QML warnings gather in warnings_ from the
 * constructor on and are judged at each capture. cutTexts() separately walks an item tree for text
 * that a person could not read in full.
 */
#include "support/ScreenCapture.h"

#include <gtest/gtest.h>

#include <QQmlEngine>
#include <QQuickWindow>
#include <QTest>

#include <cstdlib>
#include <filesystem>
#include <unordered_map>

#include "support/OffscreenQt.h"
#include "ui/design/DesignModule.h"
#include "ui/design/Palette.h"

namespace vqtest {

std::string screenArtifactFolder() {
    const char* build = std::getenv("VQ_BUILD_DIR");
    return (std::filesystem::path(build ? build : VQ_TEST_BUILD_DIR) / "test-artifacts" / "screens").string();
}

ScreenView::ScreenView(std::function<void(QQmlEngine&)> prepare) {
    // The application must exist before any window is made, so the view is created in the body
    // after this call.
    offscreenQtApp();
    view_ = std::make_unique<QQuickView>();
    QQmlEngine& engine = *view_->engine();
    vq::ui::prepareDesignEngine(engine);
    // Connected before prepare runs, so warnings raised there count against later captures too.
    QObject::connect(&engine, &QQmlEngine::warnings, [this](const QList<QQmlError>& list) {
        for (const QQmlError& e : list) warnings_ << e.toString();
    });
    if (prepare) prepare(engine);
    view_->setColor(vq::ui::palette<"paper">());
    view_->setResizeMode(QQuickView::SizeRootObjectToView);
}

ScreenView::~ScreenView() = default;

bool ScreenView::load(const QUrl& url, const QVariantMap& properties, QSize size) {
    // Initial properties are applied while the root object is being created, so they have to be
    // set before the source.
    view_->setInitialProperties(properties);
    view_->setSource(url);
    if (view_->status() != QQuickView::Ready) {
        QStringList errors;
        for (const QQmlError& e : view_->errors()) errors << e.toString();
        ADD_FAILURE() << url.toString().toStdString() << " did not load:\n" << errors.join("\n").toStdString();
        return false;
    }
    view_->resize(size);
    view_->show();
    if (!QTest::qWaitForWindowExposed(view_.get())) {
        ADD_FAILURE() << url.toString().toStdString() << " was never exposed";
        return false;
    }
    return true;
}

QObject* ScreenView::find(const QString& objectName) const {
    QQuickItem* r = root();
    if (!r) return nullptr;
    // findChild() searches only below the object it is called on, so the root is compared first.
    if (r->objectName() == objectName) return r;
    return r->findChild<QObject*>(objectName);
}

namespace {

// The part of `item` the window shows: the window, narrowed by every ancestor that clips.
QRectF shownArea(QQuickItem* item) {
    // An item outside a window gets an area so large that only clipping ancestors can narrow it.
    // The walk starts at the parent, so the item's own clip is not counted.
    QRectF area(QPointF(0, 0), item->window() ? QSizeF(item->window()->size()) : QSizeF(1e9, 1e9));
    for (QQuickItem* up = item->parentItem(); up; up = up->parentItem())
        if (up->clip()) area &= up->mapRectToScene(QRectF(0, 0, up->width(), up->height()));
    return area;
}

void collectCutTexts(QQuickItem* item, QStringList& cut) {
    // Returning here leaves out the whole subtree, as children of a hidden or fully transparent
    // item are not seen either.
    if (!item || !item->isVisible() || item->opacity() == 0) return;
    const QVariant text = item->property("text");
    const QVariant contentWidth = item->property("contentWidth");
    // The types are matched by class name, which needs none of Qt Quick's private headers.
    const bool isText = item->inherits("QQuickText") || item->inherits("QQuickTextEdit");
    if (isText && text.isValid() && contentWidth.isValid() && !text.toString().isEmpty()) {
        const double inkWidth = contentWidth.toReal();
        QString why;
        if (item->property("truncated").toBool())
            why = QStringLiteral("elided or cut short");
        else if (inkWidth > item->width() + 1)
            why = QStringLiteral("wider than its item");
        else {
            // Where the lines lie across: at the item's left, right or centre as it aligns them.
            const int align = item->property("horizontalAlignment").toInt();
            // With an item 200 wide and text 80 wide, the text starts at 120 when right-aligned,
            // at 60 when centred and otherwise at 0.
            const double offset = align == Qt::AlignRight     ? item->width() - inkWidth
                                  : align == Qt::AlignHCenter ? (item->width() - inkWidth) / 2
                                                              : 0;
            // Only the left and right edges are compared, so a height of 1 will do and text
            // scrolled out of sight vertically is not reported.
            const QRectF ink = item->mapRectToScene(QRectF(offset, 0, inkWidth, 1));
            const QRectF area = shownArea(item);
            if (ink.left() < area.left() - 1 || ink.right() > area.right() + 1)
                why = QStringLiteral("out of sight sideways");
        }
        if (!why.isEmpty())
            cut << item->objectName() + QStringLiteral(" (") + why + QStringLiteral("): ") + text.toString().left(40);
    }
    for (QQuickItem* child : item->childItems()) collectCutTexts(child, cut);
}

}  // namespace

QStringList cutTexts(QQuickItem* root) {
    QStringList cut;
    collectCutTexts(root, cut);
    return cut;
}

// Takes the most frequent colour as the background and answers the share of pixels that clearly
// differ from it, from 0 to 1. A null or empty image gives 0, which capture() reports as blank.
double inkedShare(const QImage& source) {
    const QImage image = source.convertToFormat(QImage::Format_RGB32);
    if (image.isNull() || image.width() * image.height() == 0) return 0;
    std::unordered_map<QRgb, int> counts;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) ++counts[image.pixel(x, y)];
    QRgb dominant = 0;
    int most = -1;
    for (const auto& [colour, n] : counts)
        if (n > most) most = n, dominant = colour;
    int inked = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QRgb c = image.pixel(x, y);
            // The three channel differences are added up: on white, a grey of 235 gives 3 × 20 =
            // 60 and is still background, while 234 gives 63 and counts as ink.
            if (std::abs(qRed(c) - qRed(dominant)) + std::abs(qGreen(c) - qGreen(dominant)) +
                    std::abs(qBlue(c) - qBlue(dominant)) >
                60)
                ++inked;
        }
    return double(inked) / (double(image.width()) * image.height());
}

// The picture is saved before the blank and warning checks, and none of the checks stops the
// function, so a failing screen can still be looked at. A later capture under the same name
// replaces the file.
QImage ScreenView::capture(const std::string& name) {
    // Bindings, loaders and the design module's short animations settle within a few frames.
    QTest::qWait(200);
    const QImage image = view_->grabWindow();
    std::filesystem::create_directories(screenArtifactFolder());
    const std::string file = screenArtifactFolder() + "/" + name + ".png";
    EXPECT_TRUE(image.save(QString::fromStdString(file))) << file;
    EXPECT_GT(inkedShare(image), 0.01) << name << " is blank";
    EXPECT_TRUE(warnings_.isEmpty()) << name << ": QML printed warnings:\n" << warnings_.join("\n").toStdString();
    return image;
}

}  // namespace vqtest
