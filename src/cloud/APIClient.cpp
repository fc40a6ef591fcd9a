/*
 * Turns an endpoint into an HTTP exchange and decides from the status whether to return the reply,
 * refresh the session, back off or throw. The JSON readers go through executeRequest, which copies
 * the access token under the mutex, sends without the lock, and hands a 401 to refreshAccessToken
 * and a 429 to rateLimited. The mutex guards the tokens and the refresh state, and is released
 * while HTTP or the stored-token source runs. A caller that meets a refresh in flight waits for
 * the generation counter to move instead of starting another.
 */
#include "cloud/APIClient.h"

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <thread>

#include "base/Log.h"
#include "base/UrlEncoding.h"
#include "base/Utf8.h"
#include "cloud/CloudRecords.h"
#include "cloud/PrintedBody.h"
#include "core/system/StopPause.h"
#include "core/text/Uuid.h"
#include "platform/PlatformUuid.h"

#ifndef VQ_CLOUD_URL
#define VQ_CLOUD_URL "http://127.0.0.1:8790/api/v1"
#endif
#ifndef VQ_CLOUD_WEB_HOST
#define VQ_CLOUD_WEB_HOST "velquarion.app"
#endif

namespace vq {

namespace {

constexpr std::string_view kLog = "API";
constexpr std::string_view kClientLog = "APIClient";
constexpr auto kRequestTimeout = std::chrono::seconds(60);
constexpr std::size_t kMaxPrintedBody = 1000;
constexpr double kMaxRetryAfterSeconds = 60.0;

// urlFor puts a slash before each segment, so a base that kept its own would give a double slash.
std::string trimTrailingSlash(std::string s) {
    while (!s.empty() && s.back() == '/') s.pop_back();
    return s;
}

// Only a refusal of the refresh token itself ends the session; 5xx, 429 and time-outs do not.
bool refusedByServer(int status) { return status >= 200 && status < 500 && status != 429 && status != 408; }

// The body line of a printed request or reply. JSON is printed with its secrets masked; other
// text cannot be masked and may carry a token, so it is printed only at debug level.
void printBody(std::string_view body) {
    // A body that is not valid UTF-8 leaves no line at all, not even at debug level.
    if (!isValidUtf8(body)) return;
    if (body.empty()) {
        logInfo(kLog, "Body: ");
    } else if (auto masked = maskedJsonText(body, kMaxPrintedBody)) {
        logInfo(kLog, "Body: " + *masked);
    } else if (logEnabled(LogLevel::debug)) {
        logDebug(kLog, "Body: " + cutToCharacters(body, kMaxPrintedBody));
    }
}

void printRequest(const HttpRequest& r, const Endpoint& e) {
    if (!logEnabled(LogLevel::info)) return;
    logText("");
    logInfo(kLog,
            "➡️ REQUEST "
            "════════════════════════════════");
    logInfo(kLog, (r.method.empty() ? "?" : r.method) + " " + (r.url.empty() ? "?" : r.url));
    std::string headers = "[";
    bool first = true;
    for (const auto& [name, value] : r.headers) {
        // The bearer token is never printed; an empty value only tells libcurl to send no such header.
        if (name == "Authorization" || value.empty()) continue;
        if (!first) headers += ", ";
        first = false;
        headers += "\"" + name + "\": \"" + value + "\"";
    }
    logInfo(kLog, "Headers: " + headers + "]");
    // Cut like reply bodies: an upload of vectors would otherwise put megabytes into the log.
    if (!r.body.empty() && !e.bodiesAreSecret()) printBody(r.body);
    logInfo(kLog, "════════════════════════════════════════════");
}

void printResponse(const HttpResponse& r, const Endpoint& e) {
    if (!logEnabled(LogLevel::info)) return;
    logText("");
    logInfo(kLog,
            "⬅️ RESPONSE "
            "═══════════════════════════════");
    logInfo(kLog, "Status: " + std::to_string(r.status));
    if (!e.bodiesAreSecret()) printBody(r.body);
    logInfo(kLog, "════════════════════════════════════════════");
    logText("");
}

}  // namespace

const std::string& apiBaseURL() {
    static const std::string url = [] {
        const char* env = std::getenv("VELQUARION_CLOUD_URL");
        // A variable that is set but empty counts as unset.
        std::string value = env && *env ? env : VQ_CLOUD_URL;
        if (value.rfind("http://", 0) != 0 && value.rfind("https://", 0) != 0)
            throw std::invalid_argument("The cloud API base URL must be an http(s) URL");
        // The throw above leaves the static uninitialised, so a later call reads the environment
        // again.
        return trimTrailingSlash(value);
    }();
    return url;
}

const std::string& cloudWebHost() {
    static const std::string host = VQ_CLOUD_WEB_HOST;
    return host;
}

const std::string& deviceIdentifier() {
    static const std::string id = [] {
        if (auto uuid = platformUuid()) return uuid->string();
        // The static keeps a random id for the life of the process, so its requests agree on one
        // device.
        return Uuid::random().string();
    }();
    return id;
}

std::string deviceName() {
    char name[256] = {};
    // The array starts zeroed and its last byte is withheld from the call, so the name is
    // terminated even when it is truncated.
    if (gethostname(name, sizeof name - 1) == 0 && name[0]) return name;
    return "Linux";
}

// Takes digits with at most one dot: "1.5" gives 1.5 and ".5" gives 0.5, while "-1", "1e3", " 5"
// and an HTTP date are absent.
std::optional<double> parseRetryAfter(std::string_view value) {
    if (value.empty()) return std::nullopt;
    bool dot = false, digit = false;
    for (char c : value) {
        if (c >= '0' && c <= '9') {
            digit = true;
        } else if (c == '.' && !dot) {
            dot = true;
        } else {
            return std::nullopt;
        }
    }
    // A lone "." passes the loop but is no number.
    if (!digit) return std::nullopt;
    const double d = std::strtod(std::string(value).c_str(), nullptr);
    // A long enough run of digits overflows to infinity, which would make an endless delay.
    if (!std::isfinite(d)) return std::nullopt;
    return d;
}

std::string maskSecrets(std::string_view body) {
    if (auto masked = maskedJsonText(body, std::string::npos)) return *masked;
    return "(" + std::to_string(body.size()) + " bytes, not JSON)";
}

APIClient::APIClient(std::string baseURL) : baseURL_(trimTrailingSlash(std::move(baseURL))) {
    retryWait_ = [](std::chrono::duration<double> delay, std::stop_token stop) { pauseUnlessStopped(delay, stop); };
}

void APIClient::setRetryWait(RetryWait wait) { retryWait_ = std::move(wait); }

void APIClient::setTokens(std::optional<std::string> accessToken, std::optional<std::string> refreshToken) {
    std::lock_guard lock(mutex_);
    accessToken_ = std::move(accessToken);
    refreshToken_ = std::move(refreshToken);
    // Calling the hook before the lock is released delivers updates in the order in which the
    // tokens changed.
    if (onTokensUpdated_) onTokensUpdated_(accessToken_, refreshToken_);
}

void APIClient::clearTokens() { setTokens(std::nullopt, std::nullopt); }

bool APIClient::hasAccessToken() const {
    std::lock_guard lock(mutex_);
    return accessToken_.has_value();
}

void APIClient::setOnTokensUpdated(TokensHook hook) {
    std::lock_guard lock(mutex_);
    onTokensUpdated_ = std::move(hook);
}

void APIClient::setStoredTokens(StoredTokens source) {
    std::lock_guard lock(mutex_);
    storedTokens_ = std::move(source);
}

int APIClient::refreshCount() const {
    std::lock_guard lock(mutex_);
    return refreshCount_;
}

// Segments "items" and "7" with the query items x=1 and a valueless y give the base followed by
// "/items/7?x=1&y".
std::string APIClient::urlFor(const Endpoint& endpoint) const {
    std::string url = baseURL_;
    for (const auto& segment : endpoint.segments) {
        // An empty or dot-only id would address another route once the URL is normalised.
        if (segment.empty() || segment == "." || segment == "..")
            throw std::invalid_argument("An id in a cloud route must not be empty, \".\" or \"..\"");
        url += '/';
        url += percentEncodePathSegment(segment);
    }
    if (endpoint.queryItems) {
        char sep = '?';
        for (const auto& [name, value] : *endpoint.queryItems) {
            url += sep;
            sep = '&';
            url += percentEncodeQueryValue(name);
            if (value) url += "=" + percentEncodeQueryValue(*value);
        }
    }
    return url;
}

// Adds no Authorization header: the refresh request goes out without one, and executeRequest
// appends its own.
HttpRequest APIClient::build(const Endpoint& endpoint) const {
    HttpRequest r;
    r.url = urlFor(endpoint);
    r.method = std::string(wireText(endpoint.method));
    r.timeout = kRequestTimeout;
    r.headers = {{"Content-Type", "application/json"},
                 {"Accept", "application/json"},
                 {"X-App-Version", std::string(kAppVersion)},
                 {"X-Device-Id", deviceIdentifier()},
                 {"Expect", ""}};
    // Strict handling makes dump throw on a string that is not valid UTF-8 instead of sending
    // altered text.
    if (endpoint.body) r.body = endpoint.body->dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
    return r;
}

HttpResponse APIClient::sendOnce(const HttpRequest& request) const {
    try {
        return http_.send(request);
    } catch (const HttpError& e) {
        throw APIError::network(e.what());
    }
}

// Needs the lock held and a refresh in flight. It watches the counter rather than isRefreshing_,
// because another refresh may begin before this thread wakes, and the flag alone would put it back
// to sleep.
void APIClient::waitForRefresh(std::unique_lock<std::mutex>& lock) {
    const auto generation = refreshGeneration_;
    refreshDone_.wait(lock, [&] { return refreshGeneration_ != generation; });
}

// Takes the token the server refused, so that a late 401 can be told from a fresh one. A caller
// that only waited is not told how the refresh ended; executeRequest sends again with whatever
// access token is then held.
void APIClient::refreshAccessToken(const std::optional<std::string>& failedToken) {
    std::unique_lock lock(mutex_);
    if (isRefreshing_) {
        waitForRefresh(lock);
        return;
    }
    // Another caller already replaced the token this request was refused with: use the new one.
    if (failedToken && accessToken_ && *accessToken_ != *failedToken) return;
    // Nothing is left to renew the session with, so the access token goes too and the hook learns
    // that both are gone.
    if (!refreshToken_) {
        accessToken_.reset();
        if (onTokensUpdated_) onTokensUpdated_(std::nullopt, std::nullopt);
        throw APIError::of(APIError::Kind::tokenRefreshFailed);
    }
    // From here this thread owns the refresh, and the flag makes others wait while the lock is
    // off. The exits below call finish, since a missed call would leave the waiters blocked. The
    // members are copied because they may change once the lock is released.
    isRefreshing_ = true;
    const std::string token = *refreshToken_;
    const StoredTokens stored = storedTokens_;
    const std::optional<std::string> rotatedAway = rotatedAway_;
    lock.unlock();

    // Call it with the lock held: flag and counter then change together, and no waiter can check
    // the counter between the change and the notification.
    auto finish = [&](std::unique_lock<std::mutex>& l) {
        isRefreshing_ = false;
        ++refreshGeneration_;
        refreshDone_.notify_all();
        (void)l;
    };
    std::optional<std::pair<std::string, std::string>> newer;
    if (stored) {
        try {
            newer = stored();
        } catch (const std::exception&) {
            newer.reset();  // an unreadable store: refresh as if nothing newer were there
        }
    }
    // The stored pair is adopted only when it is complete and really newer. If the last refresh
    // turned R1 into R2, a store still holding R1 is ignored and R2 is sent, while a store holding
    // R3 replaces the pair without a request. Before the first refresh rotatedAway is empty and
    // excludes nothing.
    if (newer && !newer->first.empty() && !newer->second.empty() && newer->second != token &&
        newer->second != rotatedAway) {
        lock.lock();
        accessToken_ = newer->first;
        refreshToken_ = newer->second;
        finish(lock);
        return;
    }
    lock.lock();
    // Counted before sending, so a refresh that fails on the network counts as well.
    ++refreshCount_;
    lock.unlock();
    HttpResponse reply;
    try {
        // Going to http_ directly means that a 401 here reaches the status checks below instead of
        // asking for another refresh.
        reply = http_.send(build(AuthEndpoint::refresh(token)));
    } catch (const HttpError& e) {
        lock.lock();
        finish(lock);
        throw APIError::network(e.what());
    } catch (...) {
        // build can throw as well, for example on text that is not UTF-8, and the waiters must be
        // released then too.
        lock.lock();
        finish(lock);
        throw;
    }
    lock.lock();
    // A 503, 429 or 408 leaves both tokens in place; a 400 or 401 passes on to the next branch,
    // which drops them.
    if (reply.status != 200 && !refusedByServer(reply.status)) {
        // A server fault or a rate limit says nothing about the session: keep it for a later try.
        finish(lock);
        if (reply.status == 429) throw APIError::rateLimited();
        throw APIError::server(reply.status);
    }
    if (reply.status != 200) {
        // The server refused the refresh token: the session is over.
        accessToken_.reset();
        refreshToken_.reset();
        if (onTokensUpdated_) onTokensUpdated_(std::nullopt, std::nullopt);
        finish(lock);
        throw APIError::of(APIError::Kind::tokenRefreshFailed);
    }
    try {
        const auto j = nlohmann::json::parse(reply.body, nullptr, false);
        if (j.is_discarded()) throw DecodingError("The reply is not valid JSON");
        // Both tokens are decoded before a member is assigned, so a malformed reply leaves the old
        // pair untouched.
        const AuthTokens tokens = decodeReply(j, [](const nlohmann::json& v) { return AuthTokens::decode(v); });
        accessToken_ = tokens.accessToken;
        refreshToken_ = tokens.refreshToken;
        // Remembers the token just used up, so the next refresh does not take it back from a store
        // that has not caught up.
        rotatedAway_ = token;
        if (onTokensUpdated_) onTokensUpdated_(accessToken_, refreshToken_);
    } catch (const DecodingError& e) {
        finish(lock);
        throw APIError::decoding(e.what());
    } catch (...) {
        finish(lock);
        throw;
    }
    finish(lock);
}

// Waits, then replays the same request, bearer included, up to three times. No header gives waits
// of 1, 2 and 4 seconds, and "5" gives 5, 10 and 20. The cap applies to the base and not to the
// doubled waits, so "120" gives 60, 120 and 240.
APIReply APIClient::rateLimited(const HttpRequest& request, const HttpResponse& first, std::stop_token stop) {
    double base = 1.0;
    if (auto header = first.header("Retry-After")) {
        if (auto seconds = parseRetryAfter(*header)) base = std::min(*seconds, kMaxRetryAfterSeconds);
    }
    for (int k = 0;; ++k) {
        const double delay = base * std::pow(2.0, k);
        char text[96];
        std::snprintf(text, sizeof text, "Rate limited, retrying in %.1fs (attempt %d/3)", delay, k + 1);
        logWarning(kClientLog, text);
        retryWait_(std::chrono::duration<double>(delay), stop);
        // The wait returns early on a stop without saying so; unchecked, a cancelled request would
        // be sent again at once.
        if (stop.stop_requested()) throw HttpError(HttpError::Kind::Cancelled, "The request was cancelled");
        const HttpResponse r = sendOnce(request);
        // k is 0, 1 and 2 for the three replays, so the third 429 falls through to the throw.
        if (r.status == 429 && k < 2) continue;
        if (r.status == 429) {
            // Three waits were not enough: the user is asked to try again later, without a time.
            throw APIError::rateLimited();
        }
        if (r.status < 400) return {r.body, r.status, r.headers};
        // A 401 on a replay ends here as an error, without a token refresh.
        throw apiErrorFromResponse(r.status, r.body);
    }
}

APIReply APIClient::executeRequest(const Endpoint& endpoint, std::stop_token stop) {
    std::optional<std::string> token;
    {
        std::unique_lock lock(mutex_);
        // Waiting first avoids sending a token that is about to be replaced.
        if (endpoint.requiresAuth && isRefreshing_) waitForRefresh(lock);
        // The copy is what refreshAccessToken later compares with the current token to see whether
        // another thread has already renewed it.
        token = accessToken_;
    }
    HttpRequest request = build(endpoint);
    if (endpoint.requiresAuth) {
        if (!token) throw APIError::of(APIError::Kind::unauthorized);
        request.headers.emplace_back("Authorization", "Bearer " + *token);
    }
    printRequest(request, endpoint);
    const HttpResponse reply = sendOnce(request);
    printResponse(reply, endpoint);

    if (reply.status == 401 && endpoint.requiresAuth) {
        refreshAccessToken(token);
        // Built afresh because the first request still carries the refused bearer.
        HttpRequest again = build(endpoint);
        {
            std::lock_guard lock(mutex_);
            if (accessToken_) again.headers.emplace_back("Authorization", "Bearer " + *accessToken_);
        }
        const HttpResponse second = sendOnce(again);
        if (second.status < 400) return {second.body, second.status, second.headers};
        // The second answer is final: another 401 or a 429 is thrown without a further refresh or
        // wait.
        throw apiErrorFromResponse(second.status, second.body);
    }
    if (reply.status == 429) return rateLimited(request, reply, stop);
    // Redirect statuses that reach this point are returned to the caller like successes.
    if (reply.status < 400) return {reply.body, reply.status, reply.headers};
    throw apiErrorFromResponse(reply.status, reply.body);
}

nlohmann::json APIClient::requestJson(const Endpoint& endpoint, std::stop_token stop) {
    const APIReply reply = executeRequest(endpoint, stop);
    auto j = nlohmann::json::parse(reply.body, nullptr, false);
    // The library's parse message quotes the bytes it read; ours never does.
    if (j.is_discarded()) throw APIError::decoding("The reply is not valid JSON");
    return j;
}

std::optional<nlohmann::json> APIClient::requestOptionalJson(const Endpoint& endpoint, std::stop_token stop) {
    const APIReply reply = executeRequest(endpoint, stop);
    if (reply.body.empty()) return std::nullopt;
    std::string_view text = reply.body;
    const auto first = text.find_first_not_of(" \t\r\n");
    const auto last = text.find_last_not_of(" \t\r\n");
    // " null\n" trims to "null" and is absent. A body of blanks alone has no first character, so
    // it goes on to the parser and fails as invalid JSON.
    if (first != std::string_view::npos && text.substr(first, last - first + 1) == "null") return std::nullopt;
    auto j = nlohmann::json::parse(reply.body, nullptr, false);
    if (j.is_discarded()) throw APIError::decoding("The reply is not valid JSON");
    return j;
}

}  // namespace vq
