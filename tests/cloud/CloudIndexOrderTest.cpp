// Operations on one cloud index that race each other, against a real velquarion-cloud in front of
// a real velquarion-vectordb: a delete or clear is never undone by an upload that started before
// it, two first uploads of different vector lengths decide the index's length once, and requests
// naming another account's index take no place in its order. Each race is run many times, since any
// one run may happen to go in order; no run asserts a timing.

#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <latch>
#include <mutex>
#include <sstream>
#include <thread>

#include "CloudFixture.h"

using namespace vq;
using namespace vqtest;
using nlohmann::json;

namespace {

std::string uuid(int run, int i) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "00000000-0000-4000-8000-%06d%06d", run, i);
    return buf;
}

// Vectors of positive numbers, so every point scores above a plain search's threshold of 0.
std::vector<float> vectorOf(std::size_t length, int seed) {
    std::vector<float> v(length);
    for (std::size_t d = 0; d < length; ++d) v[d] = 1.0f + float((seed + int(d)) % 7);
    return v;
}

json pointsBody(int run, int count, std::size_t length, int firstId = 0) {
    json points = json::array();
    for (int i = 0; i < count; ++i)
        points.push_back({{"id", uuid(run, firstId + i)},
                          {"vector", vectorOf(length, i)},
                          {"payload", {{"content", "chunk " + std::to_string(i)}, {"filePath", "f.ts"}}}});
    return {{"points", points}};
}

// Runs both calls at once, each on a thread of its own, `b` held back by `lag`; their statuses.
std::pair<int, int> atOnce(const std::function<int()>& a, const std::function<int()>& b,
                           std::chrono::microseconds lag = {}) {
    std::latch start(2);
    int first = 0, second = 0;
    std::thread one([&] {
        start.arrive_and_wait();
        first = a();
    });
    std::thread two([&] {
        start.arrive_and_wait();
        std::this_thread::sleep_for(lag);
        second = b();
    });
    one.join();
    two.join();
    return {first, second};
}

class IndexRace : public ::testing::Test {
protected:
    CloudServer server;
    std::unique_ptr<CloudAccount> ada = CloudAccount::registered(server, "ada@example.com");
    std::string token = ada->accessToken();

    std::string makeIndex(const std::string& path) {
        const auto r = server.call("POST", "/users/me/indexes", json{{"name", "p"}, {"projectPath", path}}, token);
        EXPECT_EQ(r.status, 201) << r.body;
        return r.status == 201 ? json::parse(r.body)["id"].get<std::string>() : std::string();
    }
    int call(const std::string& method, const std::string& path, const json& body = nullptr) {
        return server.call(method, path, body, token).status;
    }
    // The index's collection as the vector database has it: its point count and vector length,
    // or none when there is no collection.
    std::optional<std::pair<std::int64_t, std::size_t>> collection(const std::string& indexId) {
        const std::string url = server.vectorDbURL() + "/collections/vqcloud_" + indexId;
        HttpRequest info;
        info.url = url;
        const auto r = HttpClient().send(info);
        if (r.status == 404) return std::nullopt;
        EXPECT_EQ(r.status, 200) << r.body;
        const json j = json::parse(r.body);
        return std::make_pair(j["result"]["points_count"].get<std::int64_t>(),
                              j["result"]["config"]["params"]["vectors"]["size"].get<std::size_t>());
    }
    std::int64_t recordedCount(const std::string& base) {
        const auto r = server.call("GET", base, nullptr, token);
        EXPECT_EQ(r.status, 200) << r.body;
        return json::parse(r.body)["vectorCount"].get<std::int64_t>();
    }
    // The hits of a plain search with a vector of this length (an answer other than 200: none).
    std::size_t hits(const std::string& base, std::size_t length, int limit) {
        const auto r =
            server.call("POST", base + "/search", json{{"vector", vectorOf(length, 3)}, {"limit", limit}}, token);
        EXPECT_EQ(r.status, 200) << "length " << length << ": " << r.body;
        return r.status == 200 ? json::parse(r.body).size() : 0;
    }
};

}  // namespace

TEST_F(IndexRace, ADeleteOrClearIsNeverUndoneByAnUploadThatRacedIt) {
    constexpr int kRuns = 30;
    for (const std::string op : {"delete", "clear"}) {
        for (int run = 0; run < kRuns; ++run) {
            const std::string id = makeIndex("/race/" + op + "/" + std::to_string(run));
            ASSERT_FALSE(id.empty());
            const std::string base = "/users/me/indexes/" + id;
            const json upload = pointsBody(run, 300, 8);
            // The delete or clear held back by 0 to 9 ms across the runs, so that some land while the
            // upload is between finding the index and storing its points, wherever that is on this
            // machine.
            const auto [uploaded, done] =
                atOnce([&] { return call("POST", base + "/vectors", upload); },
                       [&] { return op == "delete" ? call("DELETE", base) : call("POST", base + "/clear"); },
                       std::chrono::milliseconds(run % 10));
            const std::string what = op + " run " + std::to_string(run);
            ASSERT_EQ(done, 200) << what;
            const auto stored = collection(id);
            if (op == "delete") {
                // Before the delete (stored, then dropped with the index) or after it (no index).
                EXPECT_TRUE(uploaded == 200 || uploaded == 404) << what << ": upload answered " << uploaded;
                EXPECT_EQ(call("GET", base), 404) << what;
                EXPECT_FALSE(stored) << what << ": the deleted index's collection holds " << stored->first << " points";
                continue;
            }
            // Before the clear (its points cleared) or after it (its points all there and found).
            ASSERT_EQ(uploaded, 200) << what;
            const std::int64_t inDatabase = stored ? stored->first : 0;
            EXPECT_TRUE(inDatabase == 0 || inDatabase == 300) << what << ": " << inDatabase << " points kept";
            EXPECT_EQ(recordedCount(base), inDatabase) << what << ": the record and the collection disagree";
            if (inDatabase > 0) {
                EXPECT_EQ(hits(base, 8, 5), 5u) << what << ": acknowledged points are not found";
            }
        }
    }
}

