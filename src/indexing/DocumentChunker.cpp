/*
 * Packs text greedily: paragraphs are joined until the next one would push the chunk past
 * maxChars, then the chunk is closed and its tail opens the next one. chunkText drives this and
 * hands a paragraph that is too long by itself to splitBySentences, which packs sentences the same
 * way; chunkPages runs chunkText page by page. Index and total are known only at the end, so
 * renumber must run last over the complete list. maxChars limits the joining and is no hard cap,
 * since the carried overlap is put in front without being measured.
 */
#include "indexing/DocumentChunker.h"

#include "core/crypto/Sha256.h"
#include "core/text/Text.h"
#include "core/text/UnicodeText.h"

namespace vq {

namespace {

std::size_t count(std::string_view s) { return characterCount(s); }

// The last n characters, or the whole text when it is shorter.
std::string lastCharacters(std::string_view s, std::size_t n) {
    // Cutting by whole characters, not bytes, keeps a multi-byte letter or a combined emoji in one
    // piece where the overlap begins.
    const auto chars = characters(s);
    if (chars.size() <= n) return std::string(s);
    std::string out;
    for (std::size_t i = chars.size() - n; i < chars.size(); ++i) out += chars[i];
    return out;
}

std::string trimmed(std::string_view s) { return std::string(text::trimWhitespaceAndNewlines(s)); }

// The parts are views into s, which must outlive them. Even an empty s gives one part, and
// neighbouring separators give empty parts, so callers skip blanks. The separator must not be
// empty, or the search would never advance.
std::vector<std::string_view> splitOn(std::string_view s, std::string_view separator) {
    std::vector<std::string_view> parts;
    std::size_t pos = 0;
    while (true) {
        const auto hit = s.find(separator, pos);
        if (hit == std::string_view::npos) break;
        parts.push_back(s.substr(pos, hit - pos));
        pos = hit + separator.size();
    }
    parts.push_back(s.substr(pos));
    return parts;
}

// Replaces the ids as well, so those given by makeChunk do not last. Two pages that gave 2 and 3
// chunks end with indexes 0 to 4 and a total of 5.
void renumber(std::vector<DocumentChunk>& chunks) {
    const int total = static_cast<int>(chunks.size());
    for (int i = 0; i < total; ++i) {
        chunks[i].id = Uuid::random();
        chunks[i].chunkIndex = i;
        chunks[i].totalChunks = total;
    }
}

}  // namespace

DocumentChunk DocumentChunker::makeChunk(std::string text, const std::string& path, DocumentType type,
                                         std::optional<int> page) const {
    DocumentChunk c;
    c.id = Uuid::random();
    const auto n = count(text);
    // Estimates four characters to a token, but at least one: 2000 characters give 500, 3
    // characters give 1.
    c.tokenCount = n < 4 ? 1 : static_cast<int>(n / 4);
    c.contentHash = sha256Hex(text);
    c.text = std::move(text);
    c.fileRelativePath = path;
    c.documentType = type;
    c.pageNumber = page;
    return c;
}

std::vector<DocumentChunk> DocumentChunker::splitBySentences(std::string_view paragraph, const std::string& start,
                                                             const std::string& path, DocumentType type,
                                                             std::optional<int> page) const {
    const std::size_t maxChars = static_cast<std::size_t>(config_.maxChars);
    const std::size_t overlapChars = static_cast<std::size_t>(config_.overlapChars);
    const std::size_t minChars = static_cast<std::size_t>(config_.minChars);
    std::vector<DocumentChunk> out;
    const auto pieces = splitOn(paragraph, ". ");
    std::string current = start;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        std::string sentence = trimmed(pieces[i]);
        if (sentence.empty()) continue;
        // splitOn took the separator away, so it is put back on all but the last piece, which
        // still has its own ending.
        if (i + 1 != pieces.size()) sentence += ". ";
        std::string candidate = current;
        if (!current.empty()) candidate += ' ';
        candidate += sentence;
        // Nothing is cut inside a sentence, so one longer than the limit becomes a chunk of its own.
        if (current.empty() || count(candidate) <= maxChars) {
            current = std::move(candidate);
            continue;
        }
        std::string c = trimmed(current);
        if (!c.empty()) out.push_back(makeChunk(c, path, type, page));
        const std::string overlap = lastCharacters(c, overlapChars);
        current = overlap.empty() ? sentence : overlap + " " + sentence;
    }
    std::string rest = trimmed(current);
    if (!rest.empty()) {
        if (count(rest) < minChars && !out.empty())
            out.back() = makeChunk(out.back().text + " " + rest, path, type, page);
        else
            out.push_back(makeChunk(std::move(rest), path, type, page));
    }
    return out;
}

