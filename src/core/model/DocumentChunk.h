#pragma once
// Documents (PDF, Markdown, plain text, Word) share the project's vector collection with code; a
// payload "content_type" of "document" is what tells their points apart.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/model/JsonFields.h"
#include "core/text/Uuid.h"

namespace vq {

enum class DocumentType : std::uint8_t { pdf, markdown, plainText, docx };
const std::vector<DocumentType>& allDocumentTypes();
std::string_view rawValue(DocumentType t);
std::optional<DocumentType> documentTypeFromRaw(std::string_view raw);
const std::vector<std::string>& fileExtensions(DocumentType t);
// Lower-cases the extension (given without the dot) and tries pdf, markdown, plainText, docx.
std::optional<DocumentType> documentTypeFromFileExtension(std::string_view extension);
// Every document extension, for the project scan and the folder watcher's document filter.
const std::set<std::string>& allDocumentExtensions();

struct DocumentChunk {
    Uuid id;  // its text is the vector point id
    std::string text;
    std::string fileRelativePath;
    DocumentType documentType = DocumentType::plainText;
    int chunkIndex = 0;
    int totalChunks = 0;
    std::optional<int> pageNumber;
    int tokenCount = 0;
    std::string contentHash;

    // "File: guide.pdf | Page: 4 | Chunk 3/7" then a blank line and the text.
    std::string embeddingText() const;
    // The vector point payload: a JSON object of string and integer values only.
    nlohmann::json payload(std::string_view project) const;
};

template <class J>
void to_json(J& j, DocumentType v) {
    j = std::string(rawValue(v));
}
template <class J>
void from_json(const J& j, DocumentType& v) {
    v = jsonf::asEnum<DocumentType>(j, "documentType", documentTypeFromRaw);
}

void to_json(nlohmann::json& j, const DocumentChunk& c);
void from_json(const nlohmann::json& j, DocumentChunk& c);
void to_json(nlohmann::ordered_json& j, const DocumentChunk& c);
void from_json(const nlohmann::ordered_json& j, DocumentChunk& c);

}  // namespace vq
