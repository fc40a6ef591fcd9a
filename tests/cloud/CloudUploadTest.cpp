// Uploads to a cloud index through a real velquarion-cloud in front of a real velquarion-vectordb:
// what the cloud takes it stores, an upload larger than the database takes in one request
// included; a body is taken or refused as a strict JSON reader would, a refused one changing
// nothing; and what is stored reads back as it was sent.

#include <charconv>
#include <future>

#include "CloudFixture.h"
#include "VectorIndex.h"
#include "support/HoldingRelay.h"

using namespace vq;
using namespace vqtest;
using nlohmann::json;

namespace {

vq::HttpResponse postText(const CloudServer& server, const std::string& path, const std::string& body,
                          const std::string& token) {
    vq::HttpRequest r;
    r.method = "POST";
    r.url = server.base() + path;
    r.body = body;
    r.timeout = std::chrono::seconds(300);
    r.headers = {{"Content-Type", "application/json"}, {"Authorization", "Bearer " + token}};
    return vq::HttpClient().send(r);
}

// A new index of the account; answers its path.
std::string newIndex(const CloudServer& server, const std::string& token, const std::string& folder) {
    const auto r = server.call("POST", "/users/me/indexes", {{"name", "app"}, {"projectPath", folder}}, token);
    EXPECT_EQ(r.status, 201) << r.body;
    return "/users/me/indexes/" + json::parse(r.body).value("id", std::string());
}

std::int64_t storedCount(const CloudServer& server, const std::string& index, const std::string& token) {
    const auto r = server.call("GET", index, nullptr, token);
    return r.status == 200 ? json::parse(r.body).value("vectorCount", std::int64_t{-1}) : -1;
}

const std::string kNoDirection = "A vector must not be all zeros";

std::string uploadPoint(int i, const std::string& vector = "[1,0,0,0]") {
    return R"({"id":"p)" + std::to_string(i) + R"(","vector":)" + vector +
           R"(,"payload":{"content":"c","filePath":"f.ts"}})";
}

// The base-3 digits of i, one per component (no two points point the same way), with digits
// enough that the vectors alone come to 16 MB as the database is sent them.
std::string largeUploadComponent(int i, int d) {
    for (int k = 0; k < d; ++k) i /= 3;
    char text[32];
    const float value = float(i % 3) + 0.5f + float(d + 1) / 7000.0f;
    return std::string(text, std::to_chars(text, text + sizeof text, value).ptr);
}

}  // namespace

TEST(CloudUpload, AnUploadLargerThanOneDatabaseRequestIsStoredWhole) {
    CloudServer server;
    auto ada = CloudAccount::registered(server, "ada@example.com");
    const std::string token = ada->accessToken();
    const std::string index = newIndex(server, token, "/big");
    // 100000 points of 16 numbers come to about 37 MB: inside the cloud's limit, and past the 32 MB
    // a vector database takes in one request also in the form the database is sent.
    constexpr int kPoints = 100000;
    std::string body = R"({"points":[)";
    for (int i = 0; i < kPoints; ++i) {
        if (i) body += ',';
        body += R"({"id":"00000000-0000-4000-8000-)" + std::string(12 - std::to_string(i).size(), '0') +
                std::to_string(i) + R"(","vector":[)";
        for (int d = 0; d < 16; ++d) body += (d ? "," : "") + largeUploadComponent(i, d);
        body += R"(],"payload":{"content":"func handler)" + std::to_string(i) +
                R"((ctx Context) error { return nil }","filePath":"pkg/h)" + std::to_string(i % 500) +
                R"(.go","symbolName":"handler)" + std::to_string(i) + R"(","startLine":)" + std::to_string(i % 300) +
                R"(,"language":"go"}})";
    }
    body += "]}";
    ASSERT_GT(body.size(), 35u * 1024 * 1024);

    const auto stored = postText(server, index + "/vectors", body, token);
    ASSERT_EQ(stored.status, 200) << stored.body.substr(0, 300);
    EXPECT_EQ(json::parse(stored.body)["vectorCount"], kPoints);
    EXPECT_EQ(storedCount(server, index, token), kPoints);
    // The last point is there, with its payload.
    json vector = json::array();
    for (int d = 0; d < 16; ++d) vector.push_back(json::parse(largeUploadComponent(kPoints - 1, d)));
    const auto found =
        server.call("POST", index + "/search", {{"vector", vector}, {"query", "handler99999"}, {"limit", 1}}, token);
    ASSERT_EQ(found.status, 200) << found.body;
    const json hit = json::parse(found.body).at(0);
    EXPECT_EQ(hit["symbolName"], "handler99999");
    EXPECT_EQ(hit["filePath"], "pkg/h499.go");
}