TEST_F(IndexRace, TwoFirstUploadsOfDifferentLengthsDecideTheLengthOnce) {
    constexpr int kRuns = 15;
    for (int run = 0; run < kRuns; ++run) {
        const std::string id = makeIndex("/lengths/" + std::to_string(run));
        ASSERT_FALSE(id.empty());
        const std::string base = "/users/me/indexes/" + id;
        const json eight = pointsBody(run, 200, 8), twelve = pointsBody(run, 200, 12, 1000);
        const auto [of8, of12] = atOnce([&] { return call("POST", base + "/vectors", eight); },
                                        [&] { return call("POST", base + "/vectors", twelve); });
        const std::string what = "run " + std::to_string(run);
        // One length wins; the other upload is refused as the wrong length, never half-stored.
        ASSERT_TRUE((of8 == 200 && of12 == 400) || (of8 == 400 && of12 == 200))
            << what << ": the uploads answered " << of8 << " and " << of12;
        const std::size_t length = of8 == 200 ? 8 : 12;
        const auto stored = collection(id);
        ASSERT_TRUE(stored) << what;
        EXPECT_EQ(stored->second, length) << what << ": the collection's length is not the accepted upload's";
        EXPECT_EQ(stored->first, 200) << what;
        EXPECT_EQ(recordedCount(base), 200) << what;
        // Every acknowledged point is found, and the index goes on taking its length only.
        EXPECT_EQ(hits(base, length, 500), 200u) << what;
        EXPECT_EQ(call("POST", base + "/vectors", pointsBody(run, 5, length, 2000)), 200) << what;
        EXPECT_EQ(call("POST", base + "/vectors", pointsBody(run, 5, length == 8 ? 12 : 8, 3000)), 400) << what;
    }
}

namespace {

// Bytes that reached the server listening on `port` over loopback and wait unread on its
// connections (from the kernel's table of TCP sockets).
std::size_t unreadBytesAt(int port) {
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);  // the heading
    std::size_t unread = 0;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues;
        fields >> slot >> local >> remote >> state >> queues;
        const auto colon = local.find(':');
        if (colon == std::string::npos || state == "0A") continue;  // 0A: the listening socket
        if (std::stoi(local.substr(colon + 1), nullptr, 16) != port) continue;
        unread += std::stoul(queues.substr(queues.find(':') + 1), nullptr, 16);
    }
    return unread;
}

}  // namespace

// Requests naming another account's index are refused before they take a place in its order:
// while an upload of the owner's holds its turn, a crowd of another account's deletes, more than
// may wait for one index, is answered 404 at once, and none of them is told the index is busy
// (they once waited their turn before being refused, and the crowd made the owner's uploads 503).
TEST_F(IndexRace, AnotherAccountsRequestsTakeNoPlaceInTheIndexsOrder) {
    const auto eve = CloudAccount::registered(server, "eve@example.com");
    const std::string eveToken = eve->accessToken();
    const std::string id = makeIndex("/owned");
    ASSERT_FALSE(id.empty());
    const std::string base = "/users/me/indexes/" + id;
    ASSERT_EQ(call("POST", base + "/vectors", pointsBody(1, 10, 64)), 200);

    // The owner's next upload waits on a database that reads nothing: its turn stays taken.
    server.pauseVectorDb();
    int uploaded = 0;
    std::thread upload([&] { uploaded = call("POST", base + "/vectors", pointsBody(2, 400, 64)); });
    const int dbPort = std::stoi(server.vectorDbURL().substr(server.vectorDbURL().rfind(':') + 1));
    const auto patience = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (unreadBytesAt(dbPort) < 32 * 1024 && std::chrono::steady_clock::now() < patience)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const bool held = unreadBytesAt(dbPort) >= 32 * 1024;

    constexpr int kCrowd = 24;  // more than the 16 that may wait for one index
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<int> answers;
    std::vector<std::thread> crowd;
    if (held) {
        for (int i = 0; i < kCrowd; ++i)
            crowd.emplace_back([&] {
                const int status = server.call("DELETE", base, nullptr, eveToken).status;
                std::lock_guard lock(mutex);
                answers.push_back(status);
                changed.notify_all();
            });
        // Every one answered, or one told the index is busy (the others would wait for the upload).
        std::unique_lock lock(mutex);
        changed.wait_for(lock, std::chrono::seconds(60), [&] {
            return answers.size() == std::size_t(kCrowd) || std::count(answers.begin(), answers.end(), 503) > 0;
        });
        EXPECT_EQ(answers.size(), std::size_t(kCrowd)) << "requests waited for an index that is not theirs";
        EXPECT_EQ(std::count(answers.begin(), answers.end(), 404), kCrowd);
    }
    server.resumeVectorDb();
    for (auto& t : crowd) t.join();
    upload.join();
    ASSERT_TRUE(held) << "the upload never reached the database";
    EXPECT_EQ(uploaded, 200);
    EXPECT_EQ(recordedCount(base), 410);
}
