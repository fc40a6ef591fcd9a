/*
 * Takes documents through parsing, chunking, embedding and storing, and turns stored points back
 * into search hits. indexDocuments names and checks the files, then indexDocument does the work
 * for one of them under the mutex. The digest map is the record of what the store holds: an entry
 * is written only after the points went in and is erased once the old ones are deleted, so a
 * failure in between leads to a new attempt on the next run. searchDocuments takes no lock and
 * shares only the embedding service and the store with indexing.
 */
#include "indexing/DocumentIndexer.h"

#include "base/Log.h"
#include "core/crypto/Sha256.h"
#include "core/model/JsonFields.h"
#include "core/system/AtomicFile.h"
#include "core/system/PathContainment.h"
#include "core/system/ProjectFile.h"
#include "core/system/ProjectPath.h"
#include "core/text/FloatJson.h"
#include "core/text/UnicodeText.h"
#include "indexing/DocumentParsers.h"
#include "indexing/IndexingText.h"

namespace vq {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kComponent = "DocumentIndexer";

std::string trimSlashes(std::string s) {
    while (!s.empty() && s.front() == '/') s.erase(s.begin());
    while (!s.empty() && s.back() == '/') s.pop_back();
    return s;
}

}  // namespace

void to_json(nlohmann::ordered_json& j, const MCPDocumentSearchResult& r) {
    j = nlohmann::ordered_json::object();
    j["file"] = r.file;
    j["text"] = r.text;
    j["document_type"] = r.document_type;
    if (r.page_number) j["page_number"] = *r.page_number;
    j["chunk_index"] = r.chunk_index;
    j["score"] = scoreJson(r.score);
}

// The braces fill the fields in declaration order, so a new field needs the same place in both.
// They are also evaluated from left to right, so with several bad keys the first in field order is
// the one reported.
MCPDocumentSearchResult MCPDocumentSearchResult::fromJson(const nlohmann::ordered_json& j) {
    using namespace jsonf;
    requireObject(j, "a document search result");
    return {reqString(j, "file"),       reqString(j, "text"),       reqString(j, "document_type"),
            optInt32(j, "page_number"), reqInt32(j, "chunk_index"), static_cast<float>(reqDouble(j, "score"))};
}

DocumentIndexer::DocumentIndexer(std::shared_ptr<EmbeddingServiceProtocol> embedding,
                                 std::shared_ptr<VectorStoreProtocol> store, DocumentChunker chunker,
                                 std::string projectPath)
    : embedding_(std::move(embedding)),
      store_(std::move(store)),
      chunker_(chunker),
      projectPath_(std::move(projectPath)),
      digestsForClears_(store_->collectionClears()) {}

// Counts completed indexing runs of documents, so one that changed and was indexed again counts
// twice; storedDocumentCount counts each path once.
int DocumentIndexer::indexedDocumentCount() const {
    std::lock_guard lock(mutex_);
    return indexedDocumentCount_;
}

int DocumentIndexer::storedDocumentCount() const {
    std::lock_guard lock(mutex_);
    // After a clear the old digests stay in the map until the next indexDocument drops them, so
    // their number must not be reported here.
    if (store_->collectionClears() != digestsForClears_) return 0;
    return static_cast<int>(indexedDocumentHashes_.size());
}

int DocumentIndexer::indexedChunkCount() const {
    std::lock_guard lock(mutex_);
    return indexedChunkCount_;
}

// The paths must have the form indexDocuments gives them, relative to the project and without
// outer slashes; others match nothing and are ignored. Only digests go: the stored points are left
// alone.
void DocumentIndexer::forgetDocuments(const std::vector<std::string>& relativePaths) {
    std::lock_guard lock(mutex_);
    for (const auto& rel : relativePaths) indexedDocumentHashes_.erase(rel);
}

int DocumentIndexer::indexDocuments(const std::vector<fs::path>& files, const fs::path& projectFolder, bool force,
                                    const std::function<void(const std::string&)>& progress, std::stop_token stop) {
    if (files.empty()) return 0;
    if (!embedding_->isAvailable()) {
        logWarning(kComponent,
                   "Embedding service unavailable, skipping " + std::to_string(files.size()) + " documents");
        return 0;
    }
    const ProjectPath project(projectFolder.string());
    const std::string& folder = project.folder();
    int total = 0;
    for (const auto& file : files) {
        if (stop.stop_requested()) break;
        const std::string path = file.string();
        // This name is the key for the digest and for the stored points, so it must come out the
        // same on every run. The bare file name stands in when the path has no relative form, so
        // that progress and the log still have something to show.
        const std::string rel = trimSlashes(project.relativeOf(path).value_or(file.filename().string()));
        // Called without the mutex held, so the callback may ask for the counts.
        if (progress) progress(rel);
        try {
            // Only documents inside the project are read, whoever hands them in.
            if (!resolveWithin(folder, file)) throw std::runtime_error("File is outside the project folder: " + path);
            total += indexDocument(file, rel, force);
        } catch (const std::exception& e) {
            logWarning(kComponent, "Failed to index " + rel + ": " + e.what());
        }
    }
    return total;
}

