// Personal vector indexes: one per project folder and account, their points and searches.

#include <algorithm>
#include <cmath>

#include "RouteSupport.h"
#include "UploadReader.h"
#include "base/Log.h"

namespace vqcloud {

using nlohmann::json;

namespace {

// Seconds a client is asked to wait while the vector database is out of reach.
constexpr const char* kRetrySeconds = "5";

// The route guard, plus the vector database's outages as 503 with Retry-After: the client's
// request was fine and will succeed once the database is back.
Handler indexGuard(Handler h) {
    // Both outage types are answered here and go no further. An ApiFailure is caught here too, so
    // that one with status 503 can be given the wait header; any other exception leaves this
    // lambda for guard to deal with.
    return guard([h = std::move(h)](const Request& req, Response& res) {
        try {
            h(req, res);
        } catch (const VectorDbTimedOut& e) {
            vq::logWarning("velquarion-cloud", std::string("vector database slow: ") + e.what());
            sendFailure(res, {503, "The vector database did not answer in time; try again shortly", {}});
            setHeader(res, "Retry-After", kRetrySeconds);
        } catch (const VectorDbUnavailable& e) {
            vq::logWarning("velquarion-cloud", std::string("vector database unreachable: ") + e.what());
            sendFailure(res, {503, "The vector database is not reachable; try again shortly", {}});
            setHeader(res, "Retry-After", kRetrySeconds);
        } catch (const ApiFailure& f) {
            sendFailure(res, f);
            // A 503 raised as a plain ApiFailure tells the client to wait just as the two outages
            // above do; a 404 or 422 goes out without the header, since waiting would not change
            // it.
            if (f.status == 503) setHeader(res, "Retry-After", kRetrySeconds);
        }
    });
}

}  // namespace

// Every handler resolves the caller with callerOf and hands that userId to the index call, so an
// index id from the path is looked up together with its owner. The lambdas capture ctx and its
// members by reference and run after this function has returned, so the Context must outlive the
// router.
void installIndexRoutes(Router& router, Context& ctx) {
    Accounts& accounts = ctx.accounts;
    VectorIndex& indexes = ctx.indexes;
    const std::string idx = kApi + "/users/me/indexes";
    router.add("GET", idx, indexGuard([&](const Request& req, Response& res) {
                   sendJson(res, 200, indexes.list(callerOf(accounts, req).userId));
               }));
    router.add("POST", idx, indexGuard([&](const Request& req, Response& res) {
                   const auto c = callerOf(accounts, req);
                   const json b = parseBody(req);
                   const std::string name = shownName(field(b, "name"), "name");
                   const std::string projectPath = shownName(field(b, "projectPath"), "projectPath");
                   sendJson(res, 201, indexes.create(c.userId, name, projectPath));
               }));
    // Registered ahead of the wildcard GET below, whose handler would look for an index with the
    // id "by-path" if it were given this request.
    router.add("GET", idx + "/by-path", indexGuard([&](const Request& req, Response& res) {
                   const auto c = callerOf(accounts, req);
                   auto found = indexes.byPath(c.userId, req.param("projectPath"));
                   // A folder that has no index yet is a normal answer: status 200 with the body
                   // null, not a 404.
                   sendJson(res, 200, found ? *found : json(nullptr));
               }));
    router.add("GET", idx + "/*", indexGuard([&](const Request& req, Response& res) {
                   sendJson(res, 200, indexes.get(callerOf(accounts, req).userId, req.matches[1]));
               }));
    router.add("DELETE", idx + "/*", indexGuard([&](const Request& req, Response& res) {
                   indexes.remove(callerOf(accounts, req).userId, req.matches[1]);
                   sendJson(res, 200, {{"success", true}});
               }));
    router.add("POST", idx + "/*/clear", indexGuard([&](const Request& req, Response& res) {
                   indexes.clear(callerOf(accounts, req).userId, req.matches[1]);
                   sendJson(res, 200, {{"success", true}});
               }));
    router.add("POST", idx + "/*/vectors", indexGuard([&](const Request& req, Response& res) {
                   const auto c = callerOf(accounts, req);
                   // Read while it arrived, when it was large enough to be worth it.
                   const auto ahead = std::dynamic_pointer_cast<UploadReadAhead>(req.watcher);
                   // The cast gives null when the request has no watcher or one of another type,
                   // and the body is then read here from the start. Either way each point's
                   // vectorText is a view into req.body, so the body must stay unchanged until
                   // upsert has returned.
                   auto points = ahead ? ahead->read(req.body) : readUploadPoints(req.body, ctx.uploadSlices);
                   sendJson(res, 200, {{"vectorCount", indexes.upsert(c.userId, req.matches[1], std::move(points))}});
               }));
    router.add("DELETE", idx + "/*/vectors", indexGuard([&](const Request& req, Response& res) {
                   const auto c = callerOf(accounts, req);
                   // A body without "ids" passes a JSON null on. The value's shape is not checked
                   // here, so deleteVectors has to judge it.
                   indexes.deleteVectors(c.userId, req.matches[1], parseBody(req).value("ids", json()));
                   sendJson(res, 200, {{"success", true}});
               }));
    router.add("DELETE", idx + "/*/vectors/by-filter", indexGuard([&](const Request& req, Response& res) {
                   const auto c = callerOf(accounts, req);
                   sendJson(res, 200,
                            {{"vectorCount",
                              indexes.deleteByFile(c.userId, req.matches[1], field(parseBody(req), "filePath"))}});
               }));
    router.add("POST", idx + "/*/search", indexGuard([&](const Request& req, Response& res) {
                   const auto c = callerOf(accounts, req);
                   const json b = parseBody(req);
                   const auto v = b.find("vector");
                   // A missing vector and one of the wrong type get the same 422; the iterator
                   // must be compared with end() before it is followed.
                   if (v == b.end() || !v->is_array())
                       throw ApiFailure{422, "Validation failed", {{"vector", "vector must be an array"}}};
                   // Runs before finiteVector so that it is handed numbers only: [0.1, "2"] stops
                   // here with 422. An empty array passes this loop.
                   for (const auto& x : *v)
                       if (!x.is_number())
                           throw ApiFailure{422, "Validation failed", {{"vector", "vector must hold numbers"}}};
                   const std::vector<float> vector = finiteVector(*v);
                   std::optional<std::string> query;
                   // A query that is not text is treated as absent and does not fail the search.
                   if (b.contains("query") && b["query"].is_string()) query = b["query"].get<std::string>();
                   // A limit that is missing or not an integer (5.5, "20") becomes 10. The clamp
                   // in the search call then bounds it: 5000 becomes 1000 and -3 becomes 0.
                   const int limit = b.contains("limit") && b["limit"].is_number_integer() ? b["limit"].get<int>() : 10;
                   const double threshold =
                       b.contains("threshold") && b["threshold"].is_number() ? b["threshold"].get<double>() : 0.0;
                   // Must come before the clamp below, which would hand a NaN through unchanged
                   // and turn an infinity into 2 or -2.
                   if (!std::isfinite(threshold)) throw ApiFailure{400, "threshold must be a finite number", {}};
                   // Cosine scores lie within [-1, 1]: a threshold beyond [-2, 2] filters the same as one at
                   // its edge.
                   sendJson(res, 200,
                            indexes.search(c.userId, req.matches[1], vector, query, std::clamp(limit, 0, 1000),
                                           static_cast<float>(std::clamp(threshold, -2.0, 2.0))));
               }));
    router.add("PATCH", idx + "/*/stats", indexGuard([&](const Request& req, Response& res) {
                   const auto c = callerOf(accounts, req);
                   const json b = parseBody(req);
                   // Absent and null both mean "not given" and yield nullopt, which differs from a
                   // given 0. Text or a fraction, such as "3" or 3.5, is refused with 422.
                   auto count = [&](const char* k) -> std::optional<std::int64_t> {
                       if (!b.contains(k) || b[k].is_null()) return std::nullopt;
                       if (!b[k].is_number_integer())
                           throw ApiFailure{422, "Validation failed", {{k, std::string(k) + " must be an integer"}}};
                       return b[k].get<std::int64_t>();
                   };
                   // Both counts are worked out before the call is made, so a bad totalSize also
                   // keeps a good fileCount from being written.
                   indexes.updateStats(c.userId, req.matches[1], count("fileCount"), count("totalSize"));
                   sendJson(res, 200, {{"success", true}});
               }));
}

}  // namespace vqcloud
