#pragma once
// Every route of the cloud API under /api/v1, plus the browser sign-in pages, and the rules a
// request's head must pass before its body is read: rate limits, a small body on the sign-in
// routes, and a large body only from a signed-in caller.

#include <atomic>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "Accounts.h"
#include "Database.h"
#include "HttpRouting.h"
#include "MemoryReturn.h"
#include "RateLimiter.h"
#include "VectorIndex.h"
#include "base/ThreadPool.h"

namespace vqcloud {

// Bodies the sign-in routes take: an address, a password of at most 1024 bytes, a device name.
inline constexpr std::size_t kAuthBodyLimit = 8 * 1024;
// What a caller who is not signed in may send to the other routes (their answer is 401 anyway).
inline constexpr std::size_t kUnsignedBodyLimit = 16 * 1024;
// The largest real upload: a batch of 500 points of 4096-dimension vectors with their chunk text
// comes to about 30 MB of JSON; team files are uploaded a few at a time.
inline constexpr std::size_t kUploadLimit = 64u * 1024 * 1024;
// Request targets longer than this are refused (414) before any route looks at them.
inline constexpr std::size_t kMaxTargetBytes = 8 * 1024;

// Requests that wait for something scarcer than the listener's workers are answered on threads of
// their own, so a burst of them never holds those workers and the other routes keep answering: the
// sign-ins (as many threads as password hashes may run at once), the searches of an index and the
// other index routes that call the vector database (each as many threads as its connections to
// it). At most `capacity` of a queue's requests wait or run; one more is answered 503 at once.
// Thread safety: an actor; any thread. Its jobs answer through the listener, so it goes first.
class RequestQueue {
public:
    RequestQueue(unsigned threads, std::size_t capacity, std::string name)
        : capacity_(capacity), pool_(threads, std::move(name)) {}
    // Queues the job; false (the job dropped unrun) when the queue is full.
    bool tryPost(std::function<void()> job);

private:
    std::size_t capacity_;
    std::atomic<std::size_t> queued_{0};
    vq::ThreadPool pool_;  // last: it goes first, dropping the jobs it has not run
};

struct Context {
    Database& db;
    Accounts& accounts;
    VectorIndex& indexes;
    RateLimiter& limiter;
    LiveTokens& liveTokens;  // read on the listener's thread, before bodies are read
    bool trustProxy = false;
    RequestQueue* passwords = nullptr;       // without one, those requests are answered where they come
    RequestQueue* vectorDb = nullptr;        // the same
    RequestQueue* searches = nullptr;        // the same; without one, searches go with the other index routes
    MemoryReturn* memory = nullptr;          // told of every large request; without one, nothing is
    vq::ThreadPool* uploadSlices = nullptr;  // reads large uploads in slices; without one, each whole
};

// The error answer every route and the listener give: {statusCode, message, error}.
Response failureAnswer(int status, const std::string& message);

void installRoutes(Router& router, Context& context);

// The listener's judgement of a request head (see ServerOptions::checkHead).
// It names the client and, for a large body, the account the body counts against.
std::optional<Response> judgeHead(Context& context, const vqhttp::HttpRequestIn& head,
                                  vqhttp::HeadAllowance& allowance);

// Answers one whole request: on the calling thread, or on a queue's after taking the request's
// answer (HttpRequestIn::answerLater); `answered` sees the answer either way.
Response serve(const Router& router, Context& context, vqhttp::HttpRequestIn& request,
               std::function<void(const Response&)> answered);

}  // namespace vqcloud