TEST(CloudUpload, AnUploadRefusedForItsLastPointStoresNothingOfItsFirstRequests) {
    CloudServer server;
    auto ada = CloudAccount::registered(server, "ada@example.com");
    const std::string token = ada->accessToken();
    const std::string index = newIndex(server, token, "/partly");
    // 1400 points of 768 numbers, each written with its float's nine or ten digits: about 12 MB,
    // more than the database is sent in one request. The last point's vector is all zeros.
    constexpr int kPoints = 1400, kDim = 768;
    auto vectorOf = [](int i) {
        std::string v = "[";
        char text[32];
        for (int d = 0; d < kDim; ++d) {
            const float x = i == kPoints - 1 ? 0.0f : float((i * 7919 + d * 104729) % 1000003) / 1000003.0f + 0.001f;
            if (d) v += ',';
            v.append(text, std::to_chars(text, text + sizeof text, x).ptr);
        }
        return v + "]";
    };
    ASSERT_EQ(postText(server, index + "/vectors", "{\"points\":[" + uploadPoint(-1, vectorOf(0)) + "]}", token).status,
              200);
    std::string body = "{\"points\":[";
    for (int i = 0; i < kPoints; ++i) body += (i ? "," : "") + uploadPoint(i, vectorOf(i));
    body += "]}";
    ASSERT_GT(body.size(), 10u * 1024 * 1024);

    const auto refused = postText(server, index + "/vectors", body, token);
    EXPECT_EQ(refused.status, 400) << refused.body.substr(0, 300);
    EXPECT_NE(refused.body.find(kNoDirection), std::string::npos) << refused.body.substr(0, 300);
    // Nothing of it is stored: not in the record, not in the database, not found by a search.
    EXPECT_EQ(storedCount(server, index, token), 1);
    const auto info = json::parse(server.call("GET", index, nullptr, token).body);
    vq::HttpRequest count;
    count.method = "POST";
    count.url = server.vectorDbURL() + "/collections/" + info.value("collectionName", "") + "/points/count";
    count.body = R"({"exact":true})";
    count.headers = {{"Content-Type", "application/json"}};
    const auto counted = vq::HttpClient().send(count);
    ASSERT_EQ(counted.status, 200) << counted.body;
    EXPECT_EQ(json::parse(counted.body)["result"]["count"], 1);
    const auto found =
        server.call("POST", index + "/search", {{"vector", json::parse(vectorOf(5))}, {"limit", 10}}, token);
    ASSERT_EQ(found.status, 200) << found.body;
    std::vector<std::string> ids;
    for (const auto& hit : json::parse(found.body)) ids.push_back(hit.value("id", ""));
    EXPECT_EQ(ids, std::vector<std::string>{"p-1"});
}

