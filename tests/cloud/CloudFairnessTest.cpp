// One account against the others, through a real velquarion-cloud in front of a real
// velquarion-vectordb: a search that costs much answers its own caller slowly (or cut to what
// fits), and never makes the server refuse everyone else's; bodies that trickle in hold no more
// than their sender's share of what the server receives at once; uploads waiting on a database
// that stopped answering never hold the searches up.

#include <signal.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <httplib.h>

#include "CloudFixture.h"
#include "support/RawHttp.h"

using namespace vq;
using namespace vqtest;
using namespace std::chrono_literals;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

// Named: the tests of this folder are built together, and their own helpers have these names too.
namespace fair {

double secondsSince(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// A call with a body sent as written, that gives up after `limit` (status 0 then).
vq::HttpResponse callText(const CloudServer& server, const char* method, const std::string& path,
                          const std::string& body, const std::string& token, std::chrono::seconds limit) {
    vq::HttpRequest r;
    r.method = method;
    r.url = server.base() + path;
    r.body = body;
    r.timeout = limit;
    r.headers = {{"Content-Type", "application/json"}};
    if (!token.empty()) r.headers.emplace_back("Authorization", "Bearer " + token);
    try {
        return vq::HttpClient().send(r);
    } catch (const vq::HttpError&) {
        return {};
    }
}

// A new index of the account; answers its path.
std::string newIndex(const CloudServer& server, const std::string& token, const std::string& folder) {
    const auto r = server.call("POST", "/users/me/indexes", {{"name", "app"}, {"projectPath", folder}}, token);
    EXPECT_EQ(r.status, 201) << r.body;
    return "/users/me/indexes/" + json::parse(r.body).value("id", std::string());
}

// An upload body of points [from, to) with `contentBytes` of content each.
std::string uploadBody(int from, int to, std::size_t contentBytes) {
    const std::string content(contentBytes, 'x');
    std::string body = R"({"points":[)";
    for (int i = from; i < to; ++i) {
        if (i > from) body += ',';
        body += R"({"id":"p)" + std::to_string(i) + R"(","vector":[1,)" + std::to_string(i % 7) +
                R"(,0.5,1],"payload":{"content":")" + content + R"(","filePath":"f)" + std::to_string(i) + R"(.ts"}})";
    }
    return body + "]}";
}

const std::string kSmallSearch = R"({"vector":[1,0,0.5,1],"limit":5})";

// Stops the vector database for as long as it lives, and continues it whatever happens.
struct PausedDatabase {
    CloudServer& server;
    explicit PausedDatabase(CloudServer& s) : server(s) { server.pauseVectorDb(); }
    ~PausedDatabase() { server.resumeVectorDb(); }
};

// The path between the cloud and its real vector database, where the queries that ask for 1000
// hits take 8 s to be answered: a database that answers, slowly for one costly query.
class SlowQueryPath {
public:
    explicit SlowQueryPath(int databasePort) : databasePort_(databasePort) {
        // One request per connection, so the cloud's kept connections hold none of its threads.
        server_.set_keep_alive_max_count(1);
        const auto handle = [this](const httplib::Request& req, httplib::Response& res) {
            if (req.path.ends_with("/points/query") && req.body.find("\"limit\":1000") != std::string::npos)
                std::this_thread::sleep_for(8s);
            forward(req, res);
        };
        server_.Get(".*", handle).Post(".*", handle).Put(".*", handle).Patch(".*", handle).Delete(".*", handle);
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
    }
    ~SlowQueryPath() {
        server_.stop();
        thread_.join();
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

private:
    void forward(const httplib::Request& req, httplib::Response& res) const {
        httplib::Client db("127.0.0.1", databasePort_);
        db.set_read_timeout(120, 0);
        const std::string& target = req.target.empty() ? req.path : req.target;
        httplib::Result r = req.method == "GET"     ? db.Get(target)
                            : req.method == "POST"  ? db.Post(target, req.body, "application/json")
                            : req.method == "PUT"   ? db.Put(target, req.body, "application/json")
                            : req.method == "PATCH" ? db.Patch(target, req.body, "application/json")
                                                    : db.Delete(target, req.body, "application/json");
        if (!r) {
            res.status = 502;
            return;
        }
        res.status = r->status;
        res.set_content(r->body, "application/json");
    }

    int databasePort_;
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
};

// A small search every 250 ms for 12 s: each one's status and how long it took.
struct Searches {
    std::vector<int> statuses;
    std::vector<double> took;
};
Searches searchFourTimesASecond(const CloudServer& server, const std::string& index, const std::string& token) {
    Searches out;
    const auto start = Clock::now();
    while (secondsSince(start) < 12.0) {
        const auto t = Clock::now();
        out.statuses.push_back(callText(server, "POST", index + "/search", kSmallSearch, token, 30s).status);
        out.took.push_back(secondsSince(t));
        std::this_thread::sleep_for(250ms);
    }
    return out;
}

// Every one answered, and soon: generous for a loaded two-core machine; a search that waits on
// another account's takes far longer.
void expectEachAnsweredAtOnce(const Searches& bobs) {
    for (std::size_t i = 0; i < bobs.statuses.size(); ++i) {
        EXPECT_EQ(bobs.statuses[i], 200) << "Bob's search " << i << " after " << bobs.took[i] << " s";
        EXPECT_LT(bobs.took[i], 2.0) << "Bob's search " << i;
    }
}

}  // namespace fair

TEST(CloudFairness, OneAccountsCostlySearchLeavesTheOthersSearchesAnswered) {
    CloudServer server;
    auto ada = CloudAccount::registered(server, "ada@example.com");
    auto bob = CloudAccount::registered(server, "bob@example.com");
    const std::string adaToken = ada->accessToken(), bobToken = bob->accessToken();
    // Ada keeps 400 points of 1 MB of content each.
    const std::string adaIndex = fair::newIndex(server, adaToken, "/heavy");
    for (int from = 0; from < 400; from += 50) {
        const auto r = fair::callText(server, "POST", adaIndex + "/vectors",
                                      fair::uploadBody(from, from + 50, 1024 * 1024), adaToken, 300s);
        ASSERT_EQ(r.status, 200) << r.body.substr(0, 300);
    }
    const std::string bobIndex = fair::newIndex(server, bobToken, "/light");
    ASSERT_EQ(fair::callText(server, "POST", bobIndex + "/vectors", fair::uploadBody(0, 20, 100), bobToken, 60s).status,
              200);

    // Ada asks for everything at once, again and again, while Bob searches four times a second.
    std::atomic<int> heavyAnswered{0};
    std::vector<vq::HttpResponse> heavyAnswers;
    std::jthread heavy([&](std::stop_token stop) {
        while (!stop.stop_requested()) {
            const auto r = fair::callText(server, "POST", adaIndex + "/search",
                                          R"({"vector":[1,0,0.5,1],"limit":1000})", adaToken, 120s);
            heavyAnswers.push_back(r);
            ++heavyAnswered;
            std::this_thread::sleep_for(500ms);  // within the rate limit of the address
        }
    });
    const auto bobs = fair::searchFourTimesASecond(server, bobIndex, bobToken);
    heavy.request_stop();
    heavy.join();
    ASSERT_GT(heavyAnswered.load(), 0);
    fair::expectEachAnsweredAtOnce(bobs);
    // Ada is answered too: what fits of her hits, best first, never an outage. On a machine busy
    // enough, her own costly search may outlast its time-out; that fails her search alone.
    const auto outlastedItsTimeOut = [](const vq::HttpResponse& r) {
        return r.status == 503 && r.body.find("did not answer in time") != std::string::npos;
    };
    for (const auto& r : heavyAnswers)
        EXPECT_TRUE(r.status == 200 || outlastedItsTimeOut(r)) << r.status << " " << r.body.substr(0, 200);
    vq::HttpResponse last;
    for (int attempt = 0; attempt < 5; ++attempt) {
        last = fair::callText(server, "POST", adaIndex + "/search", R"({"vector":[1,0,0.5,1],"limit":1000})", adaToken,
                              120s);
        if (!outlastedItsTimeOut(last)) break;
    }
    ASSERT_EQ(last.status, 200) << last.body.substr(0, 200);
    const json hits = json::parse(last.body);
    ASSERT_TRUE(hits.is_array());
    EXPECT_GE(hits.size(), 1u);
    EXPECT_LT(hits.size(), 400u) << "a reply of 400 MB was built";
    for (std::size_t i = 1; i < hits.size(); ++i)
        EXPECT_GE(hits[i - 1].value("score", 0.0), hits[i].value("score", 0.0)) << "hits out of order at " << i;
}

TEST(CloudFairness, AQueryTooSlowForItsTimeOutFailsAloneWhileTheDatabaseAnswers) {
    TempDir databaseData;
    int databasePort = 0;
    const auto database = startVectorDatabase(databasePort, databaseData.path());
    const fair::SlowQueryPath path(databasePort);
    CloudServer server({"--qdrant", path.url()});
    auto ada = CloudAccount::registered(server, "ada@example.com");
    auto bob = CloudAccount::registered(server, "bob@example.com");
    const std::string adaToken = ada->accessToken(), bobToken = bob->accessToken();
    const std::string adaIndex = fair::newIndex(server, adaToken, "/a");
    const std::string bobIndex = fair::newIndex(server, bobToken, "/b");
    for (const auto& [index, token] : {std::pair{adaIndex, adaToken}, std::pair{bobIndex, bobToken}})
        ASSERT_EQ(fair::callText(server, "POST", index + "/vectors", fair::uploadBody(0, 20, 100), token, 60s).status,
                  200);

    // Ada's searches outlast their time-out, one after another, while Bob searches four times a second.
    std::vector<vq::HttpResponse> adas;
    std::jthread slow([&](std::stop_token stop) {
        while (!stop.stop_requested()) {
            adas.push_back(fair::callText(server, "POST", adaIndex + "/search",
                                          R"({"vector":[1,0,0.5,1],"limit":1000})", adaToken, 60s));
            std::this_thread::sleep_for(500ms);  // within the rate limit of the address
        }
    });
    const auto bobs = fair::searchFourTimesASecond(server, bobIndex, bobToken);
    slow.request_stop();
    slow.join();
    fair::expectEachAnsweredAtOnce(bobs);
    // Ada is told her search was not answered in time, not that the database is gone.
    ASSERT_FALSE(adas.empty());
    for (const auto& r : adas) {
        EXPECT_EQ(r.status, 503) << r.body;
        EXPECT_NE(r.body.find("did not answer in time"), std::string::npos) << r.body;
    }
}

TEST(CloudFairness, TricklingBodiesOfOneAccountLeaveTheOthersRequestsAnswered) {
    // A head deadline beyond the test, so no rate rule cuts the tricklers while it runs: the share
    // alone must keep the others' requests answered.
    CloudServer server({}, {"VQ_TEST_SERVER_REQUEST_TIMEOUT_MS=600000"});
    auto ada = CloudAccount::registered(server, "ada@example.com");
    auto bob = CloudAccount::registered(server, "bob@example.com");
    const std::string bobIndex = fair::newIndex(server, bob->accessToken(), "/app");
    ASSERT_EQ(
        fair::callText(server, "POST", bobIndex + "/vectors", fair::uploadBody(0, 20, 100), bob->accessToken(), 60s)
            .status,
        200);

    // Eight connections of Ada's announce 64 MB bodies and send 4 KB every 100 ms.
    const std::string announce =
        "POST /api/v1/users/me/indexes/x/vectors HTTP/1.1\r\nHost: cloud.example\r\n"
        "Content-Type: application/json\r\nAuthorization: Bearer " +
        ada->accessToken() + "\r\nContent-Length: " + std::to_string(64 * 1024 * 1024) + "\r\n\r\n";
    std::vector<int> tricklers;
    for (int i = 0; i < 8; ++i) {
        const int fd = connectLoopback(server.port(), 5s);
        ASSERT_GE(fd, 0);
        sendText(fd, announce);
        tricklers.push_back(fd);
    }
    std::jthread trickle([&](std::stop_token stop) {
        const std::string piece(4096, ' ');
        while (!stop.stop_requested()) {
            for (int fd : tricklers) sendText(fd, piece);  // a refused one fails, and that is all
            std::this_thread::sleep_for(100ms);
        }
        for (int fd : tricklers) ::close(fd);
    });
    std::this_thread::sleep_for(500ms);  // every head is in and judged

    for (int i = 0; i < 10; ++i) {
        const auto signIn =
            fair::callText(server, "POST", "/auth/login",
                           json{{"email", "bob@example.com"}, {"password", "correct horse battery"}}.dump(), "", 30s);
        ASSERT_EQ(signIn.status, 200) << "sign-in " << i << ": " << signIn.body;
        const std::string token = json::parse(signIn.body).value("accessToken", std::string());
        const auto found = fair::callText(server, "POST", bobIndex + "/search", fair::kSmallSearch, token, 30s);
        EXPECT_EQ(found.status, 200) << "search " << i << ": " << found.body;
    }
}

TEST(CloudFairness, SearchesDoNotWaitBehindUploadsHeldByAStoppedDatabase) {
    CloudServer server;
    auto ada = CloudAccount::registered(server, "ada@example.com");
    const std::string token = ada->accessToken();
    const std::string index = fair::newIndex(server, token, "/app");
    ASSERT_EQ(fair::callText(server, "POST", index + "/vectors", fair::uploadBody(0, 20, 100), token, 60s).status, 200);
    ASSERT_EQ(fair::callText(server, "POST", index + "/search", fair::kSmallSearch, token, 30s).status, 200);

    // Declared before the pause, so the database is continued before the uploads are waited for.
    std::vector<std::jthread> uploads;
    std::atomic<int> started{0};
    fair::PausedDatabase paused(server);
    for (int i = 0; i < 40; ++i)
        uploads.emplace_back([&, i] {
            ++started;
            fair::callText(server, "POST", index + "/vectors",
                           fair::uploadBody(1000 * (i + 1), 1000 * (i + 1) + 50, 1000), token, 300s);
        });
    while (started.load() < 40) std::this_thread::sleep_for(10ms);
    std::this_thread::sleep_for(1s);  // the uploads are in and wait on the database

    const auto t = Clock::now();
    const auto r = fair::callText(server, "POST", index + "/search", fair::kSmallSearch, token, 60s);
    const double seconds = fair::secondsSince(t);
    EXPECT_EQ(r.status, 503) << r.body;
    // The search's own time-out, not the writes': generous for a loaded two-core machine.
    EXPECT_LT(seconds, 10.0) << "the search waited behind the uploads";
}
