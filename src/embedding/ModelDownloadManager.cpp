/*
 * Downloads two model files on background threads and keeps a state for each that observers can
 * follow. A download registers a context under a task id and starts a thread, which writes to a
 * staging file, compares its hash when one is expected, renames it into place and reports the
 * outcome. The context is the transfer's right to report: cancelling removes it, and a transfer
 * that no longer finds it leaves the state alone. State changes made by transfers go through the
 * main loop when one is configured. mu_ guards states, observers, contexts and the count of
 * running transfers.
 */
#include "embedding/ModelDownloadManager.h"

#include "core/crypto/Sha256.h"
#include "core/model/EmbeddingModel.h"
#include "embedding/LlamaServerManager.h"
#include "embedding/ModelFiles.h"

#include <openssl/evp.h>

#include <cmath>
#include <fstream>
#include <vector>

#ifndef VQ_MODEL_HOST
#define VQ_MODEL_HOST ""
#endif
#ifndef VQ_EMBEDDING_MODEL_SHA256
#define VQ_EMBEDDING_MODEL_SHA256 ""
#endif
#ifndef VQ_RERANKER_MODEL_SHA256
#define VQ_RERANKER_MODEL_SHA256 ""
#endif

namespace vq {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Guards sharedOptions, which is read once, when shared() builds its instance; options set after
// that have no effect on it.
std::mutex sharedOptionsMu;
std::optional<ModelDownloadManager::Options> sharedOptions;

// The paths appended to the host begin with a slash, so one left at its end would give a double
// slash in the URL.
std::string withoutTrailingSlash(std::string s) {
    while (!s.empty() && s.back() == '/') s.pop_back();
    return s;
}

// SHA-256 of a file's bytes as lower-case hex, read in pieces (model files are large).
std::optional<std::string> fileSha256(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
    std::vector<char> buf(1 << 20);
    // The last read usually hits the end of the file and fails, yet still delivers bytes, so
    // gcount decides what is hashed. A file of 2.5 MiB is hashed as 1, 1 and 0.5 MiB.
    while (in) {
        in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
        if (in.gcount() > 0) EVP_DigestUpdate(ctx, buf.data(), static_cast<std::size_t>(in.gcount()));
    }
    unsigned char digest[32];
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx, digest, &len);
    EVP_MD_CTX_free(ctx);
    return toHex(std::span<const std::uint8_t>(digest, len));
}

}  // namespace

// Only the field that belongs to the state is compared, so a leftover progress or message doesn't
// make two equal states differ. setState relies on this to leave observers alone when nothing has
// changed.
bool DownloadState::operator==(const DownloadState& o) const {
    if (state != o.state) return false;
    if (state == Case::downloading) return progress == o.progress;  // NaN compares unequal
    if (state == Case::error) return message == o.message;
    return true;
}

ModelDownloadManager::Options ModelDownloadManager::defaultOptions() {
    Options o;
    o.modelHost = VQ_MODEL_HOST;
    if (o.modelHost.empty()) o.modelHost = std::string(kModelHostingBaseURL);
    o.embeddingSha256 = std::string(VQ_EMBEDDING_MODEL_SHA256);
    o.rerankerSha256 = std::string(VQ_RERANKER_MODEL_SHA256);
    return o;
}

void ModelDownloadManager::setSharedOptions(Options options) {
    std::lock_guard lock(sharedOptionsMu);
    sharedOptions = std::move(options);
}

ModelDownloadManager& ModelDownloadManager::shared() {
    static ModelDownloadManager instance([] {
        std::lock_guard lock(sharedOptionsMu);
        // Options set beforehand replace the defaults entirely, bundledModels included; the server
        // manager is asked about its model only without them.
        if (sharedOptions) return *sharedOptions;
        Options o = defaultOptions();
        o.bundledModels = LlamaServerManager::shared().usesBundledModel();
        return o;
    }());
    return instance;
}

ModelDownloadManager::ModelDownloadManager(Options options)
    : options_(std::move(options)),
      folder_(options_.modelsFolder.value_or(modelsFolder())),
      embedding_{
          "Qwen3 Embedding", kEmbeddingModelFilename,
          withoutTrailingSlash(options_.modelHost.empty() ? std::string(kModelHostingBaseURL) : options_.modelHost) +
              "/Qwen/Qwen3-Embedding-0.6B-GGUF/resolve/main/Qwen3-Embedding-0.6B-Q8_0.gguf",
          600, "Qwen3-Embedding-0.6B for code search"},
      reranker_{
          "Qwen3 Reranker", kRerankerModelFilename,
          withoutTrailingSlash(options_.modelHost.empty() ? std::string(kModelHostingBaseURL) : options_.modelHost) +
              "/ggml-org/Qwen3-Reranker-0.6B-Q8_0-GGUF/resolve/main/qwen3-reranker-0.6b-q8_0.gguf",
          600, "Qwen3-Reranker-0.6B for search result reranking"} {
    // The link exists only when a main loop is configured, and postState uses it only in that
    // case.
    if (options_.mainLoop) link_ = std::make_shared<MainLoopLink>(*options_.mainLoop);
    std::error_code ec;
    // A file at the final path counts as downloaded by its existence alone, since a transfer moves
    // it there only after the download and any hash check have succeeded. The error_code overload
    // makes an unreadable folder count as no file instead of throwing.
    if (options_.bundledModels || fs::exists(modelPath(embedding_), ec)) embeddingState_ = DownloadState::downloaded();
    if (options_.bundledModels || fs::exists(modelPath(reranker_), ec)) rerankerState_ = DownloadState::downloaded();
}

