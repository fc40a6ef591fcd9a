#pragma once
// Downloads of the two model files (the embedding model and the reranker model) into
// ~/.velquarion/models, with one observable state per model, resumable transfers, cancel and
// delete. A transfer lands under its final name only when it is complete: only 200 (or 206 when
// resuming) is accepted, the length must match what the server announced, a pinned SHA-256 (a
// build setting) must match, and the file is moved into place by rename.
//
// When the embedding server in use brings its own model (our lexical server), both models count
// as downloaded and nothing is fetched.

#include "core/http/HttpClient.h"
#include "core/system/MainLoop.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

namespace vq {

enum class ModelKind { embedding, reranker };

struct DownloadState {
    enum class Case { notDownloaded, downloading, downloaded, error };
    Case state = Case::notDownloaded;
    double progress = 0;  // downloading: 0.0 to 0.99
    std::string message;  // error: shown to the user

    static DownloadState notDownloaded() { return {}; }
    static DownloadState downloading(double p) { return {Case::downloading, p, {}}; }
    static DownloadState downloaded() { return {Case::downloaded, 0, {}}; }
    static DownloadState error(std::string text) { return {Case::error, 0, std::move(text)}; }

    // Same case and, for downloading, equal progress (NaN equals nothing), for error equal texts.
    bool operator==(const DownloadState& o) const;
};

struct ModelInfo {
    std::string name;
    std::string filename;
    std::string url;
    std::int64_t expectedSizeMB = 0;
    std::string description;
};

inline constexpr const char* kDownloadInterruptedMessage = "Download interrupted \u2014 tap Retry to resume";

class ModelDownloadManager {
public:
    struct Options {
        // Scheme and host of the model-hosting service (a build setting by default).
        std::string modelHost;
        // Default: ~/.velquarion/models.
        std::optional<std::filesystem::path> modelsFolder;
        // The embedding server in use ships its model: both states read downloaded.
        bool bundledModels = false;
        // State changes are posted here; without one they are applied on the transfer thread.
        MainLoop* mainLoop = nullptr;
        // Expected SHA-256 (lower-case hex) per model; empty: not checked. Default: build settings.
        std::optional<std::string> embeddingSha256;
        std::optional<std::string> rerankerSha256;
        std::chrono::milliseconds progressInterval{250};
        std::chrono::milliseconds stallTimeout{60000};
    };
    using Observer = std::function<void(ModelKind, const DownloadState&)>;

    static constexpr std::uint64_t kAssumedTotalBytes = 600ull * 1024 * 1024;

    // The process-wide manager; built on first use from the shared options.
    static ModelDownloadManager& shared();
    // Options for the shared manager; only before its first use.
    static void setSharedOptions(Options options);
    static Options defaultOptions();

    explicit ModelDownloadManager(Options options);
    // Cancels running transfers (their partial files stay for a later resume) and waits for them.
    ~ModelDownloadManager();
    ModelDownloadManager(const ModelDownloadManager&) = delete;
    ModelDownloadManager& operator=(const ModelDownloadManager&) = delete;

    const ModelInfo& embeddingInfo() const { return embedding_; }
    const ModelInfo& rerankerInfo() const { return reranker_; }
    const ModelInfo& info(ModelKind kind) const { return kind == ModelKind::embedding ? embedding_ : reranker_; }

    DownloadState embeddingModelState() const { return state(ModelKind::embedding); }
    DownloadState rerankerModelState() const { return state(ModelKind::reranker); }
    DownloadState state(ModelKind kind) const;
    // Callers (the settings rows) may write a state themselves, for example after a cancel.
    void setState(ModelKind kind, const DownloadState& state);
    // Called with every state change; answers an id for removeObserver.
    int addObserver(Observer observer);
    void removeObserver(int id);

    // Starts (or resumes) the transfer unless one runs or the file is there. Returns at once.
    void downloadEmbeddingModel() { download(ModelKind::embedding); }
    void downloadRerankerModel() { download(ModelKind::reranker); }
    void download(ModelKind kind);
    // Ends every running transfer of the model, keeping its partial file; the state is left alone.
    void cancelDownload(ModelKind kind);
    void deleteEmbeddingModel() { deleteModel(ModelKind::embedding); }
    void deleteRerankerModel() { deleteModel(ModelKind::reranker); }
    void deleteModel(ModelKind kind);

    std::filesystem::path embeddingModelPath() const { return modelPath(embedding_); }
    std::filesystem::path modelPath(const ModelInfo& info) const;
    // The partial file of an unfinished transfer, from which the next one resumes:
    // <models>/.resume/<file>.resume. A whole file moves on to the model's path.
    std::filesystem::path resumeFilePath(const ModelInfo& info) const;

    // Blocks until no transfer runs (for tools and tests; never on the main thread).
    void waitUntilIdle();

private:
    struct Context {
        ModelKind kind;
        std::stop_source stop;
        std::chrono::steady_clock::time_point lastProgressUpdate;
    };

    void transfer(int taskId, ModelKind kind, ModelInfo info, std::optional<std::string> sha, std::stop_token stop);
    std::optional<Context> removeContext(int taskId);
    void postState(ModelKind kind, DownloadState state);

    const Options options_;
    const std::filesystem::path folder_;
    const ModelInfo embedding_;
    const ModelInfo reranker_;
    HttpClient http_;
    // The transfers' way to the main loop (with a loop): closed by the destructor, and held only
    // here, so a state posted before that finds it gone (weakly held) and is dropped.
    std::shared_ptr<MainLoopLink> link_;

    mutable std::mutex mu_;
    std::condition_variable idle_;
    DownloadState embeddingState_;
    DownloadState rerankerState_;
    std::map<int, Observer> observers_;
    int nextObserver_ = 1;
    std::map<int, Context> contexts_;
    int nextTask_ = 1;
    int running_ = 0;
    std::list<std::jthread> transfers_;
};

}  // namespace vq
