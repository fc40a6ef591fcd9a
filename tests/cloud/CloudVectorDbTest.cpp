// The cloud indexes on a real velquarion-vectordb behind a real velquarion-cloud: the same points
// and query give the same hits through the cloud as through the local store, accounts stay apart,
// points an older server kept in SQLite are moved over, an unreachable database is a 503, and the
// database's API key travels only in its header.

#include <httplib.h>
#include <sqlite3.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <mutex>
#include <random>
#include <thread>
#include <tuple>

#include "CloudFixture.h"
#include "vectorstore/CloudVectorStore.h"
#include "vectorstore/VectorStore.h"

using namespace vq;
using namespace vqtest;
using nlohmann::json;

namespace {

constexpr int kDim = 16;

std::string pointUuid(int i) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "00000000-0000-4000-8000-%012d", i);
    return buf;
}

// Points in a few clusters, with names, code, summaries and the flags the ranking reads, so that
// both prefetches of the hybrid query and the fusion have work to do.
std::vector<VectorPoint> corpus(int n) {
    std::mt19937 rng(7);
    std::normal_distribution<float> noise(0.0f, 0.3f);
    static const char* const words[] = {"session", "token", "invoice", "tax", "image", "resize", "parse", "config"};
    std::vector<VectorPoint> out;
    for (int i = 0; i < n; ++i) {
        std::vector<float> v(kDim);
        for (int d = 0; d < kDim; ++d) v[std::size_t(d)] = (d % 4 == i % 4 ? 1.0f : 0.0f) + noise(rng);
        const std::string a = words[i % 8], b = words[(i * 3 + 1) % 8];
        Payload p{{"file", "src/" + a + "/" + std::to_string(i % 5) + ".ts"},
                  {"code", "function " + a + "_" + b + "() { return " + b + "; }"},
                  {"symbol_name", a + "_" + b + std::to_string(i)},
                  {"type", i % 2 ? "function" : "class"},
                  {"line", i + 1},
                  {"end_line", i + 9},
                  {"language", "typescript"},
                  {"summary", "handles the " + a + " of a " + b},
                  {"is_complete_symbol", i % 3 != 0}};
        out.push_back({pointUuid(i), std::move(v), std::move(p)});
    }
    return out;
}

std::vector<float> queryVector(int seed) {
    std::mt19937 rng(static_cast<unsigned>(seed));
    std::normal_distribution<float> noise(0.0f, 0.5f);
    std::vector<float> v(kDim);
    for (int d = 0; d < kDim; ++d) v[std::size_t(d)] = (d % 4 == seed % 4 ? 1.0f : 0.0f) + noise(rng);
    return v;
}

// What the ranking reads from a hit, as text for a readable comparison.
std::string describe(const std::vector<VectorSearchResult>& hits) {
    std::string out;
    for (const auto& h : hits) {
        out += h.id + " " + std::to_string(h.score);
        if (h.payload) {
            for (const char* key : {"file", "code", "symbol_name", "type", "line", "end_line", "language", "summary",
                                    "is_complete_symbol"}) {
                const auto it = h.payload->find(key);
                out += std::string(" ") + key + "=" + (it == h.payload->end() ? "-" : it->second.toJson().dump());
            }
        }
        out += "\n";
    }
    return out;
}

// Runs SQL on the server's database file while the server is stopped.
void sql(const std::filesystem::path& file, const std::string& text) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    char* error = nullptr;
    const int rc = sqlite3_exec(db, text.c_str(), nullptr, nullptr, &error);
    const std::string message = error ? error : "";
    sqlite3_free(error);
    sqlite3_close(db);
    ASSERT_EQ(rc, SQLITE_OK) << message;
}

std::string blobHex(const std::vector<float>& v) {
    std::string out = "X'";
    const auto* bytes = reinterpret_cast<const unsigned char*>(v.data());
    char buf[3];
    for (std::size_t i = 0; i < v.size() * sizeof(float); ++i) {
        std::snprintf(buf, sizeof buf, "%02X", bytes[i]);
        out += buf;
    }
    return out + "'";
}

