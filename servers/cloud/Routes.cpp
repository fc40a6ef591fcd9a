/*
 * Decides for each request whether its body may be read, which threads answer it, and what a
 * failure looks like as JSON. judgeHead runs on the head alone and either returns a refusal or
 * fills in the allowance under which the body is read. The whole request then goes to serve, which
 * dispatches it on the calling thread or hands it to one of the bounded queues of the Context.
 * Handlers signal failure by throwing ApiFailure, which guard turns into an answer; judgeHead and
 * serve run outside guard, so they build their refusals with failureAnswer instead.
 */
#include "Routes.h"

#include <charconv>

#include "RouteSupport.h"
#include "UploadReader.h"
#include "base/HiddenCharacters.h"
#include "base/Log.h"

namespace vqcloud {

namespace {

using nlohmann::json;

// Without a '?', find gives npos and substr keeps the whole target.
std::string pathOf(const std::string& target) { return target.substr(0, target.find('?')); }

bool isAuthRoute(const std::string& path) { return path.rfind(kApi + "/auth/", 0) == 0; }

// Paths are compared whole, so a new route that hashes a password must be added here, or it runs
// on the listener's threads.
bool hashesPassword(const std::string& method, const std::string& path) {
    return method == "POST" && (path == kApi + "/auth/register" || path == kApi + "/auth/login" ||
                                path == kApi + "/auth/browser" || path == kApi + "/auth/reset-password");
}

// The routes of one index that call the vector database: its removal, clearing, uploads, deletions
// and searches. Reading and creating the records, and their statistics, stay with the listener.
bool reachesVectorDb(const std::string& method, const std::string& path) {
    static const std::string indexes = kApi + "/users/me/indexes/";
    return (method == "POST" || method == "DELETE") && path.size() > indexes.size() &&
           path.compare(0, indexes.size(), indexes) == 0;
}

// Every search also satisfies reachesVectorDb, which is why laneOf has to ask this first.
bool isSearch(const std::string& method, const std::string& path) {
    static const std::string suffix = "/search";
    return method == "POST" && reachesVectorDb(method, path) && path.size() > suffix.size() &&
           path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// An upload of points to one index: POST .../indexes/{id}/vectors.
bool isUpload(const std::string& method, const std::string& path) {
    static const std::string indexes = kApi + "/users/me/indexes/", suffix = "/vectors";
    // The last test keeps the id a single segment. The prefix has 25 characters and the suffix 8,
    // so for an id "ab" the path has 35, and the first slash after the prefix is at 27 = 35 - 8.
    // With "ab/x" the path has 37 and the slash at 27 is not at 29, so it is no upload.
    return reachesVectorDb(method, path) && method == "POST" && path.size() > indexes.size() + suffix.size() &&
           path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0 &&
           path.find('/', indexes.size()) == path.size() - suffix.size();
}

struct Lane {
    RequestQueue* queue;
    const char* busy;  // the answer when it is full
};

// Picks the queue by the first match. A null queue in the Context skips its test, so without
// `searches` a search falls through to `vectorDb`, and without both it is answered on the calling
// thread.
Lane laneOf(const Context& ctx, const std::string& method, const std::string& path) {
    if (ctx.passwords && hashesPassword(method, path))
        return {ctx.passwords, "Too many sign-ins at once; try again shortly"};
    // Searches apart from the writes: uploads waiting on a database that stopped answering hold
    // every thread of theirs, and a search must still be answered within its own time-out.
    if (ctx.searches && isSearch(method, path))
        return {ctx.searches, "Too many searches wait for the vector database; try again shortly"};
    if (ctx.vectorDb && reachesVectorDb(method, path))
        return {ctx.vectorDb, "Too many requests wait for the vector database; try again shortly"};
    return {nullptr, nullptr};
}

// Gives "" for a missing header or another scheme instead of throwing, since judgeHead returns its
// refusals. The 7 is the length of "Bearer " with its space.
std::string bearerToken(const std::string* authorization) {
    if (!authorization || authorization->rfind("Bearer ", 0) != 0) return {};
    return authorization->substr(7);
}

// judgeHead and serve both name the client through this, so the rate limit and the handlers see
// the same address for a request.
std::string clientOf(const Context& ctx, const vqhttp::HttpRequestIn& in) {
    const std::string* forwarded = in.header("X-Forwarded-For");
    return clientAddress(forwarded ? *forwarded : std::string(), in.peer, ctx.trustProxy);
}

}  // namespace

// Replaces a header of exactly this name, so setting one twice leaves one line. The comparison is
// case-sensitive: spell a name the same way everywhere.
void setHeader(Response& res, const std::string& name, const std::string& value) {
    for (auto& h : res.headers) {
        if (h.name == name) {
            h.value = value;
            return;
        }
    }
    res.headers.push_back({name, value});
}

void sendJson(Response& res, int status, const json& body) {
    res.status = status;
    setHeader(res, "Cache-Control", "no-store");
    // The replace handler puts U+FFFD in place of invalid UTF-8, where the default would throw.
    // That matters in guard, whose catch blocks send their answers through here.
    res.body = body.dump(-1, ' ', false, json::error_handler_t::replace);
    res.contentType = "application/json";
}

void sendFailure(Response& res, const ApiFailure& f) {
    json body{{"statusCode", f.status}, {"message", f.message}, {"error", vqhttp::reasonPhrase(f.status)}};
    // `errors` appears only when single fields are at fault, so a client must treat it as
    // optional.
    if (!f.errors.empty()) {
        body["errors"] = json::array();
        for (const auto& [field, message] : f.errors)
            body["errors"].push_back({{"field", field}, {"message", message}});
    }
    sendJson(res, f.status, body);
    if (f.retryAfter > 0) setHeader(res, "Retry-After", std::to_string(f.retryAfter));
}

Response failureAnswer(int status, const std::string& message) {
    Response res;
    sendFailure(res, {status, message, {}});
    return res;
}

json parseBody(const Request& req) {
    // With exceptions off, a syntax error yields a discarded value, so malformed text and valid
    // JSON such as [1] or 5 end in the same 400.
    auto j = json::parse(req.body, nullptr, false);
    if (j.is_discarded() || !j.is_object()) throw ApiFailure{400, "The body must be a JSON object", {}};
    return j;
}

std::string field(const json& body, const char* key) {
    const auto it = body.find(key);
    // A member of another type is refused like a missing one: {"email": 5} gives 422 naming email.
    // An empty string passes.
    if (it == body.end() || !it->is_string())
        throw ApiFailure{422, "Validation failed", {{key, std::string(key) + " must be a string"}}};
    return it->get<std::string>();
}

std::string optionalField(const json& body, const char* key) {
    const auto it = body.find(key);
    // A value that is not a string also reads as "", so a wrong type here is not reported.
    return it != body.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::string shownName(std::string value, const char* key) {
    if (!vq::showsEveryCharacter(value))
        throw ApiFailure{
            400, std::string(key) + " must not contain control, invisible or text-direction characters", {}};
    return value;
}

// A failure overwrites status, body and content type, but headers the handler had already set stay
// on the answer. The text of an unexpected exception goes to the log alone; the client gets a
// fixed message.
Handler guard(Handler h) {
    return [h = std::move(h)](const Request& req, Response& res) {
        try {
            h(req, res);
        } catch (const ApiFailure& f) {
            sendFailure(res, f);
        } catch (const std::exception& e) {
            vq::logError("velquarion-cloud", std::string("internal error: ") + e.what());
            sendFailure(res, {500, "Internal server error", {}});
        }
    };
}

// A header without the prefix and a token that authenticate turns down get the same 401, so the
// answer does not tell which it was.
Caller callerOf(Accounts& accounts, const Request& req) {
    const std::string header = req.header("Authorization");
    if (header.rfind("Bearer ", 0) != 0) throw ApiFailure{401, "Unauthorized", {}};
    auto c = accounts.authenticate(header.substr(7));
    if (!c) throw ApiFailure{401, "Unauthorized", {}};
    return *c;
}

void installRoutes(Router& router, Context& ctx) {
    installAuthRoutes(router, ctx);
    installAccountDataRoutes(router, ctx);
    installIndexRoutes(router, ctx);
    installTeamRoutes(router, ctx);
}

std::optional<Response> judgeHead(Context& ctx, const vqhttp::HttpRequestIn& head, vqhttp::HeadAllowance& allowance) {
    // This comes before the limiter, so an overlong target is not counted against the client.
    if (head.target.size() > kMaxTargetBytes) return failureAnswer(414, "The request target is too long");
    const std::string path = pathOf(head.target);
    const bool authRoute = isAuthRoute(path);
    // The body counts against the client's share of what the server receives at once.
    allowance.client = clientOf(ctx, head);
    // admit answers 0 to let the request in, otherwise the seconds to wait, which go out as
    // Retry-After.
    if (const int wait = ctx.limiter.admit(allowance.client, authRoute)) {
        Response res = failureAnswer(429, "Too many requests");
        setHeader(res, "Retry-After", std::to_string(wait));
        return res;
    }
    // min can only lower the limit the listener came with: to 8 KiB on the sign-in routes, to 64
    // MiB elsewhere.
    allowance.bodyLimit = std::min(allowance.bodyLimit, authRoute ? kAuthBodyLimit : kUploadLimit);
    // Every route but the sign-in ones needs a signed-in caller: a large body is read only for one,
    // and counts against the account's share as well.
    std::size_t announced = 0;
    if (const std::string* length = head.header("Content-Length"))
        std::from_chars(length->data(), length->data() + length->size(), announced);
    // A body of 20000 bytes is over the 16384 and needs a live token now; one of 10000 is let
    // through, and a route that calls callerOf still answers 401 later.
    if (!authRoute && announced > kUnsignedBodyLimit) {
        try {
            const auto account = ctx.liveTokens.accountOf(bearerToken(head.header("Authorization")));
            if (!account) return failureAnswer(401, "Unauthorized");
            allowance.account = *account;
        } catch (const std::exception& e) {
            // A failed lookup says nothing about the token, so the answer is a 503 to retry, not a
            // 401 that would make a client drop its sign-in.
            vq::logWarning("velquarion-cloud", std::string("cannot check a token before its upload: ") + e.what());
            Response busy = failureAnswer(503, "The server is busy; try again shortly");
            setHeader(busy, "Retry-After", "1");
            return busy;
        }
    }
    // A large upload is read while it arrives, its slices on the pool that reads uploads.
    if (ctx.uploadSlices && announced >= kSlicedBodyBytes && isUpload(head.method, path))
        allowance.watcher = std::make_shared<UploadReadAhead>(*ctx.uploadSlices);
    return std::nullopt;
}

bool RequestQueue::tryPost(std::function<void()> job) {
    // fetch_add returns the count before this job. With a capacity of 2 the third caller reads 2,
    // takes its increment back and is refused. Counting first and checking after keeps two threads
    // from both taking the last place.
    if (queued_.fetch_add(1) >= capacity_) {
        --queued_;
        return false;
    }
    try {
        // The count drops when the job ends, not when it starts, so running jobs hold a place too.
        // The inner catch makes sure a throwing job still gives its place back.
        pool_.submit([this, job = std::move(job)] {
            try {
                job();
            } catch (...) {
                // Its answer, dropped unsent, says 503.
            }
            --queued_;
        });
    } catch (...) {
        // submit failed, so the job will never run to release its place.
        --queued_;
        return false;
    }
    return true;
}

Response serve(const Router& router, Context& ctx, vqhttp::HttpRequestIn& request,
               std::function<void(const Response&)> answered) {
    // Client and lane are worked out first, because the request is moved from further down.
    std::string client = clientOf(ctx, request);
    const Lane lane = laneOf(ctx, request.method, pathOf(request.target));
    if (!lane.queue) {
        const MemoryReturn::Mark mark(ctx.memory, request.body.size());
        Response res = router.dispatch(request, std::move(client));
        answered(res);
        return res;
    }
    // The answer must be taken before the request is moved. Both sit in shared pointers because
    // std::function needs a copyable job.
    auto later = std::make_shared<vqhttp::LaterAnswer>(request.answerLater());
    auto taken = std::make_shared<vqhttp::HttpRequestIn>(std::move(request));
    // The job may run after serve has returned, so it holds copies of everything but the router,
    // which must outlive the queue's jobs.
    const bool queued = lane.queue->tryPost([&router, memory = ctx.memory, later, taken, client, answered] {
        const MemoryReturn::Mark mark(memory, taken->body.size());
        const Response res = router.dispatch(*taken, client);
        answered(res);
        later->send(res);
    });
    // The refused job is gone, but `later` is still held here, so the 503 can be sent through it.
    if (!queued) {
        Response busy = failureAnswer(503, lane.busy);
        setHeader(busy, "Retry-After", "5");
        answered(busy);
        later->send(std::move(busy));
    }
    return {};  // dropped: the answer was taken
}

}  // namespace vqcloud
