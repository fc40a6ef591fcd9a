// Model downloads against a loopback file server that honours Range: a fresh transfer, a transfer
// resumed after the connection dropped, refusals (404, short body, wrong checksum), cancel, and
// the bundled-model case where nothing is fetched.

#include "core/crypto/Sha256.h"
#include "core/system/MainLoop.h"
#include "embedding/ModelDownloadManager.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <thread>

using vq::DownloadState;
using vq::ModelDownloadManager;
using vq::ModelKind;

namespace {

// Checks the download manager by what it leaves on disk, the states it reports and the requests a
// loopback server saw. Most tests build a fresh Rig, so files and counts do not leak between them,
// then follow one path: set the server's mode, start a download, wait until it is over, compare.
// The mode is read as a request arrives, so it has to be set before the download starts. The
// handlers run on the server's threads, hence the atomics and the mutex. The path below is the
// server's only route, so a request for a different one would get a 404.
const char* kEmbeddingPath = "/Qwen/Qwen3-Embedding-0.6B-GGUF/resolve/main/Qwen3-Embedding-0.6B-Q8_0.gguf";

// Numbered blocks make the bytes differ from place to place, so a resume joined at the wrong
// offset fails the content comparison, which a repeated filler could hide. The loop stops at the
// first whole block past the limit, which gives 300007 bytes.
std::string modelBytes() {
    std::string s;
    for (int i = 0; s.size() < 300000; ++i) s += "GGUF-block-" + std::to_string(i) + ";";
    return s;
}

// A file server on loopback. Modes are switched between requests.
class FileServer {
public:
    enum class Mode { normal, dropHalfway, notFound, slow };
    std::atomic<Mode> mode{Mode::normal};
    std::atomic<int> requests{0};
    std::mutex mu;
    // Gets one entry for each request, an empty string when there was no Range header, so its size
    // also tells how many requests came. Guarded by mu.
    std::vector<std::string> ranges;
    // Constant and declared before the server, so it exists before the first request and outlives
    // the handlers, which read it without the lock.
    const std::string content = modelBytes();

