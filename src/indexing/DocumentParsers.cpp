/*
 * Turns a document file into plain text, or throws DocumentParserError when it cannot be read or
 * holds no text. documentParserFor picks a parser by extension: plain text and Markdown are taken
 * as they stand, PDF pages come from Poppler, and a Word file is unpacked by unzip before Expat
 * walks its XML body. The parsers share readBytes for reading and the same blank check at the end,
 * so a caller never gets a result of white space only. Only the PDF parser fills pages, which
 * makes the indexer chunk by page.
 */
#include "indexing/DocumentParsers.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <sstream>
#include <system_error>

#include <expat.h>
#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-global.h>
#include <poppler/cpp/poppler-page.h>
#include <unistd.h>

#include "core/system/PathContainment.h"
#include "core/system/Process.h"
#include "core/system/ProjectFile.h"
#include "core/text/Text.h"
#include "core/text/UnicodeText.h"
#include "core/text/Uuid.h"

namespace vq {

namespace fs = std::filesystem;

namespace {

// Error messages carry the name alone, without the folders above it.
std::string fileName(const fs::path& file) { return file.filename().string(); }

// Reads a whole regular file (never a FIFO, never through a link); on failure, why not.
bool readBytes(const fs::path& file, std::string& out, std::string& reason) {
    // On failure out keeps its old content and only reason is set. A missing file gets the
    // system's usual wording in place of the reader's own.
    ProjectFileRead read = readProjectFile(file);
    if (!read) {
        reason = read.problem == ProjectFileRead::Problem::missing ? std::strerror(ENOENT) : read.reason;
        return false;
    }
    out = std::move(read.bytes);
    return true;
}

// One invalid byte sequence rejects the whole file. The text is returned untrimmed and Markdown
// keeps its markup; the blank check only looks at a trimmed view.
ParsedDocument parseTextFile(const fs::path& file, DocumentType type) {
    std::string text, reason;
    if (!readBytes(file, text, reason)) throw DocumentParserError::parseFailed(file, reason);
    if (!text::isValidUtf8(text)) throw DocumentParserError::parseFailed(file, "The file is not valid UTF-8 text");
    if (text::trimWhitespaceAndNewlines(text).empty()) throw DocumentParserError::noTextContent(file);
    return ParsedDocument{std::move(text), std::nullopt, type};
}

// Poppler's error function is global to the process and by default writes to standard error. It is
// replaced once, and call_once makes that safe when several threads parse their first PDF
// together.
void silencePoppler() {
    static std::once_flag once;
    std::call_once(once, [] { poppler::set_debug_error_function([](const std::string&, void*) {}, nullptr); });
}

std::string pageText(const poppler::document& doc, int index) {
    std::unique_ptr<poppler::page> page(doc.create_page(index));
    // A page that cannot be loaded counts as an empty one, so the pages after it keep their
    // numbers.
    if (!page) return {};
    const poppler::byte_array bytes = page->text().to_utf8();
    std::string out(bytes.begin(), bytes.end());
    // Poppler ends a page's text with a form feed; it is layout, not content.
    while (!out.empty() && out.back() == '\f') out.pop_back();
    return out;
}

// The event handler of a Word body: it sees element starts and ends by local name and the
// character data in between, and collects one line per non-empty paragraph.
struct DocxTextCollector {
    std::string extractedText;
    std::string currentParagraph;
    // Character data counts only between the start and end of a "t" element; white space between
    // tags and other text, such as field instructions, is ignored.
    bool insideTextElement = false;
    // Expat may deliver the text of one element in several calls, so it is gathered here until the
    // element ends.
    std::string currentText;

