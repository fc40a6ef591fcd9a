// The local embedding client against our real embedding server, started and watched by a real
// server manager on a free port: order, shape, the retry rules and the batch halving.

#include "EmbeddingTestSupport.h"
#include "base/ThreadPool.h"
#include "embedding/LocalLlamaEmbedding.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <future>
#include <thread>

using namespace vqembedtest;
using vq::EmbeddingVector;
using vq::LlamaServerManager;
using vq::LocalLlamaEmbedding;

namespace {

struct Rig {
    vqtest::TempDir dir;
    std::filesystem::path log = dir / "requests.log";
    std::unique_ptr<LlamaServerManager> manager;

    explicit Rig(std::initializer_list<std::pair<std::string, std::string>> settings = {}) {
        std::vector<std::pair<std::string, std::string>> env(settings);
        LlamaServerManager::Options o;
        o.executableDir = serverProgram().parent_path();
        o.resourceDir = dir / "no-resources";
        o.searchPath = false;
        o.port = vqtest::freePort();
        o.autoRestartDelay = std::chrono::milliseconds(100);
        env.emplace_back("VQ_TEST_EMBEDDING_REQUEST_LOG", log.string());
        o.environment = std::move(env);
        manager = std::make_unique<LlamaServerManager>(o);
    }
    LocalLlamaEmbedding client(int batch, int concurrent) {
        LocalLlamaEmbedding::Options o;
        o.retryDelay = std::chrono::milliseconds(20);
        return LocalLlamaEmbedding(*manager, batch, concurrent, o);
    }
    std::vector<std::string> requests() { return readRequestLog(log); }
};

std::vector<std::string> sampleTexts(int n) {
    std::vector<std::string> texts;
    for (int i = 0; i < n; ++i)
        texts.push_back("func handler" + std::to_string(i) + "(w http.ResponseWriter) { value" + std::to_string(i * 7) +
                        " := compute(" + std::to_string(i) + ") }");
    return texts;
}

std::string failureOf(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "no failure";
}

}  // namespace

TEST(LocalEmbedding, EmbedsInInputOrderAsUnitVectorsOf768Values) {
    Rig rig;
    auto client = rig.client(12, 2);
    const auto texts = sampleTexts(13);
    const auto vectors = client.embed(texts);
    ASSERT_EQ(vectors.size(), texts.size());
    for (auto& v : vectors) {
        ASSERT_EQ(v.size(), 768u);
        double s = 0;
        for (float x : v) s += double(x) * x;
        EXPECT_NEAR(s, 1.0, 1e-4);
    }
    auto requests = rig.requests();
    std::sort(requests.begin(), requests.end());
    EXPECT_EQ(requests, (std::vector<std::string>{"1 200", "12 200"}));
    // Each text alone gives the vector found at its position.
    auto single = rig.client(1, 1);
    for (std::size_t i : {0u, 5u, 12u}) EXPECT_EQ(single.embed({texts[i]}).front(), vectors[i]) << i;
}

TEST(LocalEmbedding, NoTextsMeansNoRequestAndNoServer) {
    Rig rig;
    auto client = rig.client(12, 2);
    EXPECT_TRUE(client.embed({}).empty());
    EXPECT_TRUE(client.embedDocuments({}).empty());
    EXPECT_FALSE(rig.manager->isRunning());
    EXPECT_TRUE(rig.requests().empty());
}

TEST(LocalEmbedding, Retries503AndSucceeds) {
    Rig rig({{"VQ_TEST_EMBEDDING_FAIL_503_FIRST", "2"}});
    auto client = rig.client(12, 2);
    EXPECT_EQ(client.embed({"one text"}).size(), 1u);
    EXPECT_EQ(rig.requests(), (std::vector<std::string>{"1 503", "1 503", "1 200"}));
}