// Asks until the answer is not 503 (an index being moved), for at most a generous while.
vq::HttpResponse untilServed(const std::function<vq::HttpResponse()>& ask) {
    vq::HttpResponse r = ask();
    for (int i = 0; i < 600 && r.status == 503; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        r = ask();
    }
    return r;
}

}  // namespace

TEST(CloudVectorDb, CloudAndLocalStoresGiveTheSameHitsForTheSamePointsAndQuery) {
    CloudServer server;
    auto ada = CloudAccount::registered(server, "ada@example.com");
    const auto points = corpus(90);

    // The local store on the very database the cloud server uses: their collections never meet.
    VectorStore local(server.vectorDbURL(), "project_0a1b2c3d_main");
    local.ensureCollection(kDim);
    local.upsertPoints(points);
    CloudVectorStore cloud(ada->api, "app", "/home/ada/app");
    cloud.beginBatch();
    cloud.upsertPoints(points);
    cloud.flushBatch();
    ASSERT_EQ(cloud.pointCount(), local.pointCount());

    struct Case {
        std::string text;
        int seed, limit;
        float threshold;
    } cases[] = {{"refresh the session token", 1, 15, 0.35f},
                 {"invoice tax", 2, 6, 0.0f},
                 {"resize image", 3, 30, 0.35f},
                 {"nothing matches these words", 0, 15, 0.35f},
                 {"config", 5, 3, 0.9f}};
    for (const auto& c : cases) {
        const auto v = queryVector(c.seed);
        const auto inCloud = cloud.hybridSearch(v, c.text, c.limit, c.threshold);
        const auto inLocal = local.hybridSearch(v, c.text, c.limit, c.threshold);
        ASSERT_FALSE(inLocal.empty()) << c.text;
        EXPECT_EQ(describe(inCloud), describe(inLocal)) << c.text;
        // Fusion scores, not similarities: the first of either list scores at least 1/2.
        EXPECT_GE(inLocal.front().score, 0.5f) << c.text;
    }
    // Without a query text both are a nearest-neighbour search cut at the threshold.
    const auto v = queryVector(2);
    const auto near = local.searchWithFilter(v, {}, 10, 0.5f);
    EXPECT_EQ(describe(cloud.searchWithFilter(v, {}, 10, 0.5f)), describe(near));
    for (const auto& h : near) EXPECT_GE(h.score, 0.5f);

    // A file's points go in both.
    cloud.deletePointsForFile("src/session/0.ts");
    local.deletePointsForFile("src/session/0.ts");
    EXPECT_EQ(cloud.pointCount(), local.pointCount());
    EXPECT_EQ(describe(cloud.hybridSearch(v, "session", 20, 0)), describe(local.hybridSearch(v, "session", 20, 0)));
}

