/*
 * Checks the texts, colours and toast contents that are derived from plain values: integers, tag
 * variants, service counts and operation states. Most tests call the free functions first and then
 * repeat a few cases through FormatObject, which hands the same results over as strings or as maps
 * with named keys. Expected colours are read from the palette by name, so a changed palette value
 * leaves these tests passing, while a tag that turns to another colour fails. The tests share no
 * state and create no application object.
 */
#include <gtest/gtest.h>

#include "ui/design/Formatting.h"
#include "ui/design/Palette.h"

namespace vq::ui {
namespace {

TEST(Formatting, IntegersAreNeverGrouped) {
    EXPECT_EQ(formatInteger(0), "0");
    EXPECT_EQ(formatInteger(1234567), "1234567");
    // This value lies outside the 32-bit range, so a narrower parameter would change the digits.
    EXPECT_EQ(formatInteger(-9876543210), "-9876543210");
    FormatObject format;
    EXPECT_EQ(format.integer(1000000), "1000000");
    // The fraction is cut off, not rounded: rounding would turn 12.9 into 13.
    EXPECT_EQ(format.integer(12.9), "12");
    // Token counts are shortened, with a tilde marking the loss: 1234567 becomes ~1M, while 999 is
    // still printed in full.
    EXPECT_EQ(format.tokenCount(1234567), "~1M");
    EXPECT_EQ(format.tokenCount(999), "999");
}

TEST(Formatting, TagTextsAndColours) {
    struct Case {
        TagVariant variant;
        const char* text;
        QColor textColor, fill, outline;
    };
    const Case cases[] = {
        {TagVariant::Ready, "ready", palette<"success">(), palette<"successBackground">(), palette<"successBorder">()},
        {TagVariant::Running, "running", palette<"accent">(), palette<"accentTint">(), palette<"accentBorder">()},
        {TagVariant::Indexing, "indexing", palette<"warning">(), palette<"warningBackground">(),
         palette<"warningBorder">()},
        {TagVariant::Error, "error", palette<"danger">(), palette<"dangerBackground">(), palette<"dangerBorder">()},
        {TagVariant::Synced, "synced", palette<"success">(), palette<"successBackground">(),
         palette<"successBorder">()},
        {TagVariant::Live, "live", palette<"success">(), palette<"successBackground">(), palette<"successBorder">()},
        {TagVariant::Stale, "stale", palette<"warning">(), palette<"warningBackground">(), palette<"warningBorder">()},
    };
    for (const auto& c : cases) {
        // Neither port, text nor colour is passed, so each of these variants must bring its whole
        // style with it.
        const TagStyle s = tagStyle(c.variant);
        EXPECT_EQ(s.text, c.text);
        EXPECT_EQ(s.textColor, c.textColor) << c.text;
        EXPECT_EQ(s.fill, c.fill) << c.text;
        EXPECT_EQ(s.outline, c.outline) << c.text;
    }
}

TEST(Formatting, PortIdleAndCustomTags) {
    EXPECT_EQ(tagStyle(TagVariant::Port, 3333).text, ":3333");
    EXPECT_EQ(tagStyle(TagVariant::Port, 65535).text, ":65535");
    // The number is printed as it comes, with no range check, so -5 keeps its sign after the
    // colon.
    EXPECT_EQ(tagStyle(TagVariant::Port, -5).text, ":-5");
    EXPECT_EQ(tagStyle(TagVariant::Port, 3333).outline, palette<"accentBorder">());

    const TagStyle idle = tagStyle(TagVariant::Idle);
    EXPECT_EQ(idle.text, "offline");
    EXPECT_EQ(idle.textColor, palette<"textTertiary">());
    // QColor::rgb() reports full alpha whatever the colour's own, so base colour and opacity have
    // to be compared separately.
    EXPECT_EQ(idle.fill.rgb(), palette<"textTertiary">().rgb());
    // QColor stores alpha in 16 bits: 0.06 becomes 3932 of 65535, about 0.059998, hence a
    // tolerance instead of equality.
    EXPECT_NEAR(idle.fill.alphaF(), 0.06, 1e-4);
    EXPECT_EQ(idle.outline, palette<"lineStrong">());
    EXPECT_EQ(idle.outline.alphaF(), 1.0f);

    const QColor purple(0x80, 0x40, 0xC0);
    const TagStyle custom = tagStyle(TagVariant::Custom, 0, "beta", purple);
    EXPECT_EQ(custom.text, "beta");
    EXPECT_EQ(custom.textColor, purple);
    EXPECT_EQ(custom.fill.rgb(), purple.rgb());
    // A custom tag derives everything from one colour: text at full strength, fill at 0.08 and
    // outline at 0.25.
    EXPECT_NEAR(custom.fill.alphaF(), 0.08, 1e-4);
    EXPECT_NEAR(custom.outline.alphaF(), 0.25, 1e-4);

    FormatObject format;
    // The map is read by key; a renamed key would give an invalid QVariant and so an empty text or
    // an invalid colour.
    const QVariantMap m = format.tag(TagVariant::Port, 3333);
    EXPECT_EQ(m["text"].toString(), ":3333");
    EXPECT_EQ(m["textColor"].value<QColor>(), palette<"accent">());
}

TEST(Formatting, ServiceIndicatorLabel) {
    EXPECT_EQ(serviceIndicatorLabel("Embeddings", std::nullopt), "Embeddings");
    // A count of zero is still a count and is shown; only a missing one drops the brackets.
    EXPECT_EQ(serviceIndicatorLabel("Embeddings", 0), "Embeddings (0)");
    EXPECT_EQ(serviceIndicatorLabel("Vectors", 1234567), "Vectors (1234567)");
    FormatObject format;
    EXPECT_EQ(format.serviceLabel("Vectors", QVariant()), "Vectors");
    // An undefined value from QML arrives as an invalid QVariant and a null as one holding
    // nullptr; both must mean that there is no count.
    EXPECT_EQ(format.serviceLabel("Vectors", QVariant::fromValue(nullptr)), "Vectors");
    EXPECT_EQ(format.serviceLabel("Vectors", 12000), "Vectors (12000)");
}

TEST(Formatting, ToastOfEachOperationState) {
    EXPECT_FALSE(toastForOperation(OperationState::idle()).has_value());

    const auto loading = toastForOperation(OperationState::loading("Indexing…"));
    ASSERT_TRUE(loading);
    EXPECT_EQ(loading->text, "Indexing…");
    EXPECT_EQ(loading->subtitle, "");
    EXPECT_EQ(loading->style, ToastStyle::Loading);
    EXPECT_FALSE(loading->dismissable);

    const auto success = toastForOperation(OperationState::success("Done"));
    ASSERT_TRUE(success);
    EXPECT_EQ(success->style, ToastStyle::Success);
    EXPECT_FALSE(success->dismissable);

    const auto plain = toastForOperation(OperationState::error("Failed", "Disk full"));
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->text, "Failed");
    EXPECT_EQ(plain->subtitle, "Disk full");
    EXPECT_EQ(plain->style, ToastStyle::Error);
    // Of the three visible states only the error can be dismissed by hand.
    EXPECT_TRUE(plain->dismissable);