TEST(LocalEmbedding, GivesUpAfterFiveRequestsAnswered503) {
    Rig rig({{"VQ_TEST_EMBEDDING_FAIL_503_FIRST", "100"}});
    auto client = rig.client(12, 2);
    const std::string failure = failureOf([&] { client.embed({"one text"}); });
    EXPECT_EQ(failure.rfind("Invalid response: HTTP 503: ", 0), 0u) << failure;
    EXPECT_NE(failure.find("Loading model"), std::string::npos);
    EXPECT_EQ(rig.requests(), std::vector<std::string>(5, "1 503"));
}

TEST(LocalEmbedding, Halves500BatchesAndKeepsTheOrder) {
    Rig rig({{"VQ_TEST_EMBEDDING_FAIL_500_MIN_BATCH", "3"}});
    auto client = rig.client(5, 1);
    const auto texts = sampleTexts(5);
    const auto vectors = client.embed(texts);
    EXPECT_EQ(rig.requests(), (std::vector<std::string>{"5 500", "2 200", "3 500", "1 200", "2 200"}));
    auto single = rig.client(1, 1);
    ASSERT_EQ(vectors.size(), 5u);
    for (std::size_t i = 0; i < texts.size(); ++i) EXPECT_EQ(single.embed({texts[i]}).front(), vectors[i]) << i;
}

TEST(LocalEmbedding, A500ForOneTextIsRetriedThenFailsAndTheRestIsNeverSent) {
    Rig rig({{"VQ_TEST_EMBEDDING_FAIL_500_MIN_BATCH", "1"}});
    auto client = rig.client(12, 1);
    const std::string failure = failureOf([&] { client.embed({"first", "second"}); });
    EXPECT_EQ(failure.rfind("Invalid response: HTTP 500: ", 0), 0u) << failure;
    std::vector<std::string> want = {"2 500"};
    want.insert(want.end(), 5, "1 500");
    EXPECT_EQ(rig.requests(), want);
}

TEST(LocalEmbedding, AShortReplyIsAnErrorNotASilentGap) {
    Rig rig({{"VQ_TEST_EMBEDDING_SHORT_REPLY", "1"}});
    auto client = rig.client(12, 2);
    EXPECT_EQ(failureOf([&] { client.embed({"a", "b", "c"}); }), "Invalid response: expected 3 embeddings, got 2");
}

TEST(LocalEmbedding, CutsTextsOver20000Characters) {
    // The server's token budget stands at 8192: 30000 characters of these words are over it, the
    // first 20000 are not, so only a cut text gets through.
    Rig rig;
    auto client = rig.client(12, 2);
    std::string text;
    while (text.size() < 30000) text += "ab ";
    text.resize(30000);
    testing::internal::CaptureStderr();
    auto vectors = client.embed({text});
    const std::string out = testing::internal::GetCapturedStderr();
    EXPECT_EQ(vectors.size(), 1u);
    EXPECT_NE(out.find("[LocalLlamaEmbedding] Truncating text from 30000 to 20000 chars"), std::string::npos) << out;
}

TEST(LocalEmbedding, AvailabilityStartsNothingWithoutAConfiguration) {
    Rig rig;
    auto client = rig.client(12, 2);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(client.isAvailable());
    const std::string out = testing::internal::GetCapturedStderr();
    EXPECT_NE(out.find("Server not available: Embedding model not found in app bundle"), std::string::npos) << out;
    // After an embed has configured and started the server, availability is plain health.
    client.embed({"x"});
    EXPECT_TRUE(client.isAvailable());
}

// The cut counts characters as the rest of the system does: a CR LF pair is one character.
TEST(LocalEmbedding, CountsCrLfAsOneCharacterWhenCutting) {
    Rig rig;
    auto client = rig.client(12, 2);
    std::string lines;  // 2000 lines of 10 characters each (9 letters and a CR LF): 20000 characters
    for (int i = 0; i < 2000; ++i) lines += "abcdefghi\r\n";
    client.embed({"start the server before the log is read"});
    struct Case {
        const char* name;
        std::string text;
        std::string log;  // the truncation line, or "" for none
    } cases[] = {
        {"exactly 20000 characters in 22000 bytes: sent whole", lines, ""},
        {"20001 characters: cut to the first 20000", lines + "x",
         "[LocalLlamaEmbedding] Truncating text from 20001 to 20000 chars\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::internal::CaptureStderr();
        const auto vectors = client.embed({c.text});
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.log);
        ASSERT_EQ(vectors.size(), 1u);
        // Both travel as the 2000 whole lines.
        EXPECT_EQ(vectors.front(), client.embed({lines}).front());
    }
}