int DocumentIndexer::indexDocument(const fs::path& file, const std::string& rel, bool force) {
    const DocumentParser* parser = documentParserFor(file);
    if (!parser) {
        logWarning(kComponent, "No parser found for " + rel);
        return 0;
    }
    // Held through parsing, embedding and storing, so the count getters wait while a document is
    // in work. The mutex is not recursive: nothing called from here may come back to a method that
    // locks it.
    std::lock_guard lock(mutex_);
    const ProjectFileRead read = readProjectFile(file);
    if (!read) throw std::runtime_error("Cannot read file: " + read.reason);
    // The digest covers the raw bytes, and the parser opens the file again by itself. Should the
    // file change in between, the digest belongs to the earlier bytes, so the next run sees a
    // difference and indexes it again.
    const std::string digest = sha256Hex(read.bytes);
    // A cleared collection holds none of the documents the digests stand for.
    const std::uint64_t clears = store_->collectionClears();
    if (clears != digestsForClears_) {
        indexedDocumentHashes_.clear();
        digestsForClears_ = clears;
    }
    // force passes over this comparison only; the digest is still recorded at the end.
    if (!force) {
        auto it = indexedDocumentHashes_.find(rel);
        if (it != indexedDocumentHashes_.end() && it->second == digest) {
            logInfo(kComponent, "Skipping " + rel + " (unchanged)");
            return 0;
        }
    }
    const ParsedDocument doc = parser->parse(file);
    const auto chunks = doc.pages ? chunker_.chunkPages(*doc.pages, rel, doc.documentType)
                                  : chunker_.chunkText(doc.text, rel, doc.documentType, std::nullopt);
    if (chunks.empty()) {
        logWarning(kComponent, "No chunks produced for " + rel +
                                   " (text length: " + std::to_string(characterCount(doc.text)) + ")");
        return 0;
    }
    // Chunk ids are random on each run, so storing alone would not replace the earlier points but
    // add a second set beside them.
    store_->deletePointsForFile(rel);
    // The stored points are gone now: until the new ones are in, the document counts as not indexed.
    indexedDocumentHashes_.erase(rel);
    std::vector<std::string> texts;
    texts.reserve(chunks.size());
    for (const auto& c : chunks) texts.push_back(c.embeddingText());
    auto vectors = embedding_->embedDocuments(texts);
    std::vector<VectorPoint> points;
    // Chunks and vectors belong together by position; the smaller size keeps the loop inside both
    // lists.
    const std::size_t paired = std::min(chunks.size(), vectors.size());
    points.reserve(paired);
    for (std::size_t i = 0; i < paired; ++i)
        points.push_back(VectorPoint{chunks[i].id.string(), std::move(vectors[i]),
                                     payloadFromJson(chunks[i].payload(projectPath_))});
    store_->upsertPoints(points);
    // Reached only when the store accepted the points; if it threw, the path has no digest and is
    // not skipped next time.
    indexedDocumentHashes_[rel] = digest;
    indexedDocumentCount_ += 1;
    indexedChunkCount_ += static_cast<int>(chunks.size());
    logInfo(kComponent, "Indexed " + rel + ": " + std::to_string(chunks.size()) + " chunks");
    return static_cast<int>(chunks.size());
}

std::vector<MCPDocumentSearchResult> DocumentIndexer::searchDocuments(const std::string& query, int limit,
                                                                      const std::optional<std::string>& documentType,
                                                                      float threshold) {
    const auto vector = embedding_->embedQuery(query);
    // Code shares the collection, so the search is narrowed to points marked as documents. The
    // document type is a further condition and is added only when the caller gives one.
    FilterConditions filter{{{"key", "content_type"}, {"match", {{"value", "document"}}}}};
    if (documentType) filter.push_back({{"key", "document_type"}, {"match", {{"value", *documentType}}}});
    const auto results = store_->searchWithFilter(vector, filter, limit, threshold);
    logDebug(kComponent, "searchWithFilter returned " + std::to_string(results.size()) + " results");
    std::vector<MCPDocumentSearchResult> out;
    for (const auto& r : results) {
        // Hits without a payload, a file or any text are dropped, so fewer than limit may come
        // back.
        if (!r.payload || r.payload->empty()) continue;
        const Payload& p = *r.payload;
        // Gives a pointer into the result's payload, or null when the key is absent; what is kept
        // must be copied into the hit.
        auto text = [&](const char* key) -> const std::string* {
            auto it = p.find(key);
            return it == p.end() ? nullptr : it->second.string();
        };
        auto integer = [&](const char* key) -> std::optional<int64_t> {
            auto it = p.find(key);
            return it == p.end() ? std::nullopt : it->second.intValue();
        };
        const std::string* file = text("file");
        if (!file) continue;
        std::string body;
        // "code" is read only when "text" gives no string; an empty "text" does not fall back and
        // the hit is dropped.
        if (const auto* t = text("text"))
            body = *t;
        else if (const auto* c = text("code"))
            body = *c;
        if (body.empty()) continue;
        MCPDocumentSearchResult hit;
        hit.file = *file;
        hit.text = std::move(body);
        if (const auto* t = text("document_type")) {
            hit.document_type = *t;
        } else {
            // Without a stored type the extension decides: "docs/a.md" gives ".md", looked up as
            // "md". A name ending in a bare dot gives "." and, like an extension with no known
            // type, ends as "unknown".
            const std::string ext = fs::path(*file).extension().string();
            const auto type = ext.size() > 1 ? documentTypeFromFileExtension(ext.substr(1)) : std::nullopt;
            hit.document_type = type ? std::string(rawValue(*type)) : "unknown";
        }
        hit.chunk_index = static_cast<int>(integer("chunk_index").value_or(0));
        // Left unset when the payload has no page, so that the key stays out of the JSON.
        if (auto page = integer("page_number")) hit.page_number = static_cast<int>(*page);
        hit.score = r.score;
        out.push_back(std::move(hit));
    }
    return out;
}

}  // namespace vq
