/*
 * Holds the constant record of the embedding model, the mapping between its enum value and stored
 * id, and the rule that turns a served model id into a display name. The record is a
 * function-local static that servedModelDisplayName also reads, so the file name there decides
 * which served ids count as built in.
 */
#include "core/model/EmbeddingModel.h"

#include <algorithm>
#include <cctype>

namespace vq {

namespace {
// Indexed by EmbeddingModelId, so rows follow the enum order.
constexpr std::string_view kModelIds[] = {"qwen3-embed-0.6b"};

std::string hostedFile(std::string_view path) {
    std::string url;
    url.reserve(kModelHostingBaseURL.size() + path.size());
    url.append(kModelHostingBaseURL).append(path);
    return url;
}
}  // namespace

const std::array<EmbeddingModelId, 1>& allEmbeddingModelIds() {
    static const std::array<EmbeddingModelId, 1> all = {EmbeddingModelId::qwen3Embed06B};
    return all;
}
std::string_view rawValue(EmbeddingModelId id) { return kModelIds[std::size_t(id)]; }
std::optional<EmbeddingModelId> embeddingModelIdFromRaw(std::string_view raw) {
    return jsonf::enumFromTable<EmbeddingModelId>(kModelIds, raw);
}

const EmbeddingModelConfig& builtInEmbeddingModel() {
    static const EmbeddingModelConfig model{
        EmbeddingModelId::qwen3Embed06B,
        "Qwen3 Embedding 0.6B",
        1024,
        {768, 1024},
        "qwen3-embedding-0.6b-q8_0.gguf",
        hostedFile("/Qwen/Qwen3-Embedding-0.6B-GGUF/resolve/main/Qwen3-Embedding-0.6B-Q8_0.gguf"),
        "last",
        "Instruct: Given a code search query, retrieve relevant code snippets\nQuery: ",
        "",
    };
    return model;
}

std::string servedModelDisplayName(const std::string& servedId) {
    const auto slash = servedId.find_last_of('/');
    const std::string file = slash == std::string::npos ? servedId : servedId.substr(slash + 1);
    const std::string& builtIn = builtInEmbeddingModel().ggufFilename;
    // The four-iterator form also compares lengths, so a mere prefix does not match. Ignoring case
    // lets "/models/Qwen3-Embedding-0.6B-Q8_0.gguf" show as "Qwen3 Embedding 0.6B".
    const bool isBuiltIn = std::equal(file.begin(), file.end(), builtIn.begin(), builtIn.end(), [](char a, char b) {
        // std::tolower is undefined for negative values other than EOF, hence the casts for
        // non-ASCII bytes.
        return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
    });
    return isBuiltIn ? builtInEmbeddingModel().displayName : file;
}

}  // namespace vq
