#pragma once
// The unit that is embedded and stored for semantic search: a whole symbol, or one part of a
// large symbol. Its id is derived from where it sits, so re-indexing the same code overwrites the
// same vector point instead of adding a new one.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/model/SemanticSymbol.h"
#include "core/text/Uuid.h"

namespace vq {

// Words of an identifier: underscore pieces, then camel-case runs; words of one character are
// dropped and duplicates stay ("get_user_name" -> get, user, name, get_user_name).
std::vector<std::string> splitIdentifierWords(std::string_view identifier);
// Group 1 of every match of RAGChunk::callPattern, and of RAGChunk::typeNamePattern, in the text,
// left to right, as ICU's regular expressions find them. Plain ASCII text, most code, is matched
// without ICU (a third of the time it takes to chunk a project went to the expressions).
std::vector<std::string> callPatternCaptures(std::string_view text);
std::vector<std::string> typeNamePatternCaptures(std::string_view text);

class RAGChunk {
public:
    // Builds a chunk and computes id, tokenCount, contentHash and searchTags.
    RAGChunk(Uuid sourceSymbolId, std::string sourceSymbolName, SemanticSymbolKind sourceSymbolKind, std::string code,
             int chunkIndex, int totalChunks, std::string fileRelativePath, int startLine, int endLine,
             std::optional<std::string> contextPrefix, ProgrammingLanguage language, bool isCompleteSymbol);

    // The chunk that holds a whole symbol.
    static RAGChunk fromSymbol(const SemanticSymbol& symbol, std::optional<std::string> contextPrefix = std::nullopt);

    // UUID from the first 16 bytes of SHA-256("file:symbolName:startLine:chunkIndex"), no version bits.
    static Uuid makeChunkId(std::string_view file, std::string_view symbolName, int startLine, int chunkIndex);

    // The text sent to the embedding model; computed on every call.
    std::string embeddingText() const;

    static std::string buildSummary(std::string_view symbolName, SemanticSymbolKind kind, std::string_view code);
    static std::string buildSearchTags(std::string_view symbolName, std::string_view code,
                                       const std::optional<std::string>& contextPrefix, std::string_view filePath);
    static std::vector<std::string> extractCalls(std::string_view code);
    static std::vector<std::string> extractParameterNames(std::string_view code);
    static std::optional<std::string> parameterName(std::string_view parameter);
    static std::vector<std::string> extractConformances(std::string_view code);
    static std::vector<std::string> extractEnumCases(std::string_view code);
    static std::string describePropertyType(std::string_view code);

    static constexpr std::string_view callPattern = R"((?:\.|\b)([a-zA-Z_][a-zA-Z0-9_]*)\s*\()";
    static constexpr std::string_view typeNamePattern = R"(\b([A-Z][a-zA-Z0-9]{2,})\b)";
    static constexpr std::string_view contextNamePattern = R"(//\s*(?:In|Class|Struct|Actor|Protocol):\s*(\S+))";
    static constexpr std::string_view enumCasePattern = R"(case\s+(\w+))";
    static bool isCallStopWord(std::string_view name);

    const Uuid& id() const { return id_; }
    const Uuid& sourceSymbolId() const { return sourceSymbolId_; }
    const std::string& sourceSymbolName() const { return sourceSymbolName_; }
    SemanticSymbolKind sourceSymbolKind() const { return sourceSymbolKind_; }
    const std::string& code() const { return code_; }
    int chunkIndex() const { return chunkIndex_; }
    int totalChunks() const { return totalChunks_; }
    const std::string& fileRelativePath() const { return fileRelativePath_; }
    int startLine() const { return startLine_; }
    int endLine() const { return endLine_; }
    const std::optional<std::string>& contextPrefix() const { return contextPrefix_; }
    ProgrammingLanguage language() const { return language_; }
    int tokenCount() const { return tokenCount_; }
    const std::string& contentHash() const { return contentHash_; }
    bool isCompleteSymbol() const { return isCompleteSymbol_; }
    const std::string& searchTags() const { return searchTags_; }

    // Identity is the id alone.
    friend bool operator==(const RAGChunk& a, const RAGChunk& b) { return a.id_ == b.id_; }

    // The same chunk under another id (everything else, derived fields included, as it is).
    RAGChunk withId(const Uuid& id) const {
        RAGChunk c = *this;
        c.id_ = id;
        return c;
    }

    // Decoding keeps the stored id, tokenCount, contentHash and searchTags as they are.
    static RAGChunk fromJson(const nlohmann::json& j);
    static RAGChunk fromJson(const nlohmann::ordered_json& j);

private:
    RAGChunk() = default;
    template <class J>
    friend void decodeRAGChunk(const J& j, RAGChunk& c);

    Uuid id_;
    Uuid sourceSymbolId_;
    std::string sourceSymbolName_;
    SemanticSymbolKind sourceSymbolKind_ = SemanticSymbolKind::unknown;
    std::string code_;
    int chunkIndex_ = 0;
    int totalChunks_ = 1;
    std::string fileRelativePath_;
    int startLine_ = 0;
    int endLine_ = 0;
    std::optional<std::string> contextPrefix_;
    ProgrammingLanguage language_ = ProgrammingLanguage::unknown;
    int tokenCount_ = 0;
    std::string contentHash_;
    bool isCompleteSymbol_ = true;
    std::string searchTags_;
};

void to_json(nlohmann::json& j, const RAGChunk& c);
void to_json(nlohmann::ordered_json& j, const RAGChunk& c);

}  // namespace vq

template <>
struct std::hash<vq::RAGChunk> {
    std::size_t operator()(const vq::RAGChunk& c) const noexcept { return std::hash<vq::Uuid>{}(c.id()); }
};

// nlohmann needs a way to build a RAGChunk without a default constructor.
namespace nlohmann {
template <>
struct adl_serializer<vq::RAGChunk> {
    template <class J>
    static vq::RAGChunk from_json(const J& j) {
        return vq::RAGChunk::fromJson(j);
    }
    template <class J>
    static void to_json(J& j, const vq::RAGChunk& c) {
        vq::to_json(j, c);
    }
};
}  // namespace nlohmann