TEST(CloudVectorDb, AnAccountNeverReachesAnotherAccountsPoints) {
    CloudServer server;
    auto ada = CloudAccount::registered(server, "ada@example.com");
    auto bob = CloudAccount::registered(server, "bob@example.com");
    const auto points = corpus(12);
    CloudVectorStore adaStore(ada->api, "app", "/same/path");
    adaStore.upsertPoints(points);
    CloudVectorStore bobStore(bob->api, "app", "/same/path");
    bobStore.upsertPoints({points[0]});  // the same point id, in Bob's own index

    const auto v = queryVector(1);
    const auto adaHits = adaStore.hybridSearch(v, "session", 20, 0);
    const auto bobHits = bobStore.hybridSearch(v, "session", 20, 0);
    EXPECT_EQ(adaHits.size(), 12u);
    ASSERT_EQ(bobHits.size(), 1u);
    EXPECT_EQ(adaStore.pointCount(), 12);
    EXPECT_EQ(bobStore.pointCount(), 1);
    // Bob's upload did not touch Ada's point of the same id.
    bobStore.deletePointsForFile(*points[0].payload.at("file").string());
    EXPECT_EQ(adaStore.pointCount(), 12);

    // Ada's index id names nothing for Bob, whatever the route.
    const std::string adaIndex = adaStore.ensureIndex();
    const json point = {{"id", pointUuid(99)},
                        {"vector", std::vector<float>(kDim, 1.0f)},
                        {"payload", {{"content", "planted"}, {"filePath", "x.ts"}}}};
    const std::string base = "/users/me/indexes/" + adaIndex;
    const std::vector<std::tuple<std::string, std::string, json>> calls = {
        {"POST", base + "/search", {{"vector", v}, {"query", "session"}, {"limit", 5}}},
        {"POST", base + "/vectors", {{"points", {point}}}},
        {"DELETE", base + "/vectors", {{"ids", {pointUuid(1)}}}},
        {"DELETE", base + "/vectors/by-filter", {{"filePath", "src/session/0.ts"}}},
        {"POST", base + "/clear", nullptr},
        {"DELETE", base, nullptr}};
    for (const auto& [method, path, body] : calls)
        EXPECT_EQ(server.call(method, path, body, bob->accessToken()).status, 404) << method << " " << path;
    EXPECT_EQ(adaStore.pointCount(), 12);
    // Collections are named by the server, from the index id, apart from the application's own.
    EXPECT_EQ(json::parse(server.call("GET", base, nullptr, ada->accessToken()).body)["collectionName"],
              "vqcloud_" + adaIndex);
}

// A stopped indexing run does not sit out the pauses of its upload: the request under way is
// answered, then the pause after it ends at once with the cancellation, and nothing more is sent.
TEST(CloudVectorDb, AStopEndsTheUploadAtThePauseAfterTheRequestUnderWay) {
    CloudServer server;
    auto ada = CloudAccount::registered(server, "ada@example.com");
    CloudVectorStore store(ada->api, "app", "/stopped/app");
    const auto points = corpus(20);  // ten requests of two points
    ASSERT_EQ(CloudVectorStore::uploadSliceSizes(points.size()).size(), 10u);
    store.beginBatch();
    store.upsertPoints(points);
    std::stop_source stop;
    stop.request_stop();
    try {
        store.flushBatch(stop.get_token());
        ADD_FAILURE() << "a stopped upload went on to the end";
    } catch (const HttpError& e) {
        EXPECT_EQ(e.kind(), HttpError::Kind::Cancelled) << e.what();
    }
    EXPECT_EQ(store.pointCount(), 2) << "the first request's points stay; no later request was sent";
    // The batch is over: a later flush sends nothing again.
    store.flushBatch();
    EXPECT_EQ(store.pointCount(), 2);
}

