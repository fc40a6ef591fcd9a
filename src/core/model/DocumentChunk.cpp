/*
 * Converts document chunks to and from JSON, maps document types to their stored names and file
 * extensions, and builds the two forms a chunk takes for the vector store: the text to embed and
 * the point payload. Both nlohmann JSON flavours go through one pair of templates, so they share
 * the same keys and the same checks. The type lookups rest on tables indexed by the DocumentType
 * value, and the set of all extensions is derived from the extension table.
 */
#include "core/model/DocumentChunk.h"

#include "core/text/UnicodeText.h"

namespace vq {

namespace {
// Row order must match the DocumentType enumerators: rawValue indexes with the enum value and
// documentTypeFromRaw casts the row number back.
constexpr std::string_view kDocTypes[] = {"pdf", "markdown", "plainText", "docx"};

template <class J>
void encodeChunk(J& j, const DocumentChunk& c) {
    j = J::object();
    j["id"] = c.id.string();
    j["text"] = c.text;
    j["fileRelativePath"] = c.fileRelativePath;
    j["documentType"] = std::string(rawValue(c.documentType));
    j["chunkIndex"] = c.chunkIndex;
    j["totalChunks"] = c.totalChunks;
    if (c.pageNumber) j["pageNumber"] = *c.pageNumber;
    j["tokenCount"] = c.tokenCount;
    j["contentHash"] = c.contentHash;
}

template <class J>
void decodeChunk(const J& j, DocumentChunk& out) {
    using namespace jsonf;
    requireObject(j, "a document chunk");
    // Filled locally and moved out only at the end, so a field that throws leaves the caller's
    // chunk untouched.
    DocumentChunk c;
    c.id = reqUuid(j, "id");
    c.text = reqString(j, "text");
    c.fileRelativePath = reqString(j, "fileRelativePath");
    c.documentType = asEnum<DocumentType>(need(j, "documentType"), "documentType", documentTypeFromRaw);
    c.chunkIndex = reqInt32(j, "chunkIndex");
    c.totalChunks = reqInt32(j, "totalChunks");
    c.pageNumber = optInt32(j, "pageNumber");
    c.tokenCount = reqInt32(j, "tokenCount");
    c.contentHash = reqString(j, "contentHash");
    out = std::move(c);
}
}  // namespace

const std::vector<DocumentType>& allDocumentTypes() {
    static const std::vector<DocumentType> all = {DocumentType::pdf, DocumentType::markdown, DocumentType::plainText,
                                                  DocumentType::docx};
    return all;
}

std::string_view rawValue(DocumentType t) { return kDocTypes[std::size_t(t)]; }

// The match is exact, so "PDF" gives nothing here although documentTypeFromFileExtension accepts
// it as an extension.
std::optional<DocumentType> documentTypeFromRaw(std::string_view raw) {
    for (std::size_t i = 0; i < std::size(kDocTypes); ++i)
        if (kDocTypes[i] == raw) return DocumentType(i);
    return std::nullopt;
}

const std::vector<std::string>& fileExtensions(DocumentType t) {
    // One row for each DocumentType in enum order. Entries must be lower case, because the lookup
    // lower-cases only its argument.
    static const std::vector<std::string> table[] = {
        {"pdf"}, {"md", "markdown"}, {"txt", "text", "log", "csv"}, {"docx"}};
    return table[std::size_t(t)];
}

std::optional<DocumentType> documentTypeFromFileExtension(std::string_view extension) {
    const std::string lower = lowercased(extension);
    for (DocumentType t : allDocumentTypes())
        for (const auto& e : fileExtensions(t))
            if (e == lower) return t;
    return std::nullopt;
}

const std::set<std::string>& allDocumentExtensions() {
    static const std::set<std::string> all = [] {
        std::set<std::string> s;
        // Both calls return a reference to the same static vector, so begin and end form a valid
        // range.
        for (DocumentType t : allDocumentTypes()) s.insert(fileExtensions(t).begin(), fileExtensions(t).end());
        return s;
    }();
    return all;
}

std::string DocumentChunk::embeddingText() const {
    std::string_view path = fileRelativePath;
    std::size_t slash = path.rfind('/');
    // "docs/guide.pdf" gives "guide.pdf"; a path with no slash is used whole.
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    std::string out = "File: ";
    out += name;
    if (pageNumber) out += " | Page: " + std::to_string(*pageNumber);
    // chunkIndex counts from zero, so index 2 of 7 chunks reads as "Chunk 3/7".
    out += " | Chunk " + std::to_string(chunkIndex + 1) + "/" + std::to_string(totalChunks);
    out += "\n\n";
    out += text;
    return out;
}

// The keys are snake_case, unlike the camelCase ones of encodeChunk, and the chunk id is left out,
// so decodeChunk cannot read a payload back.
nlohmann::json DocumentChunk::payload(std::string_view project) const {
    nlohmann::json p = nlohmann::json::object();
    p["content_type"] = "document";
    p["file"] = fileRelativePath;
    p["text"] = text;
    p["document_type"] = std::string(rawValue(documentType));
    p["chunk_index"] = chunkIndex;
    p["total_chunks"] = totalChunks;
    p["token_count"] = tokenCount;
    p["content_hash"] = contentHash;
    p["project"] = std::string(project);
    if (pageNumber) p["page_number"] = *pageNumber;
    return p;
}

void to_json(nlohmann::json& j, const DocumentChunk& c) { encodeChunk(j, c); }
void from_json(const nlohmann::json& j, DocumentChunk& c) { decodeChunk(j, c); }
void to_json(nlohmann::ordered_json& j, const DocumentChunk& c) { encodeChunk(j, c); }
void from_json(const nlohmann::ordered_json& j, DocumentChunk& c) { decodeChunk(j, c); }

}  // namespace vq