// 20000 characters of punctuation-heavy code are over the server's token budget of 8192: the text
// is cut until it gets through, and the texts around it are embedded as they are.
TEST(LocalEmbedding, ATextOverTheServersTokenBudgetIsCutNotFailingItsBatch) {
    Rig rig;
    auto client = rig.client(12, 1);
    std::string code;
    while (code.size() < 20000) code += "a[i]=(b[j]+c[k])*{d};";
    code.resize(20000);
    const std::vector<std::string> texts = {"def total(items): return sum(items)", code, "class Invoice: pass"};
    testing::internal::CaptureStderr();
    std::vector<EmbeddingVector> vectors;
    const std::string failure = failureOf([&] { vectors = client.embed(texts); });
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(failure, "no failure");
    ASSERT_EQ(vectors.size(), 3u);
    EXPECT_NE(log.find("HTTP 500 on a single text of 20000 chars, cutting it to 10000 and retrying"), std::string::npos)
        << log;
    auto single = rig.client(1, 1);
    EXPECT_EQ(vectors[0], single.embed({texts[0]}).front());
    EXPECT_EQ(vectors[2], single.embed({texts[2]}).front());
    EXPECT_EQ(vectors[1].size(), 768u);
    // The long text was never sent again unchanged after its 500.
    const auto requests = rig.requests();
    EXPECT_EQ(std::count(requests.begin(), requests.end(), "1 500"), 2) << ::testing::PrintToString(requests);
}

// Two clients that find the server down at the same time share one launch; neither ends the
// server the other has just started, and both get their vectors.
TEST(LocalEmbedding, TwoClientsThatFindTheServerDownShareOneLaunch) {
    Rig rig;
    auto first = rig.client(12, 1);
    auto second = rig.client(12, 1);
    std::string failures[2];
    std::thread a([&] { failures[0] = failureOf([&] { first.embed(sampleTexts(2)); }); });
    std::thread b([&] { failures[1] = failureOf([&] { second.embed(sampleTexts(3)); }); });
    a.join();
    b.join();
    EXPECT_EQ(failures[0], "no failure");
    EXPECT_EQ(failures[1], "no failure");
    EXPECT_EQ(rig.manager->serverGeneration(), 1);
}

// A call's concurrent requests go to the shared pool with the calling thread taking part: a call
// made while every worker of the pool is busy (an indexing run's parse tasks, or a caller that is
// itself one of the pool's tasks) still finishes, alone on its thread, with the same vectors.
TEST(LocalEmbedding, ACallFinishesWhileEveryWorkerOfTheSharedPoolIsBusy) {
    Rig rig;
    auto client = rig.client(2, 4);
    const auto texts = sampleTexts(9);
    const auto spread = client.embed(texts);

    vq::ThreadPool& pool = vq::ThreadPool::shared();
    std::promise<void> release;
    const std::shared_future<void> released = release.get_future().share();
    std::atomic<unsigned> holding{0};
    std::vector<std::future<void>> busy;
    for (unsigned i = 0; i < pool.size(); ++i)
        busy.push_back(pool.submit([released, &holding] {
            ++holding;
            released.wait();
        }));
    while (holding < pool.size()) std::this_thread::yield();

    auto call = std::async(std::launch::async, [&] { return client.embed(texts); });
    // Only a call that waits for the pool misses this; the workers are released either way.
    const bool finished = call.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    release.set_value();
    for (auto& f : busy) f.get();
    ASSERT_TRUE(finished) << "the call waited for the busy pool";
    EXPECT_EQ(call.get(), spread);
}
