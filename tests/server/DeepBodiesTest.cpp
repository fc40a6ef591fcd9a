// Bodies nested hundreds of thousands of levels deep, sent to every route of our local servers that
// takes a body with each Content-Type a page or a careless client might use instead of JSON: each
// is refused with a clear 4xx (for its type, before it is read) and the server goes on answering.
// A body that reached a route's JSON reader unchecked would run a worker off its stack.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ServerPrograms.h"
#include "server/Router.h"

namespace {

using Routes = std::vector<std::pair<std::string, std::string>>;  // method, path

// Every tool route of the project server that reads a body.
Routes projectServerRoutes() {
    Routes out;
    for (const vq::Route& r : vq::routeTable())
        if (r.kind == vq::RouteKind::handler && r.takesBody) out.emplace_back("POST", std::string(r.path));
    return out;
}

TEST(DeepBodies, EveryBodyRouteOfEveryLocalServerRefusesThemWhateverTheType) {
    const Routes vectorDb = {
        {"PUT", "/collections/c"},
        {"PATCH", "/collections/c"},
        {"PUT", "/collections/c/index"},
        {"PUT", "/collections/c/points"},
        {"POST", "/collections/c/points"},
        {"POST", "/collections/c/points/delete"},
        {"POST", "/collections/c/points/query"},
        {"POST", "/collections/c/points/search"},
        {"POST", "/collections/c/points/count"},
    };
    const Routes embedding = {{"POST", "/v1/embeddings"}, {"POST", "/embeddings"}};
    const Routes project = projectServerRoutes();
    ASSERT_GT(project.size(), 10u);
    const std::vector<const Routes*> routesOf = {&vectorDb, &embedding, &project};  // serverPrograms()'s order
    const std::optional<std::string> types[] = {"application/x-www-form-urlencoded", "text/plain", std::nullopt};

    const auto programs = servertest::serverPrograms();
    for (std::size_t s = 0; s < programs.size(); ++s) {
        const servertest::ServerProgram& server = programs[s];
        SCOPED_TRACE(server.name);
        vqtest::TempDir dir;
        int port = 0;
        const auto child = server.start(port, dir);
        ASSERT_TRUE(servertest::waitUntilWell(port, server));
        for (const std::size_t depth : {100'000, 1'000'000}) {
            const std::string body = "{\"input\":" + std::string(depth, '[') + std::string(depth, ']') + "}";
            for (const auto& type : types) {
                const std::string headers =
                    "Host: 127.0.0.1\r\n" + (type ? "Content-Type: " + *type + "\r\n" : std::string());
                for (const auto& [method, path] : *routesOf[s]) {
                    const std::string what =
                        method + " " + path + " as " + type.value_or("no type") + " at depth " + std::to_string(depth);
                    const vqtest::RawReply r =
                        vqtest::rawExchangeUntilAnswered(port, vqtest::rawRequest(method, path, headers, body));
                    EXPECT_TRUE(r.status >= 400 && r.status < 500) << what << ": " << r.status << " " << r.body;
                    EXPECT_FALSE(r.body.empty()) << what << ": a refusal says why";
                    ASSERT_TRUE(child->running()) << what << " ended the server";
                }
                ASSERT_EQ(vqtest::rawExchange(port, server.normalRequest).status, 200) << type.value_or("no type");
            }
        }
    }
}

}  // namespace
