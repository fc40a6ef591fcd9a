#pragma once
// The texts and payloads the indexing runs build for each code chunk: the text that is embedded,
// the vector point payload, and the reading of a summary generator's reply.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/model/RAGChunk.h"
#include "vectorstore/VectorTypes.h"

namespace vq {

// Content hash of a chunk to a text (summary or search queries).
using ChunkTextMap = std::map<std::string, std::string>;

struct SummaryReply {
    std::string summary;
    std::optional<std::string> searchQueries;
};

// "Summary:" and "Queries:" lines (prefix case ignored, later lines win); without a summary line
// the whole reply is the summary.
SummaryReply parseSummaryReply(std::string_view reply);

// "File: a.ts | Type: Closure | Name: onClick | Lang: typescript | Part: 2/3", a blank line, then
// the chunk's own embedding text (with an "// AI Summary: " line first when the map has one).
std::string makeEmbeddingText(const RAGChunk& chunk, const ChunkTextMap& summaries);

// The vector point of a code chunk: its id, the vector, and a payload of sixteen fixed keys, then
// "summary", "search_queries" and "context_prefix" when present. Code points never carry
// "content_type".
VectorPoint makePointPayload(const RAGChunk& chunk, std::vector<float> vector, std::string_view projectPath,
                             const std::optional<std::string>& summary,
                             const std::optional<std::string>& searchQueries);

// A payload from a flat JSON object of scalars (document chunks build theirs as JSON).
Payload payloadFromJson(const nlohmann::json& object);

}  // namespace vq
