// velquarion-vectordb's nearest-neighbour graph: the collection's hnsw_config, exact answers
// below the full-scan threshold, and a graph that never brings deleted points back, also after
// the process is killed and started again.

#include "VectorDbFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <random>
#include <set>
#include <thread>

using nlohmann::json;
using vqtest::VectorDb;

namespace {

constexpr int kDim = 16;

// 10 KB of 16-dimension vectors: 160 points. Below that every search is an exact scan.
const json kSmallGraph = {{"m", 8}, {"ef_construct", 32}, {"full_scan_threshold", 10}};
constexpr int kExactBelow = 160;

void createCollection(const VectorDb& db, const std::string& name, const json& hnsw) {
    json body = {{"vectors", {{"size", kDim}, {"distance", "Cosine"}}}};
    if (!hnsw.is_null()) body["hnsw_config"] = hnsw;
    auto r = db.call("PUT", "/collections/" + name, body.dump());
    ASSERT_EQ(r.status, 200) << r.body;
}

// Points in a few tight clusters, as embeddings of code are.
std::vector<std::vector<float>> makeVectors(int n, unsigned seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<float> g;
    std::vector<std::vector<float>> centres(8, std::vector<float>(kDim));
    for (auto& c : centres) {
        for (auto& x : c) x = g(rng);
    }
    std::vector<std::vector<float>> out(n, std::vector<float>(kDim));
    for (auto& v : out) {
        const auto& c = centres[rng() % centres.size()];
        for (int d = 0; d < kDim; ++d) v[d] = c[d] + 0.5f * g(rng);
    }
    return out;
}

void upsertRange(const VectorDb& db, const std::string& name, const std::vector<std::vector<float>>& vecs, int from,
                 int to) {
    for (int start = from; start < to; start += 500) {
        json points = json::array();
        for (int i = start; i < std::min(to, start + 500); ++i) {
            points.push_back({{"id", i}, {"vector", vecs[i]}, {"payload", {{"n", i}, {"odd", i % 2 == 1}}}});
        }
        auto r = db.call("PUT", "/collections/" + name + "/points?wait=true", json{{"points", points}}.dump());
        ASSERT_EQ(r.status, 200) << r.body;
    }
}

json info(const VectorDb& db, const std::string& name) {
    return db.callJson("GET", "/collections/" + name, json())["result"];
}

// The graph is linked after writes are answered; wait until it has caught up.
void waitForGraph(const VectorDb& db, const std::string& name) {
    for (int i = 0; i < 3000; ++i) {
        auto r = info(db, name);
        if (r["indexed_vectors_count"] == r["points_count"]) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    FAIL() << "the graph never caught up: " << info(db, name).dump();
}

std::vector<float> unit(std::vector<float> v) {
    double s = 0;
    for (float x : v) s += double(x) * x;
    for (auto& x : v) x = float(x / std::sqrt(s));
    return v;
}

// Ids of the k nearest live points, best first, by an exact scan done here.
std::vector<std::pair<int, float>> exactNearest(const std::vector<std::vector<float>>& vecs, const std::set<int>& live,
                                                const std::vector<float>& query, size_t k) {
    const auto q = unit(query);
    std::vector<std::pair<int, float>> all;
    for (int i : live) {
        const auto v = unit(vecs[i]);
        float s = 0;
        for (int d = 0; d < kDim; ++d) s += q[d] * v[d];
        all.push_back({i, s});
    }
    std::sort(all.begin(), all.end(),
              [](auto& a, auto& b) { return a.second > b.second || (a.second == b.second && a.first < b.first); });
    all.resize(std::min(k, all.size()));
    return all;
}

std::vector<int> queryIds(const VectorDb& db, const std::string& name, const json& body) {
    auto r = db.callJson("POST", "/collections/" + name + "/points/query", body);
    std::vector<int> out;
    for (const auto& p : r["result"]["points"]) out.push_back(p["id"].get<int>());
    return out;
}

}  // namespace

TEST(VectorDbGraph, ConfigIsKeptAndRefusedWhenOutOfRange) {
    VectorDb db;
    createCollection(db, "tuned",
                     json{{"m", 8}, {"ef_construct", 32}, {"full_scan_threshold", 10}, {"max_indexing_threads", 2}});
    createCollection(db, "plain", json());
    auto tuned = info(db, "tuned")["config"]["hnsw_config"];
    EXPECT_EQ(tuned["m"], 8);
    EXPECT_EQ(tuned["ef_construct"], 32);
    EXPECT_EQ(tuned["full_scan_threshold"], 10);
    EXPECT_EQ(tuned["max_indexing_threads"], 2);
    auto plain = info(db, "plain")["config"]["hnsw_config"];
    EXPECT_EQ(plain["m"], 16);
    EXPECT_EQ(plain["ef_construct"], 100);
    EXPECT_EQ(plain["full_scan_threshold"], 10000);
    // The settings are stored with the collection.
    db.restart();
    EXPECT_EQ(info(db, "tuned")["config"]["hnsw_config"], tuned);

    struct Case {
        json hnsw;
        int status;
        std::string error;
    };
    const std::vector<Case> refused = {
        {{{"ef_construct", 2}},
         422,
         "Validation error in JSON body: [hnsw_config.ef_construct: value 2 invalid, must be 4 or larger]"},
        {{{"full_scan_threshold", 5}},
         422,
         "Validation error in JSON body: [hnsw_config.full_scan_threshold: value 5 invalid, must be 10 or larger]"},
        {{{"m", -1}}, 400, "Format error in JSON body: invalid type: expected usize for `m`"},
        {"fast", 400, "Format error in JSON body: invalid type: expected struct HnswConfigDiff for `hnsw_config`"},
    };
    for (const auto& c : refused) {
        auto r = db.call("PUT", "/collections/refused",
                         json{{"vectors", {{"size", kDim}, {"distance", "Cosine"}}}, {"hnsw_config", c.hnsw}}.dump());
        EXPECT_EQ(r.status, c.status) << c.hnsw.dump();
        EXPECT_EQ(json::parse(r.body)["status"]["error"], c.error) << c.hnsw.dump();
        EXPECT_EQ(db.call("GET", "/collections/refused/exists").body.find("true"), std::string::npos);
    }
}

TEST(VectorDbGraph, BelowTheThresholdResultsAreExactAndAboveItTheGraphFindsThePoints) {
    VectorDb db;
    // Eight neighbours a point over clusters this tight can leave a point no other links to, which
    // no search finds however wide; sixteen, the usual setting, leaves none here.
    createCollection(db, "g", {{"m", 16}, {"ef_construct", 64}, {"full_scan_threshold", 10}});
    const int n = 3000;
    const auto vecs = makeVectors(n, 5);
    std::set<int> live;
    upsertRange(db, "g", vecs, 0, kExactBelow - 10);
    for (int i = 0; i < kExactBelow - 10; ++i) live.insert(i);
    EXPECT_EQ(info(db, "g")["indexed_vectors_count"], 0);

    const auto queries = makeVectors(10, 99);
    for (size_t q = 0; q < queries.size(); ++q) {
        const auto want = exactNearest(vecs, live, queries[q], 20);
        auto r = db.callJson("POST", "/collections/g/points/query", json{{"query", queries[q]}, {"limit", 20}});
        ASSERT_EQ(r["result"]["points"].size(), want.size());
        for (size_t k = 0; k < want.size(); ++k) {
            EXPECT_EQ(r["result"]["points"][k]["id"], want[k].first) << "query " << q << " rank " << k;
            EXPECT_NEAR(r["result"]["points"][k]["score"].get<float>(), want[k].second, 1e-5);
        }
    }

    upsertRange(db, "g", vecs, kExactBelow - 10, n);
    for (int i = kExactBelow - 10; i < n; ++i) live.insert(i);
    waitForGraph(db, "g");
    EXPECT_EQ(info(db, "g")["indexed_vectors_count"], n);
    for (int i = 0; i < n; i += 97) {
        // A stored vector's nearest point is itself, through the graph as through a scan (with a
        // search wide enough that the graph, approximate by nature, cannot miss it).
        EXPECT_EQ(queryIds(db, "g", json{{"query", vecs[i]}, {"limit", 1}, {"params", {{"hnsw_ef", 1000}}}}),
                  std::vector<int>{i})
            << "point " << i;
        // A filter that keeps few points is answered by an exact scan of those points.
        const std::vector<int> few = {i, (i + 1) % n, (i + 2) % n};
        auto picked = queryIds(
            db, "g",
            json{{"query", queries[i % queries.size()]}, {"filter", {{"must", {{{"has_id", few}}}}}}, {"limit", 3}});
        std::sort(picked.begin(), picked.end());
        auto sortedFew = few;
        std::sort(sortedFew.begin(), sortedFew.end());
        EXPECT_EQ(picked, sortedFew);
    }
    // "exact" in the search params always scans.
    for (size_t q = 0; q < queries.size(); ++q) {
        const auto want = exactNearest(vecs, live, queries[q], 10);
        auto got = queryIds(db, "g", json{{"query", queries[q]}, {"limit", 10}, {"params", {{"exact", true}}}});
        ASSERT_EQ(got.size(), want.size());
        for (size_t k = 0; k < want.size(); ++k) EXPECT_EQ(got[k], want[k].first) << "query " << q << " rank " << k;
    }
    // Hybrid queries (prefetches fused by rank) run over the graph too.
    auto fused = db.callJson("POST", "/collections/g/points/query",
                             json{{"prefetch",
                                   {{{"query", vecs[7]}, {"limit", 5}},
                                    {{"query", vecs[7]},
                                     {"filter", {{"must", {{{"key", "odd"}, {"match", {{"value", true}}}}}}}},
                                     {"limit", 5}}}},
                                  {"query", {{"fusion", "rrf"}}},
                                  {"limit", 3}});
    ASSERT_EQ(fused["result"]["points"].size(), 3u) << fused.dump();
    EXPECT_EQ(fused["result"]["points"][0]["id"], 7);
}

TEST(VectorDbGraph, DeletedPointsNeverComeBackAlsoAfterAKill) {
    VectorDb db;
    createCollection(db, "d", kSmallGraph);
    const int n = 2000;
    const auto vecs = makeVectors(n, 8);
    upsertRange(db, "d", vecs, 0, n);
    waitForGraph(db, "d");

    // Every third point by id, and the odd ones of the first hundred by filter.
    json gone = json::array();
    std::set<int> deleted;
    for (int i = 0; i < n; i += 3) {
        gone.push_back(i);
        deleted.insert(i);
    }
    ASSERT_EQ(db.call("POST", "/collections/d/points/delete?wait=true", json{{"points", gone}}.dump()).status, 200);
    ASSERT_EQ(
        db.call("POST", "/collections/d/points/delete?wait=true",
                json{{"filter",
                      {{"must",
                        {{{"key", "odd"}, {"match", {{"value", true}}}}, {{"key", "n"}, {"range", {{"lt", 100}}}}}}}}}
                    .dump())
            .status,
        200);
    for (int i = 1; i < 100; i += 2) deleted.insert(i);
    // Some deleted slots are taken again by new points, which the graph must link afresh.
    const auto fresh = makeVectors(50, 21);
    json again = json::array();
    for (int i = 0; i < 50; ++i) again.push_back({{"id", 100000 + i}, {"vector", fresh[i]}});
    ASSERT_EQ(db.call("PUT", "/collections/d/points?wait=true", json{{"points", again}}.dump()).status, 200);

    auto check = [&](const std::string& when) {
        waitForGraph(db, "d");
        EXPECT_EQ(info(db, "d")["points_count"], n - int(deleted.size()) + 50) << when;
        for (int i : deleted) {
            if (i % 7 != 0) continue;
            for (int id : queryIds(db, "d", json{{"query", vecs[i]}, {"limit", 10}, {"params", {{"hnsw_ef", 1000}}}})) {
                EXPECT_EQ(deleted.count(id), 0u) << when << ": deleted point " << id << " came back";
            }
        }
        for (int i = 0; i < 50; i += 7) {
            EXPECT_EQ(queryIds(db, "d", json{{"query", fresh[i]}, {"limit", 1}, {"params", {{"hnsw_ef", 1000}}}}),
                      std::vector<int>{100000 + i})
                << when;
        }
        auto got = db.callJson("POST", "/collections/d/points", json{{"ids", {0, 3, 1, 2}}});
        ASSERT_EQ(got["result"].size(), 1u) << when;
        EXPECT_EQ(got["result"][0]["id"], 2) << when;
    };
    check("before the kill");
    db.restart();  // SIGKILL, then a new process on the same data
    check("after the kill");
}

TEST(VectorDbGraph, AnUpdateChangesTheGraphSettingsChecksThemAndKeepsThem) {
    VectorDb db;
    // No graph at first: every search scans.
    createCollection(db, "u", json{{"m", 0}, {"full_scan_threshold", 10}, {"max_indexing_threads", 2}});
    const int n = 1200;
    const auto vecs = makeVectors(n, 17);
    upsertRange(db, "u", vecs, 0, n);
    EXPECT_EQ(info(db, "u")["indexed_vectors_count"], 0);

    struct Refused {
        json body;
        int status;
        std::string error;
    };
    const std::vector<Refused> refused = {
        {{{"hnsw_config", {{"ef_construct", 2}}}},
         422,
         "Validation error in JSON body: [hnsw_config.ef_construct: value 2 invalid, must be 4 or larger]"},
        {{{"hnsw_config", {{"m", 129}}}},
         422,
         "Validation error in JSON body: [hnsw_config.m: value 129 invalid, must be 128 or smaller]"},
        {{{"hnsw_config", {{"m", -1}}}}, 400, "Format error in JSON body: invalid type: expected usize for `m`"},
        {{{"hnsw_config", "fast"}},
         400,
         "Format error in JSON body: invalid type: expected struct HnswConfigDiff for `hnsw_config`"},
    };
    const json before = info(db, "u")["config"]["hnsw_config"];
    for (const auto& c : refused) {
        auto r = db.call("PATCH", "/collections/u", c.body.dump());
        EXPECT_EQ(r.status, c.status) << c.body.dump();
        EXPECT_EQ(json::parse(r.body)["status"]["error"], c.error) << c.body.dump();
    }
    EXPECT_EQ(info(db, "u")["config"]["hnsw_config"], before);  // a refused update changes nothing

    // Parts this server has nothing to do with are taken and change nothing; a missing collection is 404.
    EXPECT_EQ(db.call("PATCH", "/collections/u", R"({"optimizers_config":{"indexing_threshold":100}})").status, 200);
    EXPECT_EQ(info(db, "u")["config"]["hnsw_config"], before);
    EXPECT_EQ(db.call("PATCH", "/collections/missing", R"({"hnsw_config":{"m":8}})").status, 404);

    // Fields left out keep the collection's values, not the defaults; the graph is then built.
    auto r = db.call("PATCH", "/collections/u", R"({"hnsw_config":{"m":8,"ef_construct":40}})");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(json::parse(r.body)["result"], true);
    const json after = info(db, "u")["config"]["hnsw_config"];
    EXPECT_EQ(after["m"], 8);
    EXPECT_EQ(after["ef_construct"], 40);
    EXPECT_EQ(after["full_scan_threshold"], 10);
    EXPECT_EQ(after["max_indexing_threads"], 2);
    waitForGraph(db, "u");
    EXPECT_EQ(info(db, "u")["indexed_vectors_count"], n);
    std::set<int> live;
    for (int i = 0; i < n; ++i) live.insert(i);
    for (int i = 0; i < n; i += 101) {
        EXPECT_EQ(queryIds(db, "u", json{{"query", vecs[i]}, {"limit", 1}, {"params", {{"hnsw_ef", 1000}}}}),
                  std::vector<int>{i})
            << "point " << i;
    }

    // Kept across a restart; then a new m starts the graph over, and m 0 drops it.
    db.restart();
    EXPECT_EQ(info(db, "u")["config"]["hnsw_config"], after);
    waitForGraph(db, "u");
    ASSERT_EQ(db.call("PATCH", "/collections/u", R"({"hnsw_config":{"m":12}})").status, 200);
    waitForGraph(db, "u");
    EXPECT_EQ(info(db, "u")["config"]["hnsw_config"]["m"], 12);
    EXPECT_EQ(info(db, "u")["config"]["hnsw_config"]["ef_construct"], 40);
    ASSERT_EQ(db.call("PATCH", "/collections/u", R"({"hnsw_config":{"m":0}})").status, 200);
    EXPECT_EQ(info(db, "u")["indexed_vectors_count"], 0);
    const auto q = makeVectors(1, 3)[0];
    const auto want = exactNearest(vecs, live, q, 10);
    const auto got = queryIds(db, "u", json{{"query", q}, {"limit", 10}});
    ASSERT_EQ(got.size(), want.size());
    for (size_t k = 0; k < want.size(); ++k) EXPECT_EQ(got[k], want[k].first) << "rank " << k;
}
