#pragma once
// Where model files live and what the embedding server is launched with.

#include <filesystem>
#include <string>

namespace vq {

// File names of the two models in the models folder (the downloader's catalog entries).
inline constexpr const char* kEmbeddingModelFilename = "qwen3-embedding-0.6b-q8_0.gguf";
inline constexpr const char* kRerankerModelFilename = "qwen3-reranker-0.6b-q8_0.gguf";
// The model file that ships beside velquarion-embedding-server.
inline constexpr const char* kBundledLexicalModelFilename = "velquarion-embedding-model.tsv";

// ~/.velquarion/models
std::filesystem::path modelsFolder();
// ~/.velquarion/models/<filename>
std::filesystem::path modelFilePath(const std::string& filename);

// A base URL and a path with exactly one slash between them.
std::string joinUrl(const std::string& base, const std::string& path);

}  // namespace vq
