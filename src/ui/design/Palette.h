/*
 * Turns a compile-time table of named colours into QColor values for both C++ and QML. A name
 * becomes an index while compiling, through paletteIndex, and paletteColor then builds the colour
 * from that row; palette<...>() and the getters of PaletteObject both take this route. No colour
 * is cached, so a call returns a fresh value. A new colour needs a table row, a larger array count
 * and, for QML, a property with a getter of the same name.
 */
#pragma once
// The named colours every view takes its colours from. Values are fixed sRGB bytes with an
// opacity; there is no theme switch and no dark variant. Read-only: any thread may read them.

#include <QtQml/qqmlregistration.h>
#include <QColor>
#include <QObject>

#include <array>
#include <cstdint>
#include <string_view>

namespace vq::ui {

// A literal type, so that the table can be constexpr and searched by the compiler. The rows are
// filled by position, which makes the member order part of the table's format.
struct PaletteEntry {
    // A view of a string literal, which lives as long as the program, so the entry owns nothing.
    std::string_view name;
    // Eight bits bound the range: a table value such as 0x1FF is a narrowing error inside the
    // braces and does not compile.
    std::uint8_t red;
    std::uint8_t green;
    std::uint8_t blue;
    // A fraction from 0 to 1 rather than a byte; paletteColor narrows it to float for QColor.
    double opacity;
};

// In declaration order; two families of names that partly share values, each its own constant.
inline constexpr std::array<PaletteEntry, 34> kPaletteEntries{{
    {"paperBackground", 0xFD, 0xFC, 0xF8, 1.0},
    {"paperSecondary", 0xF3, 0xF0, 0xE6, 1.0},
    {"paperTertiary", 0xE8, 0xE3, 0xD4, 1.0},
    {"lineStrong", 0x1A, 0x1A, 0x1A, 1.0},
    {"lineSoft", 0x33, 0x33, 0x33, 1.0},
    {"textPrimary", 0x1A, 0x1A, 0x1A, 1.0},
    {"textSecondary", 0x44, 0x44, 0x44, 1.0},
    {"textTertiary", 0x88, 0x88, 0x88, 1.0},
    {"textMuted", 0x88, 0x88, 0x88, 1.0},
    {"textDisabled", 0xBB, 0xBB, 0xBB, 1.0},
    {"accent", 0x2E, 0x7D, 0x52, 1.0},
    {"accentLight", 0x3D, 0x92, 0x62, 1.0},
    {"accentSoft", 0xD8, 0xEF, 0xE4, 1.0},
    {"accentTint", 0x2E, 0x7D, 0x52, 0.12},
    {"accentBorder", 0x2E, 0x7D, 0x52, 0.35},
    {"accentSoftDisabled", 0xD8, 0xEF, 0xE4, 0.5},
    {"success", 0x27, 0xAE, 0x60, 1.0},
    {"successBackground", 0x27, 0xAE, 0x60, 0.1},
    {"successBorder", 0x27, 0xAE, 0x60, 0.3},
    {"danger", 0xE7, 0x4C, 0x3C, 1.0},
    {"dangerLight", 0xF1, 0x94, 0x8A, 1.0},
    {"dangerBackground", 0xE7, 0x4C, 0x3C, 0.1},
    {"dangerBorder", 0xE7, 0x4C, 0x3C, 0.3},
    {"warning", 0xF3, 0x9C, 0x12, 1.0},
    {"warningBackground", 0xF3, 0x9C, 0x12, 0.1},
    {"warningBorder", 0xF3, 0x9C, 0x12, 0.3},
    {"ink", 0x1A, 0x1A, 0x1A, 1.0},
    {"inkSoft", 0x44, 0x44, 0x44, 1.0},
    {"inkMuted", 0x88, 0x88, 0x88, 1.0},
    {"paper", 0xFD, 0xFC, 0xF8, 1.0},
    {"paperShade", 0xF3, 0xF0, 0xE6, 1.0},
    {"terminalBackground", 0x1A, 0x1A, 0x1A, 1.0},
    {"terminalText", 0xE9, 0xE4, 0xD4, 1.0},
    {"terminalDim", 0x8B, 0x94, 0x9E, 1.0},
}};

// Index of a name in kPaletteEntries; a misspelt name fails to compile where it is used.
consteval std::size_t paletteIndex(std::string_view name) {
    // A linear search in table order, run by the compiler and absent at run time: "accent" gives
    // 10. The first match wins, so a second row with the same name could not be reached by name.
    for (std::size_t i = 0; i < kPaletteEntries.size(); ++i)
        if (kPaletteEntries[i].name == name) return i;
    // Nothing is thrown at run time. A consteval call that reaches a throw is not a constant
    // expression, and that is what turns the unknown name into a compile error.
    throw "unknown palette entry";
}

// The colour of one entry: each component the byte divided by 255, in sRGB.
QColor paletteColor(const PaletteEntry& entry);

// Carries a string literal as a template argument, which a plain const char pointer to a literal
// cannot do. N is deduced from the literal and counts its terminator, so "accent" gives N = 7.
template <std::size_t N>
struct PaletteName {
    // Has to stay public: a class type is allowed as a template parameter only if its members are
    // public and themselves usable as such.
    char text[N];
    // Not explicit, because palette<"accent">() relies on the implicit conversion from the
    // literal.
    consteval PaletteName(const char (&v)[N]) {
        // Arrays cannot be assigned whole, hence the loop. It copies the terminator too, which
        // palette() needs to find the end of the name.
        for (std::size_t i = 0; i < N; ++i) text[i] = v[i];
    }
};

// One entry by its name, checked when compiled: palette<"accent">().
template <PaletteName N>
QColor palette() {
    // N.text becomes a string_view that stops at the terminator, so 6 of the 7 characters of
    // "accent" are compared. As a constexpr variable the index is settled once per name when the
    // template is instantiated.
    static constexpr std::size_t index = paletteIndex(N.text);
    return paletteColor(kPaletteEntries[index]);
}

// The palette as a QML singleton: `Palette.accent`, `Palette.paper`, ...
// Main thread (QML engine); the values never change.
class PaletteObject : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(Palette)
    QML_SINGLETON
    Q_PROPERTY(QColor paperBackground READ paperBackground CONSTANT)
    Q_PROPERTY(QColor paperSecondary READ paperSecondary CONSTANT)
    Q_PROPERTY(QColor paperTertiary READ paperTertiary CONSTANT)
    Q_PROPERTY(QColor lineStrong READ lineStrong CONSTANT)
    Q_PROPERTY(QColor lineSoft READ lineSoft CONSTANT)
    Q_PROPERTY(QColor textPrimary READ textPrimary CONSTANT)
    Q_PROPERTY(QColor textSecondary READ textSecondary CONSTANT)
    Q_PROPERTY(QColor textTertiary READ textTertiary CONSTANT)
    Q_PROPERTY(QColor textMuted READ textMuted CONSTANT)
    Q_PROPERTY(QColor textDisabled READ textDisabled CONSTANT)
    Q_PROPERTY(QColor accent READ accent CONSTANT)
    Q_PROPERTY(QColor accentLight READ accentLight CONSTANT)
    Q_PROPERTY(QColor accentSoft READ accentSoft CONSTANT)
    Q_PROPERTY(QColor accentTint READ accentTint CONSTANT)
    Q_PROPERTY(QColor accentBorder READ accentBorder CONSTANT)
    Q_PROPERTY(QColor accentSoftDisabled READ accentSoftDisabled CONSTANT)
    Q_PROPERTY(QColor success READ success CONSTANT)
    Q_PROPERTY(QColor successBackground READ successBackground CONSTANT)
    Q_PROPERTY(QColor successBorder READ successBorder CONSTANT)
    Q_PROPERTY(QColor danger READ danger CONSTANT)
    Q_PROPERTY(QColor dangerLight READ dangerLight CONSTANT)
    Q_PROPERTY(QColor dangerBackground READ dangerBackground CONSTANT)
    Q_PROPERTY(QColor dangerBorder READ dangerBorder CONSTANT)
    Q_PROPERTY(QColor warning READ warning CONSTANT)
    Q_PROPERTY(QColor warningBackground READ warningBackground CONSTANT)
    Q_PROPERTY(QColor warningBorder READ warningBorder CONSTANT)
    Q_PROPERTY(QColor ink READ ink CONSTANT)
    Q_PROPERTY(QColor inkSoft READ inkSoft CONSTANT)
    Q_PROPERTY(QColor inkMuted READ inkMuted CONSTANT)
    Q_PROPERTY(QColor paper READ paper CONSTANT)
    Q_PROPERTY(QColor paperShade READ paperShade CONSTANT)
    Q_PROPERTY(QColor terminalBackground READ terminalBackground CONSTANT)
    Q_PROPERTY(QColor terminalText READ terminalText CONSTANT)
    Q_PROPERTY(QColor terminalDim READ terminalDim CONSTANT)

public:
    using QObject::QObject;
    // A colour with an extra opacity applied where it is used (Palette.faded(Palette.ink, 0.7)).
    Q_INVOKABLE QColor faded(const QColor& color, qreal opacity) const {
        // The argument is const and stays as it was; only this copy gets the new alpha.
        QColor c = color;
        // Multiplying keeps the opacity a colour already has: accentBorder at 0.35 faded by 0.5
        // ends at 0.175, where setting 0.5 outright would make it stronger. The product has to
        // stay within 0 to 1, the range QColor takes for alpha.
        c.setAlphaF(float(c.alphaF() * opacity));
        return c;
    }
    // In each getter the literal has to repeat the getter's own name. The compiler checks only
    // that the name is in the table, so a getter copied with another valid name would build and
    // return the wrong colour.
    QColor paperBackground() const { return paletteColor(kPaletteEntries[paletteIndex("paperBackground")]); }
    QColor paperSecondary() const { return paletteColor(kPaletteEntries[paletteIndex("paperSecondary")]); }
    QColor paperTertiary() const { return paletteColor(kPaletteEntries[paletteIndex("paperTertiary")]); }
    // Shares its bytes with textPrimary, ink and terminalBackground, but each has its own row, so
    // changing one leaves the other three alone.
    QColor lineStrong() const { return paletteColor(kPaletteEntries[paletteIndex("lineStrong")]); }
    QColor lineSoft() const { return paletteColor(kPaletteEntries[paletteIndex("lineSoft")]); }
    QColor textPrimary() const { return paletteColor(kPaletteEntries[paletteIndex("textPrimary")]); }
    QColor textSecondary() const { return paletteColor(kPaletteEntries[paletteIndex("textSecondary")]); }
    QColor textTertiary() const { return paletteColor(kPaletteEntries[paletteIndex("textTertiary")]); }
    QColor textMuted() const { return paletteColor(kPaletteEntries[paletteIndex("textMuted")]); }
    QColor textDisabled() const { return paletteColor(kPaletteEntries[paletteIndex("textDisabled")]); }
    QColor accent() const { return paletteColor(kPaletteEntries[paletteIndex("accent")]); }
    QColor accentLight() const { return paletteColor(kPaletteEntries[paletteIndex("accentLight")]); }
    QColor accentSoft() const { return paletteColor(kPaletteEntries[paletteIndex("accentSoft")]); }
    // The accent bytes at 0.12 opacity, so the result depends on what lies behind: over
    // paperBackground red comes to 0.12 * 46 + 0.88 * 253, about 228.
    QColor accentTint() const { return paletteColor(kPaletteEntries[paletteIndex("accentTint")]); }
    QColor accentBorder() const { return paletteColor(kPaletteEntries[paletteIndex("accentBorder")]); }
    QColor accentSoftDisabled() const { return paletteColor(kPaletteEntries[paletteIndex("accentSoftDisabled")]); }
    // The success, danger and warning groups repeat their base bytes at 0.1 for the background and
    // 0.3 for the border. Nothing links the rows, so a new base colour has to be entered in all
    // three.
    QColor success() const { return paletteColor(kPaletteEntries[paletteIndex("success")]); }
    QColor successBackground() const { return paletteColor(kPaletteEntries[paletteIndex("successBackground")]); }
    QColor successBorder() const { return paletteColor(kPaletteEntries[paletteIndex("successBorder")]); }
    QColor danger() const { return paletteColor(kPaletteEntries[paletteIndex("danger")]); }
    // An opaque colour with bytes of its own, not danger at a lower opacity.
    QColor dangerLight() const { return paletteColor(kPaletteEntries[paletteIndex("dangerLight")]); }
    QColor dangerBackground() const { return paletteColor(kPaletteEntries[paletteIndex("dangerBackground")]); }
    QColor dangerBorder() const { return paletteColor(kPaletteEntries[paletteIndex("dangerBorder")]); }
    QColor warning() const { return paletteColor(kPaletteEntries[paletteIndex("warning")]); }
    QColor warningBackground() const { return paletteColor(kPaletteEntries[paletteIndex("warningBackground")]); }
    QColor warningBorder() const { return paletteColor(kPaletteEntries[paletteIndex("warningBorder")]); }
    // The second family of names: ink, inkSoft and inkMuted currently equal textPrimary,
    // textSecondary and textTertiary.
    QColor ink() const { return paletteColor(kPaletteEntries[paletteIndex("ink")]); }
    QColor inkSoft() const { return paletteColor(kPaletteEntries[paletteIndex("inkSoft")]); }
    QColor inkMuted() const { return paletteColor(kPaletteEntries[paletteIndex("inkMuted")]); }
    // Currently equal to paperBackground, as paperShade is to paperSecondary.
    QColor paper() const { return paletteColor(kPaletteEntries[paletteIndex("paper")]); }
    QColor paperShade() const { return paletteColor(kPaletteEntries[paletteIndex("paperShade")]); }
    QColor terminalBackground() const { return paletteColor(kPaletteEntries[paletteIndex("terminalBackground")]); }
    QColor terminalText() const { return paletteColor(kPaletteEntries[paletteIndex("terminalText")]); }
    QColor terminalDim() const { return paletteColor(kPaletteEntries[paletteIndex("terminalDim")]); }
};

}  // namespace vq::ui
