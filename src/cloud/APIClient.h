#pragma once
// The one client of the cloud REST API. It turns an Endpoint into an HTTP request with JSON
// headers, the application version and the device id, adds the bearer token, refreshes an expired
// access token with at most one refresh in flight, backs off when the server rate-limits, and maps
// every failure to an APIError. It holds the session's two tokens in memory only; a hook installed
// by start-up persists them.
//
// The log shows each request's first send and its reply as two blocks of info lines on standard
// error ("[API] ➡️ REQUEST ..."): method and URL, the headers but Authorization, the status and the
// JSON bodies with their secrets masked and cut to 1000 characters. The bodies of the auth routes
// and of the account key are never printed; a body that is not JSON, which cannot be masked, only
// at debug level.
//
// Thread safety: an actor. Every method may be called from any thread at once; the blocking ones
// (executeRequest, request*) send HTTP and must not run on the main thread. Several requests are in
// flight at once; the token state is guarded by one mutex.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "cloud/APIError.h"
#include "cloud/Endpoint.h"
#include "core/http/HttpClient.h"
#include "core/model/JsonFields.h"

namespace vq {

inline constexpr std::string_view kAppVersion = "2.1.1";

// The API base URL, ending in "/api/v1": VELQUARION_CLOUD_URL when set, else the build's value.
// Read once per process.
const std::string& apiBaseURL();
// The web domain whose https links with the path /auth/callback complete a browser sign-in.
const std::string& cloudWebHost();
// This machine's identifier (stable per machine where a machine id exists, else random per run).
const std::string& deviceIdentifier();
// The computer's name as sent with a sign-in; "Linux" when the system reports none.
std::string deviceName();

struct APIReply {
    std::string body;
    int status = 0;
    HttpHeaders headers;
};

class APIClient {
public:
    using TokensHook =
        std::function<void(const std::optional<std::string>& access, const std::optional<std::string>& refresh)>;
    // How the client waits before it sends a rate-limited request again; it returns early when
    // `stop` is requested. The default sleeps; a test records the schedule instead.
    using RetryWait = std::function<void(std::chrono::duration<double> delay, std::stop_token stop)>;

    explicit APIClient(std::string baseURL = apiBaseURL());

    const std::string& baseURL() const { return baseURL_; }

    // Stores both values as given, then calls the hook with them. The hook runs under the client's
    // lock: it must return promptly and never call back into the client.
    void setTokens(std::optional<std::string> accessToken, std::optional<std::string> refreshToken);
    void clearTokens();
    bool hasAccessToken() const;
    void setOnTokensUpdated(TokensHook hook);
    // Where the stored session lives that other programs share (the application and the developer
    // command): its access and refresh token, absent when none is stored. Asked before each
    // refresh, without the client's lock. A stored refresh token other than this client's means
    // another program has refreshed the session already; its pair is taken instead of refreshing,
    // because the server ends a session whose rotated-away refresh token is used again.
    using StoredTokens = std::function<std::optional<std::pair<std::string, std::string>>()>;
    void setStoredTokens(StoredTokens source);
    // Before any request is sent.
    void setRetryWait(RetryWait wait);

    // Sends one endpoint with the client's rules (bearer, one refresh, back-off: after a 429 it
    // waits Retry-After seconds (1 without one, 60 at most), then twice that, then four times,
    // sending at most four times in all; the last 429 is thrown as rateLimited with its Retry-After,
    // any other failure as its own error). Throws APIError,
    // or std::invalid_argument for a path segment that cannot be one ("", "." or ".."). A stop
    // request during a back-off wait throws HttpError(Cancelled).
    APIReply executeRequest(const Endpoint& endpoint, std::stop_token stop = {});
    // executeRequest, then the body as JSON (APIError::decodingError when it is not JSON).
    nlohmann::json requestJson(const Endpoint& endpoint, std::stop_token stop = {});
    // A reply with no bytes, or the JSON null (blanks around it allowed), is absent.
    std::optional<nlohmann::json> requestOptionalJson(const Endpoint& endpoint, std::stop_token stop = {});

    // request<T>: requestJson then T::decode; decoding failures become APIError::decodingError.
    template <class T>
    T request(const Endpoint& endpoint, std::stop_token stop = {}) {
        return decodeReply(requestJson(endpoint, stop), [](const nlohmann::json& j) { return T::decode(j); });
    }
    // A top-level JSON array whose elements decode with `decodeElement`; one bad element fails all.
    template <class T, class F>
    std::vector<T> requestList(const Endpoint& endpoint, F decodeElement, std::stop_token stop = {}) {
        return decodeReply(requestJson(endpoint, stop), [&](const nlohmann::json& j) {
            if (!j.is_array()) throw DecodingError("Expected a JSON array");
            std::vector<T> out;
            out.reserve(j.size());
            for (const auto& e : j) out.push_back(decodeElement(e));
            return out;
        });
    }

    // Runs `fn(json)`, turning a DecodingError or a JSON library error into APIError::decodingError.
    template <class F>
    static auto decodeReply(const nlohmann::json& j, F&& fn) -> decltype(fn(j)) {
        try {
            return fn(j);
        } catch (const DecodingError& e) {
            throw APIError::decoding(e.what());
        } catch (const nlohmann::json::exception&) {
            throw APIError::decoding("The reply does not have the expected shape");
        }
    }

    // The full URL of an endpoint (segments percent-encoded). Throws as executeRequest does.
    std::string urlFor(const Endpoint& endpoint) const;

    // Number of refresh requests this client has sent (for diagnostics and tests).
    int refreshCount() const;

private:
    HttpRequest build(const Endpoint& endpoint) const;
    HttpResponse sendOnce(const HttpRequest& request) const;
    void refreshAccessToken(const std::optional<std::string>& failedToken);
    APIReply rateLimited(const HttpRequest& request, const HttpResponse& first, std::stop_token stop);
    void waitForRefresh(std::unique_lock<std::mutex>& lock);

    const std::string baseURL_;
    HttpClient http_;

    mutable std::mutex mutex_;
    std::condition_variable refreshDone_;
    std::optional<std::string> accessToken_;
    std::optional<std::string> refreshToken_;
    bool isRefreshing_ = false;
    std::uint64_t refreshGeneration_ = 0;
    int refreshCount_ = 0;
    TokensHook onTokensUpdated_;
    StoredTokens storedTokens_;
    // The refresh token this client's last refresh used up: a store still holding it is behind
    // this client, not ahead of it.
    std::optional<std::string> rotatedAway_;
    RetryWait retryWait_;
};

// Seconds of a Retry-After value when the whole text is a decimal number; else absent.
std::optional<double> parseRetryAfter(std::string_view value);
// The JSON text as it was, with the values of password, accessToken, refreshToken, token, code
// and key masked at any depth; text that is not JSON is not shown at all.
std::string maskSecrets(std::string_view body);

}  // namespace vq
