#pragma once
// The four text families of the application (Inter, JetBrains Mono, Kalam, Caveat), their 13
// font files, the one-time registration of those files for this process, and the font functions
// through which every view picks a face. Sizes are design points, drawn as device-independent
// pixels. Registration and the QML singleton: main thread. faceFor: any thread.

#include <QtQml/qqmlregistration.h>
#include <QFont>
#include <QObject>
#include <QString>

#include <array>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace vq::ui {

enum class FontFamily { inter, mono, kalam, caveat };

// The framework's weight scale of the design, from ultra-light to black.
enum class FontWeight { ultraLight, thin, light, regular, medium, semibold, bold, heavy, black };

struct FontFile {
    std::string_view fileName;
    std::string_view family;    // family name the file registers
    std::string_view faceName;  // PostScript name of its face
    QFont::Weight weight;       // weight under which the family offers that face
};

// The 13 files, in registration order.
extern const std::array<FontFile, 13> kFontFiles;

// The face a font function picks for a weight (heavy and black are not bold; only Kalam is light).
const FontFile& faceFor(FontFamily family, FontWeight weight);

// A font of that face at `size` design points, with `tracking` points between letters.
QFont makeFont(FontFamily family, double size, FontWeight weight = FontWeight::regular, double tracking = 0);

enum class FontRegistration { registered, alreadyRegistered, failed };

// Registers font files with the process's font database once; registering a file a second time
// is a silent no-op. Errors go to the "Typography" log component only, at error level. Main thread.
class FontRegistry {
public:
    using Logger = std::function<void(std::string_view message)>;
    // Logger defaults to the process log (standard error).
    explicit FontRegistry(Logger logger = {});

    // Looks each of the 13 files up in every root's "fonts" folder, then at the root itself, then
    // in the folders of the distribution's font packages; a file found nowhere is logged and skipped.
    void registerBundledFonts(const std::vector<std::filesystem::path>& resourceRoots);
    // Registers one file; `fileName` names it in the log line.
    FontRegistration registerFontFile(const std::filesystem::path& file, std::string_view fileName);

    // Where this build keeps its resources: beside the program (share/velquarion), then the source tree.
    static std::vector<std::filesystem::path> defaultResourceRoots();
    // The folders Debian's fonts-inter and fonts-jetbrains-mono install into.
    static std::vector<std::filesystem::path> systemFontFolders();

    // The process-wide registry the application and the tests share.
    static FontRegistry& instance();

private:
    Logger log_;
    std::set<std::filesystem::path> registered_;
};

// The font functions as a QML singleton: `Typography.kalam(13)`, `Typography.inter(11, Typography.SemiBold)`.
// Main thread (QML engine).
class TypographyObject : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(Typography)
    QML_SINGLETON
public:
    enum Weight { UltraLight, Thin, Light, Regular, Medium, SemiBold, Bold, Heavy, Black };
    Q_ENUM(Weight)
    using QObject::QObject;

    Q_INVOKABLE QFont inter(qreal size, int weight = Regular, qreal tracking = 0) const;
    Q_INVOKABLE QFont mono(qreal size, int weight = Regular, qreal tracking = 0) const;
    Q_INVOKABLE QFont kalam(qreal size, int weight = Regular, qreal tracking = 0) const;
    Q_INVOKABLE QFont caveat(qreal size, int weight = Regular, qreal tracking = 0) const;
    // The same font drawing its text in capitals, whatever case the text has.
    Q_INVOKABLE QFont caps(QFont font) const {
        font.setCapitalization(QFont::AllUppercase);
        return font;
    }
    // The same font with a line through its text (a figure that no longer holds).
    Q_INVOKABLE QFont struck(QFont font) const {
        font.setStrikeOut(true);
        return font;
    }
};

}  // namespace vq::ui
