#pragma once
// Readers that turn a project's document files (PDF, Markdown, Word, plain text) into plain text
// for the document chunker. Parsers are stateless and may run side by side.

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/model/DocumentChunk.h"

namespace vq {

struct ParsedDocument {
    std::string text;  // whole extracted text, not trimmed
    // PDF only: one text per page in page order, empty pages included.
    std::optional<std::vector<std::string>> pages;
    DocumentType documentType = DocumentType::plainText;
};

class DocumentParserError : public std::runtime_error {
public:
    enum class Kind { cannotOpenFile, noTextContent, parseFailed, unsupportedFormat };

    static DocumentParserError cannotOpenFile(const std::filesystem::path& file);
    static DocumentParserError noTextContent(const std::filesystem::path& file);
    static DocumentParserError parseFailed(const std::filesystem::path& file, const std::string& reason);
    static DocumentParserError unsupportedFormat(const std::string& extension);

    Kind kind() const { return kind_; }

private:
    DocumentParserError(Kind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}
    Kind kind_;
};

class DocumentParser {
public:
    virtual ~DocumentParser() = default;
    // True when the file name's extension, lower-cased, is one this parser reads.
    bool canParse(const std::filesystem::path& file) const;
    // Throws DocumentParserError.
    virtual ParsedDocument parse(const std::filesystem::path& file) const = 0;
    virtual DocumentType documentType() const = 0;
};

class PDFDocumentParser final : public DocumentParser {
public:
    ParsedDocument parse(const std::filesystem::path& file) const override;
    DocumentType documentType() const override { return DocumentType::pdf; }
};

class MarkdownDocumentParser final : public DocumentParser {
public:
    ParsedDocument parse(const std::filesystem::path& file) const override;
    DocumentType documentType() const override { return DocumentType::markdown; }
};

class DocxDocumentParser final : public DocumentParser {
public:
    ParsedDocument parse(const std::filesystem::path& file) const override;
    DocumentType documentType() const override { return DocumentType::docx; }
    // Text of a Word document body (word/document.xml): one line per non-empty paragraph, the
    // runs of a paragraph joined without separators. Whatever was read before a malformed part
    // is kept.
    static std::string extractText(const std::string& documentXml);
};

class PlainTextDocumentParser final : public DocumentParser {
public:
    ParsedDocument parse(const std::filesystem::path& file) const override;
    DocumentType documentType() const override { return DocumentType::plainText; }
};

// The four parsers in the order they are asked: PDF, Markdown, DOCX, plain text.
const std::vector<const DocumentParser*>& documentParsers();
// The first parser that accepts the file, or none.
const DocumentParser* documentParserFor(const std::filesystem::path& file);

}  // namespace vq