TEST(CloudUpload, ABodyIsRefusedAsAStrictReaderWouldAndARefusedOneChangesNothing) {
    CloudServer server;
    auto ada = CloudAccount::registered(server, "ada@example.com");
    const std::string token = ada->accessToken();
    const std::string index = newIndex(server, token, "/refused");
    ASSERT_EQ(postText(server, index + "/vectors", "{\"points\":[" + uploadPoint(0) + "]}", token).status, 200);

    const std::string notJson = "The body must be a JSON object";
    const std::string good = uploadPoint(1);
    std::string deep = "{\"points\":[" + good + "],\"extra\":";
    for (int i = 0; i < 200; ++i) deep += "[";
    for (int i = 0; i < 200; ++i) deep += "]";
    deep += "}";
    const struct Case {
        std::string body, message;  // an empty message: any refusal
    } cases[] = {
        {"[]", notJson},
        {"", notJson},
        {"{\"points\":[" + good, notJson},
        {"{\"points\":[" + good + "]} x", notJson},
        {"{\"points\":[" + good + "]}{}", notJson},
        {"{\"points\":[" + good + "],}", notJson},
        {"{\"points\":[" + good + "],\"n\":01}", notJson},
        {"{\"points\":[" + good + "],\"n\":1.}", notJson},
        {"{\"points\":[" + good + "],\"n\":tru}", notJson},
        {"{\"points\":[" + good + "],\"n\":\"\\ud800\"}", notJson},
        {"{\"points\":[" + good + "],\"n\":\"\\x\"}", notJson},
        // Numbers in a vector are judged as strictly as anywhere else.
        {"{\"points\":[" + uploadPoint(2, "[1,01,0,0]") + "]}", notJson},
        {"{\"points\":[" + uploadPoint(2, "[1,1.,0,0]") + "]}", notJson},
        {"{\"points\":[" + uploadPoint(2, "[1,.5,0,0]") + "]}", notJson},
        {"{\"points\":[" + uploadPoint(2, "[1,+1,0,0]") + "]}", notJson},
        {"{\"points\":[" + uploadPoint(2, "[1,-,0,0]") + "]}", notJson},
        {"{\"points\":[" + uploadPoint(2, "[1,1e,0,0]") + "]}", notJson},
        {"{\"points\":[" + uploadPoint(2, "[1,NaN,0,0]") + "]}", notJson},
        {"{\"points\":[" + uploadPoint(2, "[1,0x1,0,0]") + "]}", notJson},
        {"{\"points\":[" + uploadPoint(2, "[1,2 3,0,0]") + "]}", notJson},
        // The body is judged before its points.
        {"{\"points\":[1],\"n\":nul}", notJson},
        {deep, ""},
        {"{}", "points must be an array"},
        {"{\"points\":{}}", "points must be an array"},
        {"{\"points\":[" + good + ",1]}", "Each point needs id, vector and payload"},
        {R"({"points":[{"id":1,"vector":[1],"payload":{"content":"c","filePath":"f"}}]})",
         "Each point needs id, vector and payload"},
        {R"({"points":[{"id":"a","vector":[1],"payload":[]}]})", "Each point needs id, vector and payload"},
        {R"({"points":[{"id":"a","vector":[1],"payload":{"content":"c"}}]})",
         "Each payload needs content and filePath"},
        {R"({"points":[{"id":"a","vector":[1],"payload":{"content":1,"filePath":"f"}}]})",
         "Each payload needs content and filePath"},
        {"{\"points\":[" + uploadPoint(2, "[1,\"2\",0,0]") + "]}", "Vectors hold numbers only"},
        {"{\"points\":[" + uploadPoint(2, "[1,1e39,0,0]") + "]}", "not finite as a 32-bit float"},
        {"{\"points\":[" + uploadPoint(2, "[1,-1e400,0,0]") + "]}", "not finite as a 32-bit float"},
        {"{\"points\":[" + uploadPoint(2, "[]") + "]}", "A vector must hold 1 to 8192 numbers"},
        // A vector with no direction, which cosine distance cannot compare: zeros in any form, and
        // numbers that come to zero, or to a length below the smallest normal float, as floats.
        {"{\"points\":[" + uploadPoint(2, "[0,0,0,0]") + "]}", kNoDirection},
        {"{\"points\":[" + uploadPoint(2, "[0.0,-0,0e5,-0.000]") + "]}", kNoDirection},
        {"{\"points\":[" + uploadPoint(2, "[1e-50,0,-1e-46,0]") + "]}", kNoDirection},
        {"{\"points\":[" + uploadPoint(2, "[1e-39,0,0,-1e-39]") + "]}", kNoDirection},
        {"{\"points\":[" + good + "," + uploadPoint(2, "[1,0,0]") + "]}",
         "All vectors of an index must have the same length"},
        // A later point that is wrong refuses the earlier good ones too.
        {"{\"points\":[" + good + "," + uploadPoint(3) + ",{\"id\":\"x\"}]}",
         "Each point needs id, vector and payload"},
    };
    for (const auto& c : cases) {
        const auto r = postText(server, index + "/vectors", c.body, token);
        EXPECT_EQ(r.status, 400) << c.body.substr(0, 120) << ": " << r.body;
        EXPECT_NE(r.body.find(c.message), std::string::npos) << c.body.substr(0, 120) << ": " << r.body;
    }
    EXPECT_EQ(storedCount(server, index, token), 1);
    // A search with no direction is the client's fault too.
    for (const json& search : {json{{"vector", {0, 0, 0, 0}}}, json{{"vector", {0, 0, 0, 0}}, {"query", "c"}}}) {
        const auto r = server.call("POST", index + "/search", search, token);
        EXPECT_EQ(r.status, 400) << r.body;
        EXPECT_NE(r.body.find("A query vector must not be all zeros"), std::string::npos) << r.body;
    }
}

