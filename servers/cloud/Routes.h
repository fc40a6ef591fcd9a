#pragma once
// Every route of the cloud API under /api/v1, plus the browser sign-in pages, and the rules a
// request's head must pass before its body is read: rate limits, a small body on the sign-in
// routes, and a large body only from a signed-in caller.

#include <cstddef>
#include <optional>
#include <string>

#include "Accounts.h"
#include "Database.h"
#include "HttpRouting.h"
#include "RateLimiter.h"
#include "VectorIndex.h"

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

struct Context {
    Database& db;
    Accounts& accounts;
    VectorIndex& indexes;
    RateLimiter& limiter;
    LiveTokens& liveTokens;  // read on the listener's thread, before bodies are read
    bool trustProxy = false;
};

// The error answer every route and the listener give: {statusCode, message, error}.
Response failureAnswer(int status, const std::string& message);

void installRoutes(Router& router, Context& context);

// The listener's judgement of a request head (see ServerOptions::checkHead).
std::optional<Response> judgeHead(Context& context, const vqhttp::HttpRequestIn& head, std::size_t& bodyLimit);

// Answers one whole request.
Response serve(const Router& router, Context& context, vqhttp::HttpRequestIn& request);

}  // namespace vqcloud
