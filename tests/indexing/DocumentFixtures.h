#pragma once
// Small real document files made on the spot: PDFs with chosen page texts and zip archives
// (Word documents) with chosen entries, symbolic links included.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace fixtures {

// A PDF with one page per entry; an empty entry makes a page without any text.
std::string makePdf(const std::vector<std::string>& pageTexts);

struct ZipEntry {
    std::string name;
    std::string data;  // for a symbolic link: its target
    bool symlink = false;
};
// An uncompressed zip archive, with Unix modes so links come out as links.
std::string makeZip(const std::vector<ZipEntry>& entries);

// word/document.xml of a Word document whose paragraphs hold the given runs.
std::string wordDocumentXml(const std::vector<std::vector<std::string>>& paragraphs);
// A complete .docx archive around a body.
std::string makeDocx(const std::string& documentXml);

void writeBytes(const std::filesystem::path& file, const std::string& bytes);

}  // namespace fixtures