TEST(CloudUpload, WhatIsStoredReadsBackAsItWasSent) {
    CloudServer server;
    auto ada = CloudAccount::registered(server, "ada@example.com");
    const std::string token = ada->accessToken();
    const struct Case {
        std::string body;
        json expected;  // members the hit must have
        std::vector<std::string> absent;
    } cases[] = {
        // Escapes of every kind, a character outside the basic plane as a surrogate pair.
        {R"({"points":[{"id":"esc","vector":[1,0,0,0],"payload":{"content":"a\n\"b\" caf\u00e9 \/ \ud83d\ude00\\","filePath":"d\u00edr/f.ts"}}]})",
         {{"id", "esc"}, {"content", "a\n\"b\" caf\u00e9 / \U0001F600\\"}, {"filePath", "d\u00edr/f.ts"}},
         {}},
        // The last of a repeated member counts, as in any JSON object; a member's name may be escaped.
        {R"({"points":[1],"po\u0069nts":[{"id":"one","id":"two","vector":[0,0,0,1],"vector":[1,0,0,0],"payload":{"content":"c","filePath":"f","filePath":"g"}}]})",
         {{"id", "two"}, {"filePath", "g"}},
         {}},
        // Numbers in any form JSON allows, with blanks between them, are the same numbers.
        {"{\"points\":[{\"id\":\"forms\",\"vector\":[ 1E0 ,\n 0.0e+1, -0 ,0.000],\"payload\":{\"content\":\"c\","
         "\"filePath\":\"f\"}}]}",
         {{"id", "forms"}, {"score", 1.0}},
         {}},
        // Members of the wrong kind are left out; -0 is the integer 0; members the store does not
        // keep, of any shape, are passed over; a document chunk's content comes back as content.
        {R"({"extra":{"a":[1,{"b":null}],"c":true},"points":[{"id":"kinds","vector":[1,0,0,0],"payload":{"content":"text of a page","filePath":"doc.pdf","contentType":"document","startLine":-0,"endLine":1.5,"symbolName":7,"chunkIndex":18446744073709551616,"pageNumber":3,"other":{"x":[[]]}},"more":[null]}]})",
         {{"id", "kinds"},
          {"content", "text of a page"},
          {"contentType", "document"},
          {"startLine", 0},
          {"pageNumber", 3}},
         {"endLine", "symbolName", "chunkIndex"}},
        // Numbers below the smallest normal float still give a direction when the vector's length
        // is not below it.
        {R"({"points":[{"id":"tiny","vector":[1e-38,1e-38,0,0],"payload":{"content":"c","filePath":"f"}}]})",
         {{"id", "tiny"}},
         {}},
        {R"({"points":[{"id":"least","vector":[1.1756e-38,0,0,0],"payload":{"content":"c","filePath":"f"}}]})",
         {{"id", "least"}, {"score", 1.0}},
         {}},
    };
    int n = 0;
    for (const auto& c : cases) {
        const std::string index = newIndex(server, token, "/readback/" + std::to_string(n++));
        const auto r = postText(server, index + "/vectors", c.body, token);
        ASSERT_EQ(r.status, 200) << c.body << ": " << r.body;
        const auto found = server.call("POST", index + "/search", {{"vector", {1, 0, 0, 0}}, {"limit", 5}}, token);
        ASSERT_EQ(found.status, 200) << found.body;
        const json hits = json::parse(found.body);
        ASSERT_EQ(hits.size(), 1u) << c.body << ": " << found.body;
        for (const auto& [key, value] : c.expected.items())
            EXPECT_EQ(hits[0].value(key, json()), value) << key << " of " << c.body;
        for (const auto& key : c.absent) EXPECT_FALSE(hits[0].contains(key)) << key << " of " << c.body;
    }
}