TEST(CloudVectorDb, PointsAnOlderServerKeptInSqliteAreMovedOnceAtStart) {
    CloudServer server;
    auto ada = CloudAccount::registered(server, "ada@example.com");
    const std::string token = ada->accessToken();
    auto makeIndex = [&](const std::string& path) {
        const auto r = server.call("POST", "/users/me/indexes", json{{"name", "p"}, {"projectPath", path}}, token);
        EXPECT_EQ(r.status, 201) << r.body;
        return json::parse(r.body)["id"].get<std::string>();
    };
    const std::string kept = makeIndex("/kept"), mixed = makeIndex("/mixed");
    server.crash();

    // Rows as the older server wrote them: a raw float blob and the cloud payload, any string id.
    const auto points = corpus(300);
    std::string rows = "BEGIN;";
    for (std::size_t i = 0; i < points.size(); ++i) {
        const Payload& p = points[i].payload;
        json payload = json::object();
        payload["content"] = *p.at("code").string();
        payload["filePath"] = *p.at("file").string();
        payload["symbolName"] = *p.at("symbol_name").string();
        payload["startLine"] = *p.at("line").intValue();
        const std::string id = i == 0 ? "not-a-uuid" : points[i].id;
        rows += "INSERT INTO vectors VALUES('" + kept + "','" + id + "'," + blobHex(points[i].vector) + ",'" +
                payload.dump() + "','" + *p.at("file").string() + "');";
    }
    // A vector with no direction, which the database refuses: left out, the rest moved.
    rows += "INSERT INTO vectors VALUES('" + kept + "','zero'," +
            blobHex(std::vector<float>(points[0].vector.size(), 0.0f)) +
            ",'{\"content\":\"z\",\"filePath\":\"z.ts\"}','z.ts');";
    const json small = {{"content", "c"}, {"filePath", "m.ts"}};
    rows += "INSERT INTO vectors VALUES('" + mixed + "','a'," + blobHex({1, 0}) + ",'" + small.dump() + "','m.ts');";
    rows += "INSERT INTO vectors VALUES('" + mixed + "','b'," + blobHex({1, 0, 0}) + ",'" + small.dump() + "','m.ts');";
    rows += "INSERT INTO vectors VALUES('gone','c'," + blobHex({1, 0}) + ",'" + small.dump() + "','m.ts');";
    sql(server.dataDir() / "cloud" / "cloud.db", rows + "COMMIT;");

    server.start();
    CloudAccount again(server);
    again.auth->login("ada@example.com", "correct horse battery");
    const std::string keptBase = "/users/me/indexes/" + kept;
    const auto found = untilServed([&] {
        return server.call("POST", keptBase + "/search",
                           json{{"vector", points[0].vector}, {"query", "session"}, {"limit", 5}}, again.accessToken());
    });
    ASSERT_EQ(found.status, 200) << found.body;
    const auto hits = json::parse(found.body);
    ASSERT_FALSE(hits.empty());
    EXPECT_EQ(hits[0]["id"], "not-a-uuid");  // the id the client gave, whatever the database keeps
    EXPECT_EQ(hits[0]["content"], *points[0].payload.at("code").string());
    EXPECT_EQ(hits[0]["startLine"], 1);
    EXPECT_EQ(json::parse(server.call("GET", keptBase, nullptr, again.accessToken()).body)["vectorCount"], 300);

    // Vectors of two lengths cannot share a collection: the index says it must be rebuilt, and
    // clearing it (as a full re-index does) makes it usable again.
    const std::string mixedBase = "/users/me/indexes/" + mixed;
    const auto refused = untilServed([&] {
        return server.call("POST", mixedBase + "/search", json{{"vector", {1, 0}}, {"limit", 5}}, again.accessToken());
    });
    EXPECT_EQ(refused.status, 409) << refused.body;
    EXPECT_NE(json::parse(refused.body)["message"].get<std::string>().find("re-index"), std::string::npos);
    EXPECT_EQ(json::parse(server.call("GET", mixedBase, nullptr, again.accessToken()).body)["needsReindex"], true);
    EXPECT_EQ(server.call("POST", mixedBase + "/clear", nullptr, again.accessToken()).status, 200);
    EXPECT_EQ(
        server.call("POST", mixedBase + "/search", json{{"vector", {1, 0}}, {"limit", 5}}, again.accessToken()).status,
        200);

    // Moved once: a restart finds nothing left in SQLite and the points still in the database.
    server.crash();
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((server.dataDir() / "cloud" / "cloud.db").c_str(), &db), SQLITE_OK);
    sqlite3_stmt* count = nullptr;
    sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM vectors", -1, &count, nullptr);
    ASSERT_EQ(sqlite3_step(count), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(count, 0), 0);
    sqlite3_finalize(count);
    sqlite3_close(db);
    server.start();
    CloudAccount third(server);
    third.auth->login("ada@example.com", "correct horse battery");
    EXPECT_EQ(CloudVectorStore(third.api, "p", "/kept").pointCount(), 300);
}