    // Gives "t" for both "w:t" and "t". The prefix is not checked, so elements of other namespaces
    // with the same local name match too.
    static std::string_view localName(std::string_view qualified) {
        const auto colon = qualified.rfind(':');
        return colon == std::string_view::npos ? qualified : qualified.substr(colon + 1);
    }
    void start(std::string_view name) {
        const auto local = localName(name);
        if (local == "t") {
            insideTextElement = true;
            currentText.clear();
        } else if (local == "p") {
            currentParagraph.clear();
        }
    }
    void characters(std::string_view data) {
        if (insideTextElement) currentText.append(data);
    }
    // Word often splits a sentence into runs: "Hel" and "lo" in two "t" elements of one paragraph
    // give "Hello". A paragraph is added only at its end tag, so one cut off by malformed XML is
    // left out. Paragraphs are joined by a single newline while the chunker splits at double ones,
    // so a long Word body is cut at sentence ends.
    void end(std::string_view name) {
        const auto local = localName(name);
        if (local == "t") {
            insideTextElement = false;
            currentParagraph += currentText;
        } else if (local == "p") {
            if (!currentParagraph.empty()) {
                if (!extractedText.empty()) extractedText += '\n';
                extractedText += currentParagraph;
            }
        }
    }
};

void XMLCALL onStart(void* user, const XML_Char* name, const XML_Char**) {
    static_cast<DocxTextCollector*>(user)->start(name);
}
void XMLCALL onEnd(void* user, const XML_Char* name) { static_cast<DocxTextCollector*>(user)->end(name); }
// The data has no terminating zero; length is its only bound.
void XMLCALL onCharacters(void* user, const XML_Char* data, int length) {
    static_cast<DocxTextCollector*>(user)->characters(std::string_view(data, static_cast<std::size_t>(length)));
}

// Removes a folder tree when the parse ends, whichever way it ends.
struct TempFolder {
    fs::path path;
    // The error code form keeps the destructor from throwing, and a folder that was never created
    // is no error. Symbolic links inside are removed themselves, not followed.
    ~TempFolder() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

}  // namespace

DocumentParserError DocumentParserError::cannotOpenFile(const fs::path& file) {
    return {Kind::cannotOpenFile, "Cannot open file: " + fileName(file)};
}
DocumentParserError DocumentParserError::noTextContent(const fs::path& file) {
    return {Kind::noTextContent, "No text content found in: " + fileName(file)};
}
DocumentParserError DocumentParserError::parseFailed(const fs::path& file, const std::string& reason) {
    return {Kind::parseFailed, "Failed to parse " + fileName(file) + ": " + reason};
}
DocumentParserError DocumentParserError::unsupportedFormat(const std::string& extension) {
    return {Kind::unsupportedFormat, "Unsupported document format: " + extension};
}

// The extension comes with its dot, so fewer than two characters means none or a bare dot. A file
// named just ".md" has no extension by the filesystem library's rules and is not taken.
bool DocumentParser::canParse(const fs::path& file) const {
    std::string ext = file.extension().string();
    if (ext.size() < 2) return false;
    const auto type = documentTypeFromFileExtension(ext.substr(1));
    return type && *type == documentType();
}

ParsedDocument PlainTextDocumentParser::parse(const fs::path& file) const {
    return parseTextFile(file, DocumentType::plainText);
}

ParsedDocument MarkdownDocumentParser::parse(const fs::path& file) const {
    return parseTextFile(file, DocumentType::markdown);
}

ParsedDocument PDFDocumentParser::parse(const fs::path& file) const {
    silencePoppler();
    // Poppler is given the bytes, not the path, so it reads the file that was checked.
    std::string bytes, reason;
    // Poppler takes the length as an int, so larger files are turned away before the cast. It does
    // not take over the memory either: bytes is declared before doc and so outlives it.
    if (!readBytes(file, bytes, reason) || bytes.size() > static_cast<std::size_t>(INT32_MAX))
        throw DocumentParserError::cannotOpenFile(file);
    std::unique_ptr<poppler::document> doc(
        poppler::document::load_from_raw_data(bytes.data(), static_cast<int>(bytes.size())));
    // A locked document needs a password, which cannot be given here.
    if (!doc || doc->is_locked()) throw DocumentParserError::cannotOpenFile(file);
    ParsedDocument result;
    result.documentType = DocumentType::pdf;
    // Set even before there is a page: its presence tells the indexer to use chunkPages.
    result.pages.emplace();
    bool anyText = false;
    const int count = doc->pages();
    for (int i = 0; i < count; ++i) {
        std::string page = pageText(*doc, i);
        if (!page.empty()) {
            if (!result.text.empty()) result.text += "\n\n";
            result.text += page;
        }
        // A scanned PDF without a text layer has pages but no text, and ends in noTextContent
        // below.
        if (!text::trimWhitespaceAndNewlines(page).empty()) anyText = true;
        // Empty pages are kept here, though left out of text, because the position gives the page
        // number.
        result.pages->push_back(std::move(page));
    }
    if (!anyText) throw DocumentParserError::noTextContent(file);
    return result;
}

std::string DocxDocumentParser::extractText(const std::string& documentXml) {
    DocxTextCollector collector;
    // No namespace processing: names arrive qualified ("w:t") and are matched by their local part.
    XML_Parser parser = XML_ParserCreate(nullptr);
    if (!parser) return {};
    XML_SetUserData(parser, &collector);
    XML_SetElementHandler(parser, onStart, onEnd);
    XML_SetCharacterDataHandler(parser, onCharacters);
    // The reader's verdict is not consulted: what was collected before a malformed part is used.
    const char* data = documentXml.data();
    std::size_t left = documentXml.size();
    bool ok = true;
    while (ok && left > 0) {
        // XML_Parse takes an int length, so the body goes in pieces of at most 1 GiB: 2.5 GiB
        // would take three calls. None is marked final; the empty call after the loop ends the
        // document.
        const int piece = static_cast<int>(std::min<std::size_t>(left, 1 << 30));
        ok = XML_Parse(parser, data, piece, 0) == XML_STATUS_OK;
        data += piece;
        left -= static_cast<std::size_t>(piece);
    }
    if (ok) XML_Parse(parser, nullptr, 0, 1);
    XML_ParserFree(parser);
    return collector.extractedText;
}

ParsedDocument DocxDocumentParser::parse(const fs::path& file) const {
    // unzip reads the checked file through our descriptor, whatever the path names by then.
    std::string openFailure;
    const int fd = openProjectFile(file, openFailure);
    if (fd < 0) throw DocumentParserError::parseFailed(file, openFailure);
    // Declared before the temporary folder and so closed after its removal; the descriptor must
    // stay open while unzip reads through it.
    struct CloseFd {
        int fd;
        ~CloseFd() { ::close(fd); }
    } closeFd{fd};
    // Our own process id is spelled out because "/proc/self" would mean unzip itself once it opens
    // the path.
    const std::string viaFd = "/proc/" + std::to_string(::getpid()) + "/fd/" + std::to_string(fd);
    // The random name keeps parallel parses apart. The guard exists before unzip runs, so a
    // half-finished extraction is removed too.
    TempFolder temp{fs::temp_directory_path() / ("velquarion-docx-" + Uuid::random().string())};
    try {
        // With no input to answer from, unzip must not ask about existing files, hence "-o". Its
        // output is discarded, so it cannot stall on a full pipe.
        ChildProcess unzip(ProcessOptions{{"/usr/bin/unzip", "-o", viaFd, "-d", temp.path.string()}, {}, {}, {}},
                           ChildProcess::Stdios{Stdio::Null, Stdio::Null, Stdio::Null});
        const ExitStatus status = unzip.wait();
        if (!status.success()) {
            // Follows the shell's convention for a process ended by a signal: signal 9 is reported
            // as 137.
            const int code = status.exited() ? status.exitCode : 128 + status.signal;
            throw DocumentParserError::parseFailed(file, "Unzip failed with exit code " + std::to_string(code));
        }
    } catch (const ProcessError& e) {
        throw DocumentParserError::parseFailed(file, std::string("Failed to unzip: ") + e.what());
    }
    const fs::path xml = temp.path / "word" / "document.xml";
    std::error_code ec;
    if (!fs::exists(xml, ec))
        throw DocumentParserError::parseFailed(file, "word/document.xml not found in DOCX archive");
    // An archive can carry a symbolic link in place of the body; reading through it would pull
    // a file from elsewhere on the machine into the index.
    const auto resolved = resolveWithin(temp.path, xml);
    if (!resolved || !fs::is_regular_file(*resolved, ec))
        throw DocumentParserError::parseFailed(file, "word/document.xml is not a file inside the DOCX archive");
    std::string bytes, reason;
    // Reads the resolved path that was checked, not the name inside the archive.
    if (!readBytes(*resolved, bytes, reason))
        throw DocumentParserError::parseFailed(file, "Cannot read document.xml: " + reason);
    std::string extracted = extractText(bytes);
    if (text::trimWhitespaceAndNewlines(extracted).empty()) throw DocumentParserError::noTextContent(file);
    return ParsedDocument{std::move(extracted), std::nullopt, DocumentType::docx};
}

// The parsers are created on first use and live until the program ends, so the pointers may be
// kept. They have no changing state here and are shared by all callers.
const std::vector<const DocumentParser*>& documentParsers() {
    static const PDFDocumentParser pdf;
    static const MarkdownDocumentParser markdown;
    static const DocxDocumentParser docx;
    static const PlainTextDocumentParser plain;
    static const std::vector<const DocumentParser*> all = {&pdf, &markdown, &docx, &plain};
    return all;
}

// The first match in list order wins. Null means that no parser takes the extension, which
// indexDocument logs and counts as 0 chunks.
const DocumentParser* documentParserFor(const fs::path& file) {
    for (const auto* p : documentParsers())
        if (p->canParse(file)) return p;
    return nullptr;
}

}  // namespace vq
