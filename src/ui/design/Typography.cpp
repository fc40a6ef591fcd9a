/*
 * Chooses, builds and loads the fonts of the interface. makeFont asks faceFor for a row of
 * kFontFiles and builds a QFont from its family and weight; the TypographyObject methods are thin
 * entries to it that take the weight as an integer. FontRegistry finds the files of the same table
 * and gives them to Qt's font database, remembering what it loaded. Registration should come
 * before text is laid out, since makeFont only names a family and Qt substitutes another when that
 * is absent.
 */
#include "ui/design/Typography.h"

#include <QCoreApplication>
#include <QFontDatabase>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>

#include "base/Log.h"

namespace vq::ui {

// The family text is what makeFont requests, so it must match the name stored inside the font
// file. The first row is the fallback for failed lookups and has to stay a sensible default.
const std::array<FontFile, 13> kFontFiles{{
    {"Inter-Regular.otf", "Inter", "Inter-Regular", QFont::Normal},
    {"Inter-Medium.otf", "Inter", "Inter-Medium", QFont::Medium},
    {"Inter-SemiBold.otf", "Inter", "Inter-SemiBold", QFont::DemiBold},
    {"Inter-Bold.otf", "Inter", "Inter-Bold", QFont::Bold},
    {"JetBrainsMono-Regular.ttf", "JetBrains Mono", "JetBrainsMono-Regular", QFont::Normal},
    {"JetBrainsMono-Medium.ttf", "JetBrains Mono", "JetBrainsMono-Medium", QFont::Medium},
    {"JetBrainsMono-SemiBold.ttf", "JetBrains Mono", "JetBrainsMono-SemiBold", QFont::DemiBold},
    {"JetBrainsMono-Bold.ttf", "JetBrains Mono", "JetBrainsMono-Bold", QFont::Bold},
    {"Caveat-Regular.ttf", "Caveat", "Caveat-Regular", QFont::Normal},
    {"Caveat-Bold.ttf", "Caveat", "Caveat-Bold", QFont::Bold},
    {"Kalam-Light.ttf", "Kalam", "Kalam-Light", QFont::Light},
    {"Kalam-Regular.ttf", "Kalam", "Kalam-Regular", QFont::Normal},
    {"Kalam-Bold.ttf", "Kalam", "Kalam-Bold", QFont::Bold},
}};

namespace {

// Returns a reference into the static table, valid for the whole program. A misspelt name gives
// Inter-Regular without any message.
const FontFile& file(std::string_view faceName) {
    for (const auto& f : kFontFiles)
        if (f.faceName == faceName) return f;
    return kFontFiles[0];
}

}  // namespace

// Weights are matched exactly, not by nearness: one without a case of its own gets the regular
// face. Inter in light and Caveat in semibold both come out regular, and so does any family in
// black.
const FontFile& faceFor(FontFamily family, FontWeight weight) {
    using W = FontWeight;
    switch (family) {
        case FontFamily::inter:
            return file(weight == W::bold       ? "Inter-Bold"
                        : weight == W::semibold ? "Inter-SemiBold"
                        : weight == W::medium   ? "Inter-Medium"
                                                : "Inter-Regular");
        case FontFamily::mono:
            return file(weight == W::bold       ? "JetBrainsMono-Bold"
                        : weight == W::semibold ? "JetBrainsMono-SemiBold"
                        : weight == W::medium   ? "JetBrainsMono-Medium"
                                                : "JetBrainsMono-Regular");
        case FontFamily::kalam:
            return file(weight == W::bold ? "Kalam-Bold" : weight == W::light ? "Kalam-Light" : "Kalam-Regular");
        case FontFamily::caveat:
            return file(weight == W::bold ? "Caveat-Bold" : "Caveat-Regular");
    }
    return kFontFiles[0];
}

// The weight set is that of the chosen face, not the one requested, so Qt is asked for a weight
// the table has. Sizes are rounded and kept at 1 or more, because QFont does not accept a pixel
// size of zero: 12.6 becomes 13.
QFont makeFont(FontFamily family, double size, FontWeight weight, double tracking) {
    const FontFile& face = faceFor(family, weight);
    QFont f;
    f.setFamilies({QString::fromUtf8(face.family.data(), qsizetype(face.family.size()))});
    f.setWeight(face.weight);
    f.setStyle(QFont::StyleNormal);
    // Design points are logical pixels; the design only uses whole sizes.
    f.setPixelSize(std::max(1, int(std::lround(size))));
    // Tracking is in pixels added between letters; at zero the font keeps its default spacing.
    if (tracking != 0) f.setLetterSpacing(QFont::AbsoluteSpacing, tracking);
    return f;
}

FontRegistry::FontRegistry(Logger logger) : log_(std::move(logger)) {
    // A font that cannot be had changes how every screen reads: an error, not a passing remark.
    if (!log_) log_ = [](std::string_view m) { vq::logError("Typography", m); };
}

FontRegistry& FontRegistry::instance() {
    // Built on the first call, and C++ guarantees a single construction even if threads race for
    // it. That guarantee does not cover later calls on the object.
    static FontRegistry registry;
    return registry;
}

std::vector<std::filesystem::path> FontRegistry::systemFontFolders() {
    return {"/usr/share/fonts/opentype/inter", "/usr/share/fonts/truetype/jetbrains-mono"};
}

std::vector<std::filesystem::path> FontRegistry::defaultResourceRoots() {
    std::vector<std::filesystem::path> roots;
    // applicationDirPath needs an application object, so before one exists these two roots are
    // left out.
    if (QCoreApplication::instance()) {
        const std::filesystem::path app = QCoreApplication::applicationDirPath().toStdString();
        roots.push_back(app / ".." / "share" / "velquarion");
        roots.push_back(app / "resources");
    }
#ifdef VQ_SOURCE_RESOURCE_DIR
    // Present only in builds that define the macro, and searched after the application's own
    // folders.
    roots.emplace_back(VQ_SOURCE_RESOURCE_DIR);
#endif
    return roots;
}

void FontRegistry::registerBundledFonts(const std::vector<std::filesystem::path>& resourceRoots) {
    std::vector<std::filesystem::path> folders;
    for (const auto& root : resourceRoots) {
        // Each root is tried with its fonts subfolder first, then directly. System folders are
        // added last, so a bundled copy is preferred.
        folders.push_back(root / "fonts");
        folders.push_back(root);
    }
    for (const auto& f : systemFontFolders()) folders.push_back(f);

    for (const FontFile& font : kFontFiles) {
        bool found = false;
        for (const auto& folder : folders) {
            // The error_code form keeps a missing or unreadable folder from throwing; it counts as
            // not found.
            std::error_code ec;
            const auto candidate = folder / font.fileName;
            if (std::filesystem::is_regular_file(candidate, ec)) {
                registerFontFile(candidate, font.fileName);
                // The first existing file ends the search whatever registerFontFile returns; that
                // method logs its own failures.
                found = true;
                break;
            }
        }
        if (!found) log_("Font not found: " + std::string(font.fileName));
    }
}

FontRegistration FontRegistry::registerFontFile(const std::filesystem::path& path, std::string_view fileName) {
    std::error_code ec;
    // Resolving links and ".." gives one key per file, so reaching it by two paths does not load
    // it twice. If that fails, the given path is used and opening it reports the problem.
    auto canonical = std::filesystem::canonical(path, ec);
    if (ec) canonical = path;
    // The font database would happily load a second copy; a file registered before is left alone.
    if (registered_.count(canonical)) return FontRegistration::alreadyRegistered;

    // Successful calls do not reset errno, so an old value could otherwise be reported as the
    // reason.
    errno = 0;
    std::ifstream in(canonical, std::ios::binary);
    if (!in) {
        const char* reason = errno ? std::strerror(errno) : nullptr;
        log_("Failed to register font " + std::string(fileName) + ": " + (reason ? reason : "unknown"));
        return FontRegistration::failed;
    }
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // QByteArray copies the bytes here, so the local string may go away afterwards. Qt signals
    // failure with -1.
    const int id = QFontDatabase::addApplicationFontFromData(QByteArray(bytes.data(), qsizetype(bytes.size())));
    if (id < 0) {
        log_("Failed to register font " + std::string(fileName) + ": not a font file the font database can load");
        return FontRegistration::failed;
    }
    // Recorded only after success, so a file that failed can be tried again.
    registered_.insert(canonical);
    return FontRegistration::registered;
}

namespace {

FontWeight toWeight(int w) {
    // Checked before the cast because the number comes from the caller unchecked. A number in
    // range that matches no named weight passes, and faceFor then picks the regular face.
    if (w < int(FontWeight::ultraLight) || w > int(FontWeight::black)) return FontWeight::regular;
    return FontWeight(w);
}

}  // namespace

QFont TypographyObject::inter(qreal size, int weight, qreal tracking) const {
    return makeFont(FontFamily::inter, size, toWeight(weight), tracking);
}
QFont TypographyObject::mono(qreal size, int weight, qreal tracking) const {
    return makeFont(FontFamily::mono, size, toWeight(weight), tracking);
}
QFont TypographyObject::kalam(qreal size, int weight, qreal tracking) const {
    return makeFont(FontFamily::kalam, size, toWeight(weight), tracking);
}
QFont TypographyObject::caveat(qreal size, int weight, qreal tracking) const {
    return makeFont(FontFamily::caveat, size, toWeight(weight), tracking);
}

}  // namespace vq::ui