ModelDownloadManager::~ModelDownloadManager() {
    std::list<std::jthread> transfers;
    {
        // The threads are swapped out so that they're joined without mu_. An ending transfer locks
        // mu_ to remove its context and lower running_, so joining under the lock would wait
        // forever.
        std::lock_guard lock(mu_);
        for (auto& [id, ctx] : contexts_) ctx.stop.request_stop();
        transfers.swap(transfers_);
    }
    if (link_) link_->close();
    transfers.clear();  // joins
}

fs::path ModelDownloadManager::modelPath(const ModelInfo& info) const { return folder_ / info.filename; }

fs::path ModelDownloadManager::resumeFilePath(const ModelInfo& info) const {
    return folder_ / ".resume" / (info.filename + ".resume");
}

DownloadState ModelDownloadManager::state(ModelKind kind) const {
    std::lock_guard lock(mu_);
    return kind == ModelKind::embedding ? embeddingState_ : rerankerState_;
}

void ModelDownloadManager::setState(ModelKind kind, const DownloadState& value) {
    std::vector<Observer> toNotify;
    {
        std::lock_guard lock(mu_);
        DownloadState& slot = kind == ModelKind::embedding ? embeddingState_ : rerankerState_;
        const bool changed = !(slot == value);
        slot = value;
        if (!changed) return;
        // Observers are copied here and called after the lock is released, so one may call state()
        // or removeObserver() without deadlocking on mu_. One removed meanwhile can still get this
        // last call from the copy.
        for (auto& [id, o] : observers_) toNotify.push_back(o);
    }
    for (auto& o : toNotify) o(kind, value);
}

int ModelDownloadManager::addObserver(Observer observer) {
    std::lock_guard lock(mu_);
    observers_[nextObserver_] = std::move(observer);
    return nextObserver_++;
}

void ModelDownloadManager::removeObserver(int id) {
    std::lock_guard lock(mu_);
    observers_.erase(id);
}

// Without a main loop, observers run on the calling thread, which for a transfer is its own
// background thread. Callers must not hold mu_, because setState locks it.
void ModelDownloadManager::postState(ModelKind kind, DownloadState value) {
    if (!options_.mainLoop) {
        setState(kind, value);
        return;
    }
    link_->post(link_->guard([this, kind, value = std::move(value)] { setState(kind, value); }));
}

void ModelDownloadManager::download(ModelKind kind) {
    const DownloadState current = state(kind);
    if (current.state == DownloadState::Case::downloaded || current.state == DownloadState::Case::downloading) return;
    // Set before mu_ is taken below, since setState locks it itself. A model in the error state
    // passes the check above and can be tried again.
    setState(kind, DownloadState::downloading(0.0));
    std::error_code ec;
    fs::create_directories(folder_, ec);
    fs::create_directories(folder_ / ".resume", ec);

    const ModelInfo& inf = info(kind);
    std::optional<std::string> sha = kind == ModelKind::embedding ? options_.embeddingSha256 : options_.rerankerSha256;
    // An empty string means that no hash is expected. Left in place it would be compared with the
    // real digest and fail every download.
    if (sha && sha->empty()) sha.reset();

    // Context, count and thread are set up under one lock. The new thread has to wait for mu_
    // before it looks for its context, so it finds it, and waitUntilIdle called right after
    // download already sees running_ raised.
    std::lock_guard lock(mu_);
    const int taskId = nextTask_++;
    Context ctx{kind, std::stop_source(), Clock::time_point::min()};
    std::stop_token token = ctx.stop.get_token();
    contexts_.emplace(taskId, std::move(ctx));
    ++running_;
    transfers_.emplace_back([this, taskId, kind, inf, sha, token] { transfer(taskId, kind, inf, sha, token); });
}

// Finding and erasing happen under one lock, so either the transfer or a cancel takes the context,
// not both. nullopt tells the transfer that it was cancelled.
std::optional<ModelDownloadManager::Context> ModelDownloadManager::removeContext(int taskId) {
    std::lock_guard lock(mu_);
    auto it = contexts_.find(taskId);
    if (it == contexts_.end()) return std::nullopt;
    Context c = std::move(it->second);
    contexts_.erase(it);
    return c;
}