TEST(CloudVectorDb, AnUnreachableDatabaseIsA503AndTheServerStartsWithoutIt) {
    CloudServer server;
    auto ada = CloudAccount::registered(server, "ada@example.com");
    CloudVectorStore store(ada->api, "app", "/app");
    const auto points = corpus(10);
    store.upsertPoints(points);
    const std::string base = "/users/me/indexes/" + store.ensureIndex();
    const json search = {{"vector", points[1].vector}, {"query", "token"}, {"limit", 5}};

    server.killVectorDb();
    const json point = {
        {"id", pointUuid(50)}, {"vector", points[1].vector}, {"payload", {{"content", "c"}, {"filePath", "n.ts"}}}};
    const std::vector<std::tuple<std::string, std::string, json>> pointRoutes = {
        {"POST", base + "/search", search},
        {"POST", base + "/vectors", {{"points", {point}}}},
        {"DELETE", base + "/vectors/by-filter", {{"filePath", "n.ts"}}},
        {"POST", base + "/clear", nullptr}};
    for (const auto& [method, path, body] : pointRoutes) {
        const auto r = server.call(method, path, body, ada->accessToken());
        EXPECT_EQ(r.status, 503) << method << " " << path << ": " << r.body;
        EXPECT_TRUE(r.header("Retry-After")) << method << " " << path;
        EXPECT_NE(r.body.find("vector database"), std::string::npos) << r.body;
    }
    // The records are the server's own: they answer, and the index is still there.
    EXPECT_EQ(server.call("GET", "/users/me/indexes", nullptr, ada->accessToken()).status, 200);
    EXPECT_EQ(server.call("GET", base, nullptr, ada->accessToken()).status, 200);

    // A server started while the database is down serves, and its indexes work once it is up.
    server.crash();
    server.start();
    CloudAccount again(server);
    again.auth->login("ada@example.com", "correct horse battery");
    EXPECT_EQ(server.call("POST", base + "/search", search, again.accessToken()).status, 503);
    server.startVectorDb();
    const auto found = server.call("POST", base + "/search", search, again.accessToken());
    ASSERT_EQ(found.status, 200) << found.body;
    EXPECT_EQ(json::parse(found.body).size(), 5u);
}

TEST(CloudVectorDb, TheApiKeyReachesTheDatabaseAsItsHeaderAndNeverTheCommandLine) {
    // A stand-in database that notes the key of every request and answers as an empty Qdrant.
    httplib::Server db;
    std::mutex mutex;
    std::vector<std::string> keys;
    db.set_pre_routing_handler([&](const httplib::Request& req, httplib::Response& res) {
        {
            std::lock_guard lock(mutex);
            keys.push_back(req.get_header_value("api-key"));
        }
        res.set_content(req.path.ends_with("/count") ? R"({"result":{"count":0}})" : R"({"result":{"points":[]}})",
                        "application/json");
        return httplib::Server::HandlerResponse::Handled;
    });
    const int port = db.bind_to_any_port("127.0.0.1");
    std::thread serving([&] { db.listen_after_bind(); });
    const std::string url = "http://127.0.0.1:" + std::to_string(port);
    TempDir keyDir;
    keyDir.write("qdrant.key", "  key-from-file \n");

    struct Case {
        std::vector<std::string> args, env;
        std::string key;
    } cases[] = {
        {{"--qdrant", url}, {"VELQUARION_QDRANT_API_KEY=key-from-environment"}, "key-from-environment"},
        {{"--qdrant", url, "--qdrant-key-file", (keyDir.path() / "qdrant.key").string()}, {}, "key-from-file"}};
    for (const auto& c : cases) {
        {
            std::lock_guard lock(mutex);
            keys.clear();
        }
        CloudServer server(c.args, c.env);
        auto ada = CloudAccount::registered(server, "ada@example.com");
        CloudVectorStore store(ada->api, "app", "/app");
        store.upsertPoints(corpus(1));
        EXPECT_TRUE(store.hybridSearch(queryVector(1), "session", 5, 0).empty());
        std::lock_guard lock(mutex);
        ASSERT_FALSE(keys.empty()) << c.key;
        for (const auto& k : keys) EXPECT_EQ(k, c.key);
        EXPECT_EQ(readFile("/proc/" + std::to_string(server.pid()) + "/cmdline").find(c.key), std::string::npos);
    }
    db.stop();
    serving.join();
}
