#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "DocumentFixtures.h"
#include "indexing/DocumentParsers.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
using vq::DocumentParserError;
using vq::DocumentType;

namespace {

// Each test process gets its own temp root, so "no velquarion-docx-* folder is left" can be checked
// while other tests run in parallel.
struct PrivateTmp {
    vqtest::TempDir dir;
    std::string old;
    PrivateTmp() {
        if (const char* t = std::getenv("TMPDIR")) old = t;
        setenv("TMPDIR", dir.path().c_str(), 1);
    }
    ~PrivateTmp() {
        if (old.empty())
            unsetenv("TMPDIR");
        else
            setenv("TMPDIR", old.c_str(), 1);
    }
    int leftovers() const {
        int n = 0;
        for (const auto& e : fs::directory_iterator(dir.path()))
            if (e.path().filename().string().rfind("velquarion-docx-", 0) == 0) ++n;
        return n;
    }
};

std::string errorOf(const fs::path& file) {
    try {
        const auto* parser = vq::documentParserFor(file);
        if (!parser) return "no parser";
        parser->parse(file);
        return "";
    } catch (const DocumentParserError& e) {
        return e.what();
    }
}

}  // namespace

TEST(DocumentParsers, ChoosesByLowerCasedExtension) {
    struct Case {
        const char* file;
        std::optional<DocumentType> type;
    };
    const Case cases[] = {
        {"Notes.MD", DocumentType::markdown},
        {"archive.tar.md", DocumentType::markdown},
        {"guide.markdown", DocumentType::markdown},
        {"paper.PDF", DocumentType::pdf},
        {"memo.docx", DocumentType::docx},
        {"data.csv", DocumentType::plainText},
        {"run.log", DocumentType::plainText},
        {"a.text", DocumentType::plainText},
        {"README", std::nullopt},
        {"letter.rtf", std::nullopt},
        {".md", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const auto* p = vq::documentParserFor(c.file);
        ASSERT_EQ(p != nullptr, c.type.has_value());
        if (p) {
            EXPECT_EQ(p->documentType(), *c.type);
        }
    }
    ASSERT_EQ(vq::documentParsers().size(), 4u);
    EXPECT_EQ(vq::documentParsers()[0]->documentType(), DocumentType::pdf);
    EXPECT_EQ(vq::documentParsers()[3]->documentType(), DocumentType::plainText);
}

TEST(DocumentParsers, TextAndMarkdownFailures) {
    vqtest::TempDir d;
    struct Case {
        const char* file;
        std::string bytes;
        std::string expected;  // error text, empty for success
    };
    const Case cases[] = {
        {"notes.md", "# Title\n\nBody *kept* as written\n", ""},
        {"blank.txt", " \n\t\r\n  \n", "No text content found in: blank.txt"},
        {"bad.txt", std::string("ok \xff\xfe bytes"), "Failed to parse bad.txt: The file is not valid UTF-8 text"},
        {"overlong.md", std::string("\xc0\xaf"), "Failed to parse overlong.md: The file is not valid UTF-8 text"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        fixtures::writeBytes(d / c.file, c.bytes);
        EXPECT_EQ(errorOf(d / c.file), c.expected);
    }
    EXPECT_EQ(errorOf(d / "missing.txt"), "Failed to parse missing.txt: No such file or directory");
    const auto doc = vq::MarkdownDocumentParser().parse(d / "notes.md");
    EXPECT_EQ(doc.text, "# Title\n\nBody *kept* as written\n");
    EXPECT_FALSE(doc.pages.has_value());
    EXPECT_EQ(doc.documentType, DocumentType::markdown);
}

TEST(DocumentParsers, PdfKeepsEveryPageNumberedFromOne) {
    vqtest::TempDir d;
    fixtures::writeBytes(d / "three.pdf", fixtures::makePdf({"First page words", "", "Third page words"}));
    const auto doc = vq::PDFDocumentParser().parse(d / "three.pdf");
    ASSERT_TRUE(doc.pages.has_value());
    ASSERT_EQ(doc.pages->size(), 3u);
    EXPECT_NE((*doc.pages)[0].find("First page words"), std::string::npos);
    EXPECT_EQ((*doc.pages)[1], "");
    EXPECT_NE((*doc.pages)[2].find("Third page words"), std::string::npos);
    EXPECT_EQ(doc.text, (*doc.pages)[0] + "\n\n" + (*doc.pages)[2]);
    EXPECT_EQ(doc.documentType, DocumentType::pdf);

    fixtures::writeBytes(d / "scanned.pdf", fixtures::makePdf({"", ""}));
    EXPECT_EQ(errorOf(d / "scanned.pdf"), "No text content found in: scanned.pdf");
    fixtures::writeBytes(d / "junk.pdf", "this is not a pdf at all");
    EXPECT_EQ(errorOf(d / "junk.pdf"), "Cannot open file: junk.pdf");
}

TEST(DocumentParsers, DocxParagraphsAndRuns) {
    PrivateTmp tmp;
    vqtest::TempDir d;
    const auto xml = fixtures::wordDocumentXml({{"Hel", "lo"}, {}, {"Two ", "words"}, {"a", " ", "b"}});
    fixtures::writeBytes(d / "memo.docx", fixtures::makeDocx(xml));
    const auto doc = vq::DocxDocumentParser().parse(d / "memo.docx");
    EXPECT_EQ(doc.text, "Hello\nTwo words\na b");
    EXPECT_FALSE(doc.pages.has_value());
    EXPECT_EQ(doc.documentType, DocumentType::docx);
    EXPECT_EQ(tmp.leftovers(), 0);
}

TEST(DocumentParsers, DocxXmlEvents) {
    struct Case {
        const char* name;
        std::string xml;
        std::string expected;
    };
    const Case cases[] = {
        {"text between runs is ignored", "<w:p><w:t>A</w:t>stray<w:t>B</w:t></w:p>", "AB"},
        {"any prefix counts", "<doc xmlns:x='u'><x:p><x:t>one</x:t></x:p><p><t>two</t></p></doc>", "one\ntwo"},
        {"names compare with case", "<w:p><w:T>no</w:T><w:t>yes</w:t></w:p>", "yes"},
        {"entities and cdata", "<w:p><w:t>a &amp; b <![CDATA[<c>]]></w:t></w:p>", "a & b <c>"},
        {"malformed tail keeps what came before",
         "<w:document xmlns:w='u'><w:body><w:p><w:t>kept</w:t></w:p><w:p><w:t>lost</w:p>", "kept"},
        {"tabs and breaks add nothing", "<w:p><w:t>x</w:t><w:tab/><w:br/><w:t>y</w:t></w:p>", "xy"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(vq::DocxDocumentParser::extractText(c.xml), c.expected);
    }
}

TEST(DocumentParsers, BrokenDocxFailsCleanly) {
    PrivateTmp tmp;
    vqtest::TempDir d;
    vqtest::TempDir outside;
    fixtures::writeBytes(outside / "secret.xml", fixtures::wordDocumentXml({{"private key material"}}));
    struct Case {
        const char* file;
        std::string bytes;
        std::string expected;
    };
    const Case cases[] = {
        {"nobody.docx", fixtures::makeZip({{"word/other.xml", "<x/>"}}),
         "Failed to parse nobody.docx: word/document.xml not found in DOCX archive"},
        {"plain.docx", "just some text, not an archive", "Failed to parse plain.docx: Unzip failed with exit code 9"},
        {"empty.docx", fixtures::makeDocx(fixtures::wordDocumentXml({{}, {" "}})),
         "No text content found in: empty.docx"},
        {"link.docx", fixtures::makeZip({{"word/document.xml", (outside / "secret.xml").string(), true}}),
         "Failed to parse link.docx: word/document.xml is not a file inside the DOCX archive"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        fixtures::writeBytes(d / c.file, c.bytes);
        EXPECT_EQ(errorOf(d / c.file), c.expected);
        EXPECT_EQ(tmp.leftovers(), 0);
    }
}
