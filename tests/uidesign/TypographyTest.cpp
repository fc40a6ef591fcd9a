/*
 * Checks how a family and weight become a font face and how the font files reach Qt's application
 * fonts. The FaceChoice tests look only at what a QFont asks for, while the Fonts tests ask
 * QFontInfo what Qt really matched, or give a FontRegistry a folder and compare its log lines. The
 * application object registers the bundled files once for the process, so each registry built in
 * these tests meets fonts that are already known. Temporary folders play the resource root where
 * files have to be missing or broken.
 */
#include <gtest/gtest.h>

#include <QFontDatabase>
#include <QFontInfo>
#include <QGuiApplication>
#include <fstream>
#include <string>
#include <vector>

#include "QtApp.h"
#include "support/TestSupport.h"
#include "ui/design/Typography.h"

namespace vq::ui {
namespace {

using F = FontFamily;
using W = FontWeight;

TEST(FaceChoice, ByFamilyAndWeight) {
    struct Case {
        F family;
        W weight;
        const char* face;
    };
    // A weight without a file of its own falls back to the family's regular face, not to the
    // nearest weight: heavy and black Inter don't become bold. Light differs by family, since only
    // Kalam has a light face here.
    const Case cases[] = {
        {F::inter, W::bold, "Inter-Bold"},
        {F::inter, W::semibold, "Inter-SemiBold"},
        {F::inter, W::medium, "Inter-Medium"},
        {F::inter, W::light, "Inter-Regular"},
        {F::inter, W::heavy, "Inter-Regular"},
        {F::inter, W::black, "Inter-Regular"},
        {F::inter, W::ultraLight, "Inter-Regular"},
        {F::inter, W::regular, "Inter-Regular"},
        {F::mono, W::bold, "JetBrainsMono-Bold"},
        {F::mono, W::semibold, "JetBrainsMono-SemiBold"},
        {F::mono, W::medium, "JetBrainsMono-Medium"},
        {F::mono, W::light, "JetBrainsMono-Regular"},
        {F::mono, W::thin, "JetBrainsMono-Regular"},
        {F::kalam, W::bold, "Kalam-Bold"},
        {F::kalam, W::semibold, "Kalam-Regular"},
        {F::kalam, W::medium, "Kalam-Regular"},
        {F::kalam, W::light, "Kalam-Light"},
        {F::kalam, W::black, "Kalam-Regular"},
        {F::kalam, W::regular, "Kalam-Regular"},
        {F::caveat, W::bold, "Caveat-Bold"},
        {F::caveat, W::semibold, "Caveat-Regular"},
        {F::caveat, W::medium, "Caveat-Regular"},
        {F::caveat, W::light, "Caveat-Regular"},
        {F::caveat, W::heavy, "Caveat-Regular"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(faceFor(c.family, c.weight).faceName, c.face) << int(c.family) << int(c.weight);
}

TEST(FaceChoice, FontFunctionsSetSizeWeightAndTracking) {
    const QFont f = makeFont(F::mono, 10, W::regular, 1.5);
    EXPECT_EQ(f.families(), QStringList{"JetBrains Mono"});
    // The size is set in pixels, so it doesn't vary with the screen's resolution as a point size
    // would.
    EXPECT_EQ(f.pixelSize(), 10);
    EXPECT_EQ(f.weight(), QFont::Normal);
    // With absolute spacing 1.5 means pixels; as a percentage it would squeeze the letters
    // together.
    EXPECT_EQ(f.letterSpacingType(), QFont::AbsoluteSpacing);
    EXPECT_DOUBLE_EQ(f.letterSpacing(), 1.5);
    EXPECT_EQ(makeFont(F::caveat, 26, W::bold).weight(), QFont::Bold);
    EXPECT_EQ(makeFont(F::kalam, 11, W::light).weight(), QFont::Light);

    TypographyObject t;
    // The font asks for the weight of the chosen face, not the weight requested: heavy Inter falls
    // back to the regular face and therefore asks for Normal.
    EXPECT_EQ(t.inter(13, TypographyObject::Heavy).weight(), QFont::Normal);
    EXPECT_EQ(t.kalam(13, TypographyObject::SemiBold).weight(), QFont::Normal);
    // Only the font's capitalization is set, so a text shown in capitals keeps its own letters.
    EXPECT_EQ(t.caps(t.mono(10)).capitalization(), QFont::AllUppercase);
    // QML can pass any integer as a weight; one outside the enumeration ends at the regular face.
    EXPECT_EQ(t.inter(13, 99).weight(), QFont::Normal);
}

// Collects the log lines of a registry for comparison. Each test gets a fresh object and so an
// empty list, while the fonts themselves stay registered for the process.
class Fonts : public ::testing::Test {
protected:
    // Font lookups need a QGuiApplication, so it is created before the first test of this group.
    static void SetUpTestSuite() { vqtest::qtApp(); }
    std::vector<std::string> lines;
    // The callback captures this, so a registry that holds it mustn't outlive the test. It copies
    // the message into a string, because a view doesn't keep its text alive.
    FontRegistry::Logger logger() {
        return [this](std::string_view m) { lines.emplace_back(m); };
    }
};

TEST_F(Fonts, EveryFaceResolvesToItsOwnFile) {
    // The shared registry registered the 13 files when the application was created.
    for (const FontFile& file : kFontFiles) {
        SCOPED_TRACE(std::string(file.faceName));
        QFont f;
        // The length is passed along because a string view needn't end in a zero byte.
        f.setFamilies({QString::fromUtf8(file.family.data(), qsizetype(file.family.size()))});
        f.setWeight(file.weight);
        f.setPixelSize(20);
        // QFontInfo describes the font Qt matched, so a face that isn't registered shows up as
        // another family or weight.
        const QFontInfo info(f);
        EXPECT_EQ(info.family().toStdString(), std::string(file.family));
        EXPECT_EQ(info.weight(), int(file.weight));
        EXPECT_FALSE(info.italic());
    }
    // And through the font functions.
    struct Case {
        F family;
        W weight;
        const char* familyName;
        QFont::Weight resolved;
    };
    const Case cases[] = {
        {F::inter, W::semibold, "Inter", QFont::DemiBold}, {F::mono, W::medium, "JetBrains Mono", QFont::Medium},
        {F::kalam, W::light, "Kalam", QFont::Light},       {F::kalam, W::bold, "Kalam", QFont::Bold},
        {F::caveat, W::bold, "Caveat", QFont::Bold},       {F::caveat, W::regular, "Caveat", QFont::Normal},
    };
    for (const auto& c : cases) {
        const QFontInfo info(makeFont(c.family, 13, c.weight));
        EXPECT_EQ(info.family(), c.familyName);
        EXPECT_EQ(info.weight(), int(c.resolved)) << c.familyName;
        EXPECT_EQ(info.pixelSize(), 13);
    }
}

TEST_F(Fonts, SecondRegistrationIsSilent) {
    // A new registry, yet the files were registered through the shared one; that knowledge must
    // reach across registries for the log to stay empty.
    FontRegistry registry(logger());
    registry.registerBundledFonts(FontRegistry::defaultResourceRoots());
    EXPECT_EQ(lines, std::vector<std::string>{});
    registry.registerBundledFonts(FontRegistry::defaultResourceRoots());
    EXPECT_EQ(lines, std::vector<std::string>{});
    const auto kalam = std::filesystem::path(VQ_TEST_SOURCE_DIR) / "resources" / "fonts" / "Kalam-Regular.ttf";
    // The return value tells a repeat apart from a first registration, which the silent log can't
    // do.
    EXPECT_EQ(registry.registerFontFile(kalam, "Kalam-Regular.ttf"), FontRegistration::alreadyRegistered);
    EXPECT_TRUE(lines.empty());
}

TEST_F(Fonts, FileAtTheResourceRootIsFoundWithoutALogLine) {
    vqtest::TempDir root;
    const auto source = std::filesystem::path(VQ_TEST_SOURCE_DIR) / "resources" / "fonts";
    for (const char* name : {"Kalam-Light.ttf", "Kalam-Regular.ttf", "Kalam-Bold.ttf", "Caveat-Regular.ttf"})
        std::filesystem::copy_file(source / name, root.path() / name);
    // One file goes into the "fonts" subfolder and the others beside it, so both places are
    // searched within a single root.
    std::filesystem::create_directories(root.path() / "fonts");
    std::filesystem::copy_file(source / "Caveat-Bold.ttf", root.path() / "fonts" / "Caveat-Bold.ttf");
    FontRegistry registry(logger());
    registry.registerBundledFonts({root.path()});
    EXPECT_EQ(lines, std::vector<std::string>{});
}

TEST_F(Fonts, MissingAndUnusableFilesAreLoggedAndSkipped) {
    vqtest::TempDir root;
    const auto source = std::filesystem::path(VQ_TEST_SOURCE_DIR) / "resources" / "fonts";
    for (const char* name : {"Kalam-Light.ttf", "Kalam-Regular.ttf", "Caveat-Regular.ttf"})
        std::filesystem::copy_file(source / name, root.path() / name);
    // The file exists, so it is found, and it fails only when it is loaded; that gives a different
    // message from a missing file.
    root.write("fonts/Kalam-Bold.ttf", "not a font at all");
    FontRegistry registry(logger());
    registry.registerBundledFonts({root.path()});
    // Caveat-Bold has been registered since start-up, yet its absence from this root is still
    // reported, so the search comes before any check for repeats. The comparison covers the order
    // of the lines too.
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "Font not found: Caveat-Bold.ttf",
                         "Failed to register font Kalam-Bold.ttf: not a font file the font database can load",
                     }));
    // Cleared so that the count below covers only the single call that follows.
    lines.clear();
    // A direct call with a path that doesn't exist reports the system's reason, and the line names
    // the second argument, not the path.
    EXPECT_EQ(registry.registerFontFile(root.path() / "nowhere.ttf", "Nowhere.ttf"), FontRegistration::failed);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "Failed to register font Nowhere.ttf: No such file or directory");
}

// The process log carries them at error level under the component's name.
TEST_F(Fonts, MissingAndUnusableFilesAreErrorsInTheProcessLog) {
    vqtest::TempDir root;
    root.write("fonts/Caveat-Bold.ttf", "not a font at all");
    // Capturing has to start before the registry runs, since this one gets no logger and its
    // messages go to the process log on stderr.
    testing::internal::CaptureStderr();
    FontRegistry().registerBundledFonts({root.path()});
    const std::string err = testing::internal::GetCapturedStderr();
    // Searched for instead of compared whole, because the other files missing from this root are
    // reported in the same output.
    EXPECT_NE(err.find("error: [Typography] Font not found: Caveat-Regular.ttf\n"), std::string::npos) << err;
    EXPECT_NE(err.find("error: [Typography] Failed to register font Caveat-Bold.ttf: "), std::string::npos) << err;
}

}  // namespace
}  // namespace vq::ui