void ModelDownloadManager::transfer(int taskId, ModelKind kind, ModelInfo inf, std::optional<std::string> sha,
                                    std::stop_token stop) {
    // Staging lies below the models folder, so the final rename normally stays on one file system
    // and nobody meets a half-written file under the final name.
    const fs::path staging = folder_ / ".resume" / inf.filename;
    const fs::path destination = modelPath(inf);
    DownloadOptions dl;
    dl.stop = stop;
    dl.stallTimeout = options_.stallTimeout;
    dl.partialFile = resumeFilePath(inf);
    dl.progress = [&](std::uint64_t received, std::uint64_t total) {
        {
            std::lock_guard lock(mu_);
            auto it = contexts_.find(taskId);
            if (it == contexts_.end()) return;
            const auto now = Clock::now();
            // time_point::min() marks that no progress was reported yet. It is tested first
            // because subtracting it from now would overflow; so the first report passes and later
            // ones wait for progressInterval.
            if (it->second.lastProgressUpdate != Clock::time_point::min() &&
                now - it->second.lastProgressUpdate < options_.progressInterval)
                return;
            it->second.lastProgressUpdate = now;
        }
        // A total of 0 means the size is unknown, and an assumed size stands in. The cap at 0.99
        // keeps the bar below full until the file is checked and moved: 300 of 600 bytes give 0.5,
        // 600 of 600 give 0.99.
        const double denominator = static_cast<double>(total > 0 ? total : kAssumedTotalBytes);
        postState(kind, DownloadState::downloading(std::min(static_cast<double>(received) / denominator, 0.99)));
    };

    std::optional<DownloadState> outcome;
    try {
        http_.download(inf.url, staging, dl);
        std::error_code ec;
        if (sha) {
            const auto actual = fileSha256(staging);
            // The comparison is exact, so the expected hash must be written in lower-case hex. A
            // file that can't be read counts as a mismatch too.
            if (!actual || *actual != *sha) {
                fs::remove(staging, ec);
                throw std::runtime_error("Download failed: the file's SHA-256 does not match the expected one");
            }
        }
        fs::create_directories(destination.parent_path(), ec);
        // rename overwrites ec, so a folder that couldn't be created above shows up here as a
        // failed move.
        fs::rename(staging, destination, ec);
        if (ec) throw std::runtime_error("Could not move the model into place: " + ec.message());
        outcome = DownloadState::downloaded();
    } catch (const HttpError& e) {
        // A cancelled transfer leaves outcome empty and so posts no state.
        if (e.kind() != HttpError::Kind::Cancelled) {
            std::error_code ec;
            // The interrupted message is used only when a non-empty partial file remains and the
            // server didn't refuse the request. A connection lost midway qualifies; a 404 shows
            // its own error text.
            const bool resumable = e.kind() != HttpError::Kind::BadStatus && fs::exists(resumeFilePath(inf), ec) &&
                                   fs::file_size(resumeFilePath(inf), ec) > 0;
            outcome = DownloadState::error(resumable ? kDownloadInterruptedMessage : e.what());
        }
    } catch (const std::exception& e) {
        outcome = DownloadState::error(e.what());
    }

    // A transfer whose context is gone was cancelled (or the manager is closing): it changes nothing.
    const bool registered = removeContext(taskId).has_value();
    if (registered && outcome) postState(kind, *outcome);
    // The count drops only after the outcome was posted. Without a main loop, a caller returning
    // from waitUntilIdle therefore sees the final state; with one, the change may still be queued.
    std::lock_guard lock(mu_);
    --running_;
    idle_.notify_all();
}

void ModelDownloadManager::cancelDownload(ModelKind kind) {
    std::lock_guard lock(mu_);
    for (auto it = contexts_.begin(); it != contexts_.end();) {
        if (it->second.kind == kind) {
            // The stop only asks the thread to end. It stays in transfers_ and counts in running_
            // until transfer finishes, so waitUntilIdle still waits for a cancelled download.
            it->second.stop.request_stop();
            it = contexts_.erase(it);
        } else {
            ++it;
        }
    }
}

void ModelDownloadManager::deleteModel(ModelKind kind) {
    if (options_.bundledModels) return;  // nothing of ours to delete: the server brings its model
    std::error_code ec;
    fs::remove(modelPath(info(kind)), ec);
    setState(kind, DownloadState::notDownloaded());
}

void ModelDownloadManager::waitUntilIdle() {
    std::unique_lock lock(mu_);
    // Returns at once when nothing is running; the predicate also covers wake-ups that come while
    // other transfers are still going.
    idle_.wait(lock, [this] { return running_ == 0; });
}

}  // namespace vq
