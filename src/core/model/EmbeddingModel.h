#pragma once
// The one embedding model of the system and its constant description.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/model/JsonFields.h"

namespace vq {

enum class EmbeddingModelId : std::uint8_t { qwen3Embed06B };
const std::array<EmbeddingModelId, 1>& allEmbeddingModelIds();
std::string_view rawValue(EmbeddingModelId id);  // "qwen3-embed-0.6b"
std::optional<EmbeddingModelId> embeddingModelIdFromRaw(std::string_view raw);

struct EmbeddingModelConfig {
    EmbeddingModelId id;
    std::string displayName;
    int nativeDimension;
    std::vector<int> supportedDimensions;
    std::string ggufFilename;
    std::optional<std::string> downloadURL;
    std::string poolingType;
    std::string queryPrefix;
    std::string documentPrefix;
};

// Host of the public model-hosting service the model file is downloaded from.
inline constexpr std::string_view kModelHostingBaseURL = "https://huggingface.co";

// The built-in model record, built once (thread-safe) and shared read-only.
const EmbeddingModelConfig& builtInEmbeddingModel();

// The name a person is shown for the model an embedding server says it serves (its `/v1/models`
// id, which llama-server gives as the model file's path): the built-in model's display name when
// the id names its file, else the id's last path component; empty for an empty id.
std::string servedModelDisplayName(const std::string& servedId);

// Vector length that projects store.
inline constexpr int kProjectEmbeddingDimension = 768;

template <class J>
void to_json(J& j, EmbeddingModelId v) {
    j = std::string(rawValue(v));
}
template <class J>
void from_json(const J& j, EmbeddingModelId& v) {
    v = jsonf::asEnum<EmbeddingModelId>(j, "embeddingModelId", embeddingModelIdFromRaw);
}

}  // namespace vq