TEST(CloudUpload, AnUploadRecordsTheCountOurDatabaseAnswersWithAndAsksQdrantForIt) {
    // Our database: the count comes with the write's answer, and the cloud asks for none.
    TempDir data;
    int dbPort = 0;
    const auto db = startVectorDatabase(dbPort, data.path());
    HoldingRelay relay(dbPort);
    CloudServer server({"--qdrant", relay.url()});
    auto ada = CloudAccount::registered(server, "ada@example.com");
    const std::string token = ada->accessToken();
    const std::string index = newIndex(server, token, "/counted");
    const auto upload = [&](std::vector<int> ids) {
        std::string body = "{\"points\":[";
        for (int id : ids)
            body += (body.back() == '[' ? "" : ",") + uploadPoint(id, "[1,0,0," + std::to_string(id) + "]");
        return std::async(std::launch::async,
                          [&, body = body + "]}"] { return postText(server, index + "/vectors", body, token); });
    };
    ASSERT_EQ(upload({1, 2}).get().status, 200);  // the first makes the collection
    relay.hold([](const std::string&, const std::string& target) {
        return target.find("/points/count") != std::string::npos;
    });
    auto answer = upload({2, 3, 4});
    const bool asked = relay.waitUntilHeld(std::chrono::seconds(3));
    relay.release();
    EXPECT_FALSE(asked) << "the cloud asked the database for the count after the upload";
    const auto stored = answer.get();
    ASSERT_EQ(stored.status, 200) << stored.body;
    EXPECT_EQ(json::parse(stored.body)["vectorCount"], 4);
    EXPECT_EQ(storedCount(server, index, token), 4);

    // Qdrant answers a write without it: the count is then asked of the database.
    struct Case {
        const char* reply;
        std::optional<std::int64_t> count;
    };
    for (const Case& c : std::vector<Case>{
             {R"({"result":{"operation_id":7,"status":"completed","points_count":41},"status":"ok"})", 41},
             {R"({"result":{"operation_id":7,"status":"completed"},"status":"ok","time":0.002})", std::nullopt},
             {R"({"result":{"points_count":"41"}})", std::nullopt},
             {R"({"result":{"points_count":-1}})", std::nullopt},
             {R"({"result":{"points_count":4.5}})", std::nullopt},
             {R"({"result":[41]})", std::nullopt},
             {"not json", std::nullopt},
         })
        EXPECT_EQ(vqcloud::countInWriteAnswer(c.reply), c.count) << c.reply;
}
