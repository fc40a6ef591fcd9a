/*
 * Holds the colour table, the lookup by name at compile time and the object offered to QML to one
 * another and to fixed values. Comparing a converted entry with its own bytes can't reveal a wrong
 * number in the table, so a separate list of literals pins many of the entries. PaletteObject is
 * tied to the table by position, so a new entry needs a property at the same place. The remaining
 * tests cover names that share a value, neutral greys and the scaling of opacity.
 */
#include <gtest/gtest.h>

#include <QMetaProperty>
#include <cmath>
#include <map>
#include <string>

#include "ui/design/Palette.h"

namespace vq::ui {
namespace {

TEST(Palette, EveryComponentIsItsByteOver255) {
    for (const auto& e : kPaletteEntries) {
        SCOPED_TRACE(std::string(e.name));
        const QColor c = paletteColor(e);
        EXPECT_EQ(c.spec(), QColor::Rgb);
        EXPECT_EQ(c.red(), e.red);
        EXPECT_EQ(c.green(), e.green);
        EXPECT_EQ(c.blue(), e.blue);
        // 16-bit storage of a byte is exact (b * 257), so the fraction is b / 255 to float precision.
        EXPECT_FLOAT_EQ(c.redF(), float(e.red / 255.0));
        EXPECT_FLOAT_EQ(c.greenF(), float(e.green / 255.0));
        EXPECT_FLOAT_EQ(c.blueF(), float(e.blue / 255.0));
        // Opacity is rounded to 16 bits, so one step of 1/65535 is allowed: 0.35 is 22937.25 steps
        // and is stored as 22937.
        EXPECT_NEAR(c.alphaF(), e.opacity, 1.0 / 65535);
    }
    const QColor paper = palette<"paperBackground">();
    EXPECT_FLOAT_EQ(paper.redF(), 253.0f / 255);
    EXPECT_FLOAT_EQ(paper.greenF(), 252.0f / 255);
    EXPECT_FLOAT_EQ(paper.blueF(), 248.0f / 255);
}

TEST(Palette, ValuesOfTheTable) {
    struct Case {
        const char* name;
        QRgb rgb;
        double opacity;
    };
    const Case cases[] = {
        {"paperTertiary", 0xE8E3D4, 1},
        {"lineSoft", 0x333333, 1},
        {"textDisabled", 0xBBBBBB, 1},
        {"accent", 0x2E7D52, 1},
        {"accentLight", 0x3D9262, 1},
        {"accentSoft", 0xD8EFE4, 1},
        {"accentTint", 0x2E7D52, 0.12},
        {"accentBorder", 0x2E7D52, 0.35},
        {"accentSoftDisabled", 0xD8EFE4, 0.5},
        {"success", 0x27AE60, 1},
        {"successBackground", 0x27AE60, 0.1},
        {"successBorder", 0x27AE60, 0.3},
        {"danger", 0xE74C3C, 1},
        {"dangerLight", 0xF1948A, 1},
        {"dangerBackground", 0xE74C3C, 0.1},
        {"dangerBorder", 0xE74C3C, 0.3},
        {"warning", 0xF39C12, 1},
        {"warningBackground", 0xF39C12, 0.1},
        {"warningBorder", 0xF39C12, 0.3},
        {"terminalText", 0xE9E4D4, 1},
        {"terminalDim", 0x8B949E, 1},
    };
    PaletteObject object;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The lookup goes by name at run time; an unknown name yields an invalid QVariant and so
        // an invalid colour, which stops the test at the next line.
        const QColor colour = object.property(c.name).value<QColor>();
        ASSERT_TRUE(colour.isValid());
        // rgb() sets the top byte to 0xFF, and the mask removes it so that the six-digit literals
        // compare equal.
        EXPECT_EQ(colour.rgb() & 0xFFFFFF, c.rgb);
        EXPECT_NEAR(colour.alphaF(), c.opacity, 1.0 / 65535);
    }
}

TEST(Palette, QmlSingletonOffersEveryEntryInOrderAndNothingElse) {
    const QMetaObject& meta = PaletteObject::staticMetaObject;
    // Skips the properties inherited from QObject, such as objectName, so that index 0 of the
    // table meets the first property declared here.
    const int first = meta.propertyOffset();
    // Equal counts, together with the match by name below, rule out extra properties. It must hold
    // before the loop uses table indices as property indices.
    ASSERT_EQ(meta.propertyCount() - first, int(kPaletteEntries.size()));
    PaletteObject object;
    for (std::size_t i = 0; i < kPaletteEntries.size(); ++i) {
        const QMetaProperty p = meta.property(first + int(i));
        EXPECT_EQ(std::string(p.name()), std::string(kPaletteEntries[i].name));
        EXPECT_FALSE(p.isWritable()) << p.name();
        EXPECT_EQ(p.read(&object).value<QColor>(), paletteColor(kPaletteEntries[i])) << p.name();
    }
}

TEST(Palette, EqualValuesStaySeparateNames) {
    const std::vector<std::vector<std::string>> groups = {
        {"paperBackground", "paper"},
        {"paperSecondary", "paperShade"},
        {"lineStrong", "textPrimary", "ink", "terminalBackground"},
        {"textSecondary", "inkSoft"},
        {"textTertiary", "textMuted", "inkMuted"},
    };
    PaletteObject object;
    std::map<std::string, int> seen;
    for (const auto& e : kPaletteEntries) seen[std::string(e.name)]++;
    // Repeated names collapse into one key, so the map would end up smaller than the table.
    EXPECT_EQ(seen.size(), kPaletteEntries.size()) << "a name is declared twice";
    for (const auto& g : groups) {
        const QColor first = object.property(g.front().c_str()).value<QColor>();
        // Equal values are intended here: changing one name of a group without the others fails.
        for (const auto& name : g) EXPECT_EQ(object.property(name.c_str()).value<QColor>(), first) << name;
    }
    // Translucent entries carry their opacity themselves; they are not pre-mixed with paper.
    EXPECT_EQ(palette<"accentTint">().rgb(), palette<"accent">().rgb());
    // The tint has an opacity of 0.12; a colour already mixed with paper would be opaque and fail
    // this.
    EXPECT_LT(palette<"accentTint">().alphaF(), 0.2f);
}

TEST(Palette, GreysAreNeutral) {
    for (const char* name :
         {"lineStrong", "lineSoft", "textSecondary", "textTertiary", "textDisabled", "ink", "inkSoft", "inkMuted"}) {
        // The temporary object lives until the end of the statement, and the colour is copied out
        // before that.
        const QColor c = PaletteObject().property(name).value<QColor>();
        EXPECT_EQ(c.red(), c.green()) << name;
        EXPECT_EQ(c.green(), c.blue()) << name;
    }
}

TEST(Palette, FadedMultipliesTheOpacity) {
    PaletteObject object;
    EXPECT_NEAR(object.faded(palette<"ink">(), 0.7).alphaF(), 0.7, 1e-4);
    // The factor multiplies the opacity that is already there: 0.35 * 0.5 = 0.175. Replacing it
    // would give 0.5, a difference that the opaque ink above can't show.
    EXPECT_NEAR(object.faded(palette<"accentBorder">(), 0.5).alphaF(), 0.175, 1e-4);
    EXPECT_EQ(object.faded(palette<"ink">(), 0.7).rgb(), palette<"ink">().rgb());
}

}  // namespace
}  // namespace vq::ui