    EXPECT_EQ(toastForOperation(OperationState::error("Failed", "Disk full", "Free some space"))->subtitle,
              "Disk full · Free some space");
    // Presence of the hint decides, not its content: an empty hint still brings the separator,
    // with nothing after it.
    EXPECT_EQ(toastForOperation(OperationState::error("Failed", "Disk full", ""))->subtitle, "Disk full · ");
}

TEST(Formatting, ToastMapForQml) {
    FormatObject format;
    // Where the C++ function returns no toast, the map still exists and says so through "visible".
    EXPECT_FALSE(format.operationToast("idle", "").value("visible").toBool());
    // The message comes before the title here, the reverse of OperationState::error, so "Failed"
    // ends up as the text and "Disk full" in the subtitle.
    const QVariantMap error = format.operationToast("error", "Disk full", "Failed", QString("Free some space"));
    EXPECT_TRUE(error["visible"].toBool());
    EXPECT_EQ(error["text"].toString(), "Failed");
    EXPECT_EQ(error["subtitle"].toString(), "Disk full · Free some space");
    EXPECT_EQ(error["style"].toInt(), int(ToastStyle::Error));
    EXPECT_TRUE(error["dismissable"].toBool());
    EXPECT_EQ(format.operationToast("error", "Disk full", "Failed")["subtitle"].toString(), "Disk full");
    EXPECT_FALSE(format.operationToast("loading", "Working")["dismissable"].toBool());
}

}  // namespace
}  // namespace vq::ui