    // The port is bound before the thread starts: if something took it after freePort() chose it,
    // the constructor throws while there is no running thread to clean up.
    FileServer() : port_(vqtest::freePort()) {
        http_.Get(kEmbeddingPath, [this](const httplib::Request& req, httplib::Response& res) {
            ++requests;
            {
                std::lock_guard lock(mu);
                ranges.push_back(req.get_header_value("Range"));
            }
            switch (mode.load()) {
                case Mode::notFound:
                    res.status = 404;
                    res.set_content("Entry not found", "text/plain");
                    return;
                case Mode::dropHalfway:
                    res.set_content_provider(content.size(), "application/octet-stream",
                                             [this](size_t offset, size_t, httplib::DataSink& sink) {
                                                 // The full length was announced, so the client can
                                                 // tell that the body is short. From offset 0 the
                                                 // chunks start at 0, 16384 and so on; the one at
                                                 // 147456 is still below the half (150003) and is
                                                 // sent, and the next call, at 163840, drops the
                                                 // connection.
                                                 if (offset >= content.size() / 2) return false;  // drop the connection
                                                 sink.write(content.data() + offset, 16384);
                                                 return true;
                                             });
                    return;
                case Mode::slow:
                    res.set_content_provider(content.size(), "application/octet-stream",
                                             [this](size_t offset, size_t length, httplib::DataSink& sink) {
                                                 std::this_thread::sleep_for(std::chrono::milliseconds(50));
                                                 // At most 4096 bytes every 50 ms makes a whole
                                                 // transfer take over three seconds, time enough to
                                                 // cancel it midway. The minimum keeps the last
                                                 // write, 999 bytes, inside the content.
                                                 sink.write(content.data() + offset, std::min<size_t>(length, 4096));
                                                 return true;
                                             });
                    return;
                case Mode::normal:
                    // No slicing is needed here: httplib applies the request's Range to the body,
                    // so a resumed request receives only the missing tail.
                    res.set_content(content, "application/octet-stream");
                    return;
            }
        });
        if (!http_.bind_to_port("127.0.0.1", port_)) throw std::runtime_error("fixture cannot listen");
        thread_ = std::thread([this] { http_.listen_after_bind(); });
        // stop() only reaches a server that has entered its accept loop.
        while (!http_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~FileServer() {
        // Must come before join(): listen_after_bind() returns only after the stop, so joining
        // first would wait forever.
        http_.stop();
        thread_.join();
    }
    std::string host() const { return "http://127.0.0.1:" + std::to_string(port_); }

private:
    int port_;
    httplib::Server http_;
    std::thread thread_;
};

// Declare it before the manager in a test. The manager is then destroyed first, while the server,
// the folder and the list its observer writes to still exist.
struct Rig {
    vqtest::TempDir dir;
    FileServer server;
    std::vector<DownloadState> seen;
    std::mutex mu;

    ModelDownloadManager::Options options() {
        ModelDownloadManager::Options o;
        o.modelHost = server.host();
        o.modelsFolder = dir / "models";
        o.progressInterval = std::chrono::milliseconds(0);
        return o;
    }
    // Call it before starting a download, or the first state is missed. Changes of the other model
    // are filtered out, so that the first and last entries belong to the embedding model.
    void watch(ModelDownloadManager& m) {
        m.addObserver([this](ModelKind kind, const DownloadState& s) {
            if (kind != ModelKind::embedding) return;
            std::lock_guard lock(mu);
            seen.push_back(s);
        });
    }
};

// Gives up after about ten seconds. The condition is evaluated once more for the result, even
// after it has held, so it must be repeatable and stay true.
bool waitFor(const std::function<bool()>& cond) {
    for (int i = 0; i < 1000 && !cond(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return cond();
}

}  // namespace

TEST(ModelDownload, FreshDownloadLandsWholeUnderItsName) {
    Rig rig;
    ModelDownloadManager m(rig.options());
    rig.watch(m);
    EXPECT_EQ(m.embeddingModelState(), DownloadState::notDownloaded());
    m.downloadEmbeddingModel();
    m.downloadEmbeddingModel();  // a second call while one runs starts nothing
    m.waitUntilIdle();
    EXPECT_EQ(m.embeddingModelState(), DownloadState::downloaded());
    EXPECT_EQ(vqtest::readFile(m.embeddingModelPath()), rig.server.content);
    // The local name is all lower case, unlike the name in the URL.
    EXPECT_EQ(m.embeddingModelPath(), rig.dir / "models" / "qwen3-embedding-0.6b-q8_0.gguf");
    EXPECT_FALSE(std::filesystem::exists(m.resumeFilePath(m.embeddingInfo())));
    // One request for two calls shows that the second did not start a transfer of its own.
    EXPECT_EQ(rig.server.requests, 1);
    ASSERT_FALSE(rig.seen.empty());
    EXPECT_EQ(rig.seen.front(), DownloadState::downloading(0.0));
    for (auto& s : rig.seen)
        if (s.state == DownloadState::Case::downloading) {
            // Progress stops short of 1 while the state is still downloading, so completion is
            // told only by the downloaded state, checked below as the last one.
            EXPECT_LE(s.progress, 0.99);
        }
    EXPECT_EQ(rig.seen.back(), DownloadState::downloaded());
    // The reranker was never touched.
    EXPECT_EQ(m.rerankerModelState(), DownloadState::notDownloaded());

    // A later manager finds the file.
    ModelDownloadManager again(rig.options());
    EXPECT_EQ(again.embeddingModelState(), DownloadState::downloaded());
}

TEST(ModelDownload, ResumesAfterTheConnectionDropped) {
    Rig rig;
    ModelDownloadManager m(rig.options());
    rig.server.mode = FileServer::Mode::dropHalfway;
    m.downloadEmbeddingModel();
    m.waitUntilIdle();
    EXPECT_EQ(m.embeddingModelState(), DownloadState::error(vq::kDownloadInterruptedMessage));
    // Partial bytes must not appear under the final name, because a file found there counts as a
    // finished download.
    EXPECT_FALSE(std::filesystem::exists(m.embeddingModelPath()));
    // Measured before the retry, since the resume file is gone once the download is whole.
    const auto partial = std::filesystem::file_size(m.resumeFilePath(m.embeddingInfo()));
    EXPECT_GT(partial, 0u);
    EXPECT_LT(partial, rig.server.content.size());

    rig.server.mode = FileServer::Mode::normal;
    m.downloadEmbeddingModel();  // the retry after the error
    m.waitUntilIdle();
    EXPECT_EQ(m.embeddingModelState(), DownloadState::downloaded());
    EXPECT_EQ(vqtest::readFile(m.embeddingModelPath()), rig.server.content);
    std::lock_guard lock(rig.server.mu);
    // Byte positions count from 0, so the size of the partial file is also the first missing
    // position: with 163840 bytes kept, the request says bytes=163840-.
    EXPECT_EQ(rig.server.ranges.back(), "bytes=" + std::to_string(partial) + "-");
}

// The partial bytes an earlier run left in the models folder's resume file are where the next
// transfer starts from.
TEST(ModelDownload, ResumesFromTheResumeFileAnEarlierRunLeft) {
    Rig rig;
    // Of 300007 bytes the first 150003 are put in place, positions 0 to 150002, so the request has
    // to start at 150003.
    const std::size_t half = rig.server.content.size() / 2;
    std::filesystem::create_directories(rig.dir / "models" / ".resume");
    rig.dir.write("models/.resume/qwen3-embedding-0.6b-q8_0.gguf.resume", rig.server.content.substr(0, half));
    ModelDownloadManager m(rig.options());
    EXPECT_EQ(m.resumeFilePath(m.embeddingInfo()),
              rig.dir / "models" / ".resume" / "qwen3-embedding-0.6b-q8_0.gguf.resume");
    m.downloadEmbeddingModel();
    m.waitUntilIdle();
    EXPECT_EQ(m.embeddingModelState(), DownloadState::downloaded());
    EXPECT_EQ(vqtest::readFile(m.embeddingModelPath()), rig.server.content);
    {
        std::lock_guard lock(rig.server.mu);
        // Stops the test here if the count is wrong, because front() on an empty list is
        // undefined.
        ASSERT_EQ(rig.server.ranges.size(), 1u);
        EXPECT_EQ(rig.server.ranges.front(), "bytes=" + std::to_string(half) + "-");
    }
    // A default-constructed iterator is the end iterator, so equality means the folder is empty.
    // The folder itself has to exist, or the constructor throws.
    EXPECT_EQ(std::filesystem::directory_iterator(rig.dir / "models" / ".resume"),
              std::filesystem::directory_iterator())
        << "nothing is left behind once the file is whole";
}

TEST(ModelDownload, RefusesWhatIsNotTheWholeRightFile) {
    struct Case {
        const char* name;
        FileServer::Mode mode;
        std::optional<std::string> sha;
        const char* messagePart;
    } cases[] = {
        {"404", FileServer::Mode::notFound, std::nullopt, "404"},
        {"checksum", FileServer::Mode::normal, std::string(64, '0'), "SHA-256"},
    };
    // A new Rig for each case keeps the files left by one refusal from turning the next case into
    // a resume.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        auto o = rig.options();
        o.embeddingSha256 = c.sha;
        ModelDownloadManager m(o);
        rig.server.mode = c.mode;
        m.downloadEmbeddingModel();
        m.waitUntilIdle();
        auto state = m.embeddingModelState();
        EXPECT_EQ(state.state, DownloadState::Case::error);
        EXPECT_NE(state.message.find(c.messagePart), std::string::npos) << state.message;
        EXPECT_FALSE(std::filesystem::exists(m.embeddingModelPath()));
    }
    // With the right checksum pinned, the same file lands.
    Rig rig;
    auto o = rig.options();
    // The counterpart to the refusals: it shows that pinning a checksum does not by itself make a
    // download fail.
    o.embeddingSha256 = vq::sha256Hex(rig.server.content);
    ModelDownloadManager m(o);
    m.downloadEmbeddingModel();
    m.waitUntilIdle();
    EXPECT_EQ(m.embeddingModelState(), DownloadState::downloaded());
}

TEST(ModelDownload, CancelKeepsThePartialFileAndLeavesTheStateToTheCaller) {
    Rig rig;
    rig.server.mode = FileServer::Mode::slow;
    ModelDownloadManager m(rig.options());
    m.downloadEmbeddingModel();
    const auto partialPath = m.resumeFilePath(m.embeddingInfo());
    ASSERT_TRUE(waitFor([&] {
        std::error_code ec;
        // On failure file_size returns the largest value of its type, which is above 0, so the
        // error code must be checked too or a file not yet created would pass.
        return std::filesystem::file_size(partialPath, ec) > 0 && !ec;
    }));
    m.cancelDownload(ModelKind::embedding);
    m.waitUntilIdle();
    // Cancelling ends the transfer but leaves the last reported state standing; the caller has to
    // set the new one, as happens below.
    EXPECT_EQ(m.embeddingModelState().state, DownloadState::Case::downloading);
    EXPECT_TRUE(std::filesystem::exists(partialPath));
    EXPECT_FALSE(std::filesystem::exists(m.embeddingModelPath()));
    m.setState(ModelKind::embedding, DownloadState::notDownloaded());  // what the settings row does

    rig.server.mode = FileServer::Mode::normal;
    m.downloadEmbeddingModel();
    m.waitUntilIdle();
    EXPECT_EQ(m.embeddingModelState(), DownloadState::downloaded());
    EXPECT_EQ(vqtest::readFile(m.embeddingModelPath()), rig.server.content);
}

TEST(ModelDownload, BundledModelsCountAsDownloadedAndNothingIsFetched) {
    Rig rig;
    auto o = rig.options();
    o.bundledModels = true;
    ModelDownloadManager m(o);
    EXPECT_EQ(m.embeddingModelState(), DownloadState::downloaded());
    EXPECT_EQ(m.rerankerModelState(), DownloadState::downloaded());
    m.downloadEmbeddingModel();
    m.downloadRerankerModel();
    m.deleteEmbeddingModel();
    m.waitUntilIdle();
    // Neither the download calls nor the delete call may reach the server, and the delete leaves
    // the state at downloaded.
    EXPECT_EQ(rig.server.requests, 0);
    EXPECT_EQ(m.embeddingModelState(), DownloadState::downloaded());
}

TEST(ModelDownload, DeleteRemovesTheFileButNotTheResumeFile) {
    Rig rig;
    std::filesystem::create_directories(rig.dir / "models" / ".resume");
    // The files are written before the manager is built, so its first state comes from what it
    // finds on disk.
    rig.dir.write("models/qwen3-embedding-0.6b-q8_0.gguf", "");
    rig.dir.write("models/.resume/qwen3-embedding-0.6b-q8_0.gguf.resume", "partial");
    ModelDownloadManager m(rig.options());
    EXPECT_EQ(m.embeddingModelState(), DownloadState::downloaded());  // even an empty file counts
    m.deleteEmbeddingModel();
    EXPECT_EQ(m.embeddingModelState(), DownloadState::notDownloaded());
    EXPECT_FALSE(std::filesystem::exists(m.embeddingModelPath()));
    EXPECT_TRUE(std::filesystem::exists(m.resumeFilePath(m.embeddingInfo())));
}

TEST(ModelDownload, StateEqualityFollowsCaseProgressAndText) {
    EXPECT_EQ(DownloadState::downloading(0.5), DownloadState::downloading(0.5));
    EXPECT_FALSE(DownloadState::downloading(0.5) == DownloadState::downloading(0.6));
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Progress compares as a floating-point number, and NaN is unequal even to itself, so such a
    // state never equals its own copy.
    EXPECT_FALSE(DownloadState::downloading(nan) == DownloadState::downloading(nan));
    EXPECT_EQ(DownloadState::error("a"), DownloadState::error("a"));
    EXPECT_FALSE(DownloadState::error("a") == DownloadState::error("b"));
    EXPECT_FALSE(DownloadState::downloaded() == DownloadState::notDownloaded());
}

TEST(ModelDownload, StateChangesArriveOnTheMainLoop) {
    Rig rig;
    vq::PlainMainLoop loop;
    auto o = rig.options();
    o.mainLoop = &loop;
    ModelDownloadManager m(o);
    // Atomic because the case it counts is precisely a call from some other thread.
    std::atomic<int> offMain{0};
    m.addObserver([&](ModelKind, const DownloadState&) {
        if (!loop.isMainThread()) ++offMain;
    });
    // Started from the main thread, as the views do.
    loop.post([&] { m.downloadEmbeddingModel(); });
    // The loop has to run for state changes to be delivered on it, so the test drives it here, for
    // at most 20 seconds, instead of blocking in waitUntilIdle().
    EXPECT_TRUE(loop.runUntil([&] { return m.embeddingModelState() == DownloadState::downloaded(); },
                              std::chrono::seconds(20)));
    EXPECT_EQ(offMain, 0);
    EXPECT_EQ(vqtest::readFile(m.embeddingModelPath()), rig.server.content);
}
