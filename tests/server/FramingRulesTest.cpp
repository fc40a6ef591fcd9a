// The framing rules of FramingCases.h over real sockets, through the project server and our vector
// database alike: what one serves the other serves, what one refuses the other refuses with the
// same status, and a refused request reaches no route.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "FramingCases.h"
#include "ServerFixture.h"
#include "support/RawHttp.h"
#include "support/TestSupport.h"

namespace {

using namespace servertest;

struct Target {
    const char* name;
    int port;
    std::string postTarget;  // a route that answers the body "{}" with 200
};

void runTable(const Target& t) {
    SCOPED_TRACE(t.name);
    const auto& cases = framingcases::cases();
    const vqtest::RawReply reference =
        vqtest::rawExchange(t.port, framingcases::wire(cases.front(), "POST", t.postTarget));
    ASSERT_EQ(reference.status, 200) << reference.body;
    for (const auto& c : cases) {
        const vqtest::RawReply r = vqtest::rawExchange(t.port, framingcases::wire(c, "POST", t.postTarget));
        EXPECT_EQ(r.status, c.status ? c.status : reference.status) << c.what << "\n" << r.headers << "\n" << r.body;
        EXPECT_FALSE(r.timedOut) << c.what;
        if (c.status) {
            EXPECT_FALSE(r.body.empty()) << c.what << ": a refusal says why";
        }
    }
}

TEST(FramingRules, TheProjectServerAndTheVectorDatabaseServeAndRefuseAlike) {
    vqtest::TempDir project;
    LiveServer::Setup setup;
    setup.projectPath = project.path().string();
    LiveServer live(setup);

    vqtest::TempDir data;
    int dbPort = 0;
    const auto db = vqtest::startVectorDatabase(dbPort, data.path() / "db");
    ASSERT_EQ(vqtest::rawExchange(dbPort, vqtest::rawRequest("PUT", "/collections/c",
                                                             "Host: 127.0.0.1\r\nContent-Type: application/json\r\n",
                                                             R"({"vectors":{"size":3,"distance":"Cosine"}})"))
                  .status,
              200);

    runTable({"project server", live.port(), "/tools/get_tool_guide"});
    runTable({"velquarion-vectordb", dbPort, "/collections/c/points/count"});

    std::size_t served = 1;  // the reference request
    for (const auto& c : framingcases::cases()) served += c.status == 0;
    EXPECT_EQ(live.onMain([&] { return live.requestLog().totalRequestCount(); }), static_cast<std::int64_t>(served))
        << "only the requests served reached a route";
}

}  // namespace
