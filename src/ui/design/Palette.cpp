#include "ui/design/Palette.h"

namespace vq::ui {

QColor paletteColor(const PaletteEntry& entry) {
    // Whole bytes keep every component an exact multiple of 1/255.
    QColor c = QColor::fromRgb(entry.red, entry.green, entry.blue);
    c.setAlphaF(float(entry.opacity));
    return c;
}

}  // namespace vq::ui
