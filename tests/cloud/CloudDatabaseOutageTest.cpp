// A vector database that stops answering (paused, not gone: it keeps its port and takes
// connections) behind a real velquarion-cloud: a flood of searches waiting on it must not hold up
// the routes that never reach it, every search is answered 503 soon, and once the database
// answers again, so do the searches.

#include <atomic>
#include <chrono>
#include <thread>

#include "CloudFixture.h"
#include "vectorstore/CloudVectorStore.h"

using namespace vq;
using namespace vqtest;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

double secondsSince(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// A call that gives up after `seconds`, so a server that hangs fails the test soon (status 0).
vq::HttpResponse callWithin(const CloudServer& server, const char* method, const std::string& path, const json& body,
                            const std::string& token, int seconds) {
    vq::HttpRequest r;
    r.method = method;
    r.url = server.base() + path;
    if (!body.is_null()) {
        r.body = body.dump();
        r.headers.emplace_back("Content-Type", "application/json");
    }
    r.headers.emplace_back("Authorization", "Bearer " + token);
    r.timeout = std::chrono::seconds(seconds);
    try {
        return vq::HttpClient().send(r);
    } catch (const vq::HttpError&) {
        return {};
    }
}

std::vector<VectorPoint> outagePoints() {
    std::vector<VectorPoint> out;
    for (int i = 0; i < 8; ++i) {
        char id[40];
        std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", i);
        out.push_back({id, {float(i % 2), float(i % 3), 1.0f, 0.5f}, Payload{{"file", "f.ts"}, {"code", "x"}}});
    }
    return out;
}

}  // namespace

TEST(CloudDatabaseOutage, APausedDatabaseHoldsUpNoOtherRouteAndSearchesAre503UntilItAnswers) {
    CloudServer server;
    auto ada = CloudAccount::registered(server, "ada@example.com");
    const std::string token = ada->accessToken();
    CloudVectorStore store(ada->api, "app", "/app");
    store.upsertPoints(outagePoints());
    const std::string search = "/users/me/indexes/" + store.ensureIndex() + "/search";
    const json query = {{"vector", {1.0, 0.0, 1.0, 0.5}}, {"limit", 3}};
    ASSERT_EQ(server.call("POST", search, query, token).status, 200);

    server.pauseVectorDb();
    // Far more searches at once than the listener has workers.
    constexpr int kSearches = 100;
    std::atomic<int> started{0};
    std::vector<int> statuses(kSearches);
    std::vector<double> took(kSearches);
    std::vector<std::thread> flood;
    const auto floodStart = Clock::now();
    for (int i = 0; i < kSearches; ++i)
        flood.emplace_back([&, i] {
            ++started;
            const auto t = Clock::now();
            statuses[i] = callWithin(server, "POST", search, query, token, 20).status;
            took[i] = secondsSince(t);
        });
    while (started.load() < kSearches) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the searches are in

    // The routes that never reach the database answer at once. The bound is generous, so a loaded
    // two-core machine does not fail it, and still far below the 30 s a search could hold a worker.
    for (const std::string route : {"/auth/me", "/users/me/indexes", "/teams"}) {
        const auto t = Clock::now();
        const auto r = callWithin(server, "GET", route, nullptr, token, 10);
        EXPECT_EQ(r.status, 200) << route << ": " << r.body;
        EXPECT_LT(secondsSince(t), 3.0) << route << " waited for the searches";
    }
    for (auto& t : flood) t.join();
    const double floodSeconds = secondsSince(floodStart);
    for (int i = 0; i < kSearches; ++i) {
        EXPECT_EQ(statuses[i], 503) << "search " << i;
        // A search waits far less than the database's own 30 s time-out (generous for a loaded machine).
        EXPECT_LT(took[i], 15.0) << "search " << i;
    }
    EXPECT_LT(floodSeconds, 20.0);
    // Having timed out, the index routes say so at once while the database stays silent.
    const auto t = Clock::now();
    const auto refused = callWithin(server, "POST", search, query, token, 10);
    EXPECT_EQ(refused.status, 503) << refused.body;
    EXPECT_TRUE(refused.header("Retry-After"));
    EXPECT_LT(secondsSince(t), 3.0);

    server.resumeVectorDb();
    int status = 0;
    for (int i = 0; i < 50 && status != 200; ++i) {
        status = callWithin(server, "POST", search, query, token, 10).status;
        if (status != 200) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(status, 200) << "searches did not work again once the database answered";
}