std::vector<DocumentChunk> DocumentChunker::chunkText(std::string_view input, const std::string& path,
                                                      DocumentType type, std::optional<int> page) const {
    const std::size_t maxChars = static_cast<std::size_t>(config_.maxChars);
    const std::size_t overlapChars = static_cast<std::size_t>(config_.overlapChars);
    const std::size_t minChars = static_cast<std::size_t>(config_.minChars);
    const std::string t = trimmed(input);
    if (t.empty()) return {};
    // A text that fits keeps its inner blank lines as they are; the longer route below rejoins
    // paragraphs with exactly one.
    if (count(t) <= maxChars) {
        std::vector<DocumentChunk> one{makeChunk(t, path, type, page)};
        renumber(one);
        return one;
    }

    std::vector<DocumentChunk> out;
    std::string current, overlap;
    for (std::string_view raw : splitOn(t, "\n\n")) {
        const std::string p = trimmed(raw);
        if (p.empty()) continue;
        if (count(p) > maxChars) {
            // What was gathered so far is closed first to keep document order, and its tail starts
            // the first sentence chunk.
            if (!current.empty()) {
                out.push_back(makeChunk(current, path, type, page));
                overlap = lastCharacters(current, overlapChars);
                current.clear();
            }
            auto pieces = splitBySentences(p, overlap, path, type, page);
            if (!pieces.empty()) overlap = lastCharacters(pieces.back().text, overlapChars);
            for (auto& c : pieces) out.push_back(std::move(c));
            continue;
        }
        // With limits of 2000 and 200, paragraphs of 1500 and 400 join to 1902 characters. A third
        // of 300 would make 2204, so the 1902 are stored and the next chunk starts at 200 + 2 +
        // 300 = 502.
        std::string candidate = current.empty() ? p : current + "\n\n" + p;
        if (count(candidate) <= maxChars) {
            if (!current.empty())
                current = std::move(candidate);
            else if (!overlap.empty())
                current = overlap + "\n\n" + p;  // first paragraph after an over-long one
            else
                current = p;
        } else {
            out.push_back(makeChunk(current, path, type, page));
            overlap = lastCharacters(current, overlapChars);
            current = overlap.empty() ? p : overlap + "\n\n" + p;
        }
    }
    std::string rest = trimmed(current);
    if (!rest.empty()) {
        // A tail under minChars joins the chunk before it, which is built afresh so that its hash
        // and token count fit the longer text.
        if (count(rest) < minChars && !out.empty())
            out.back() = makeChunk(out.back().text + "\n\n" + rest, path, type, page);
        else
            out.push_back(makeChunk(std::move(rest), path, type, page));
    }
    renumber(out);
    return out;
}

std::vector<DocumentChunk> DocumentChunker::chunkPages(const std::vector<std::string>& pages, const std::string& path,
                                                       DocumentType type) const {
    std::vector<DocumentChunk> out;
    for (std::size_t k = 0; k < pages.size(); ++k) {
        const auto page = text::trimWhitespaceAndNewlines(pages[k]);
        if (page.empty()) continue;
        // Each page is chunked alone, so no chunk or overlap crosses a page break and one page
        // number is enough for a chunk.
        for (auto& c : chunkText(page, path, type, static_cast<int>(k) + 1)) out.push_back(std::move(c));
    }
    renumber(out);
    return out;
}

}  // namespace vq
