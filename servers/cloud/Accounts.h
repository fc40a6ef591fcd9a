#pragma once
// The server's account model: users with scrypt password hashes and a 32-byte data key, sessions
// per device, short-lived access tokens and rotating refresh tokens (a refresh token used twice
// revokes its session), single-use codes for the browser sign-in, and the mail outbox for
// password-reset and verification links. Tokens are stored only as SHA-256 digests.
//
// A password hash records its scrypt parameters ("scrypt$N$r$p$salt$hash"), so hashes made with
// older, weaker parameters still verify; a sign-in with one replaces it by a hash with today's.
// Each hash takes 128 MB for about half a second, so only a few run at once (passwordHashesAtOnce).
// Thread safety: every method locks the database's mutex itself.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Database.h"
#include "RateLimiter.h"

namespace vqcloud {

// Failures a route answers with its status and message; `errors` becomes the 422 list.
struct ApiFailure {
    int status;
    std::string message;
    std::vector<std::pair<std::string, std::string>> errors;  // (field, message)
    int retryAfter = 0;                                       // seconds, sent as Retry-After when set
};

std::string randomHex(std::size_t bytes);
std::string sha256Hex(const std::string& text);
std::string base64(const std::string& bytes);
std::string isoNow();
std::string isoFrom(std::int64_t unixSeconds);
// Seconds since the epoch: the system clock in velquarion-cloud; in velquarion-cloud-testclock, a
// build for tests only, moved forward by the tests' clock file (ServerClock.cpp).
std::int64_t unixNow();

struct ScryptParameters {
    std::uint64_t n = std::uint64_t(1) << 17;
    std::uint64_t r = 8;
    std::uint64_t p = 1;
    friend bool operator==(const ScryptParameters&, const ScryptParameters&) = default;
};
// How many password hashes may run at once: each takes 128 MB.
unsigned passwordHashesAtOnce();
// What new hashes use.
inline constexpr ScryptParameters kPasswordHashing{};
// "scrypt$N$r$p$salt$hash" of the password with a fresh salt.
std::string hashPassword(const std::string& password, const ScryptParameters& parameters = kPasswordHashing);
// Whether the password matches a stored hash, and the parameters the hash was made with.
struct PasswordCheck {
    bool matches = false;
    ScryptParameters parameters;
};
PasswordCheck verifyPassword(const std::string& password, const std::string& stored);

struct Config {
    std::int64_t accessTtlSeconds = 900;
    std::int64_t refreshTtlSeconds = 30LL * 24 * 3600;
    std::filesystem::path outbox;  // where mail that would be sent is written
};

struct Caller {
    std::string userId;
    std::string sessionId;
};

struct IssuedTokens {
    std::string accessToken;
    std::string refreshToken;
    std::int64_t expiresIn = 0;
};

// The account of a live access token, read on a connection of its own so the listener's thread
// never waits for requests that hold the main connection. Throws std::runtime_error when it cannot read.
// Thread safety: an actor; any thread.
class LiveTokens {
public:
    explicit LiveTokens(const std::filesystem::path& file) : db_(file, Database::Mode::readOnly) {}
    // The user id; none for a token that is unknown, expired or of a revoked session.
    std::optional<std::string> accountOf(const std::string& accessToken);

private:
    Database db_;
};

class Accounts {
public:
    // Sign-ins count against each account's attempts in `limiter`.
    Accounts(Database& db, Config config, RateLimiter& limiter);

    static void createSchema(Database& db);

    // Validation failures are 422 with field errors; an existing e-mail is 422 on "email".
    nlohmann::json registerUser(const std::string& email, const std::string& password, const std::string& deviceName,
                                const std::string& deviceId, const std::string& ip, const std::string& userAgent);
    // 401 for an unknown e-mail or a wrong password (the same answer for both); 429 once the
    // address has had its attempts of the window, known or not; 400 for an address that hides
    // characters (as on every route that takes an address).
    nlohmann::json login(const std::string& email, const std::string& password, const std::string& deviceName,
                         const std::string& deviceId, const std::string& ip, const std::string& userAgent);
    // The user id when the e-mail and password match; absent otherwise. A match against a hash made
    // with other parameters than today's stores a new hash. Counts against the account's attempts
    // (429 past them), as login does.
    std::optional<std::string> checkPassword(const std::string& email, const std::string& password);
    IssuedTokens refresh(const std::string& refreshToken);
    // The caller of a bearer token that is known, unexpired and of a live session.
    std::optional<Caller> authenticate(const std::string& accessToken);

    nlohmann::json me(const std::string& userId);
    nlohmann::json sessions(const std::string& userId);
    void revokeSession(const std::string& userId, const std::string& sessionId);  // 404 when not the user's
    void logout(const Caller& caller);
    std::string encryptionKey(const std::string& userId);  // base64

    std::string issueOAuthCode(const std::string& userId);
    IssuedTokens exchangeOAuthCode(const std::string& code, const std::string& deviceName, const std::string& deviceId,
                                   const std::string& ip, const std::string& userAgent);

    void forgotPassword(const std::string& email);
    void resetPassword(const std::string& token, const std::string& password);
    void verifyEmail(const std::string& token);
    std::optional<std::string> userIdForEmail(const std::string& email);

private:
    nlohmann::json userJson(const std::string& userId);
    std::string createSession(const std::string& userId, const std::string& deviceName, const std::string& deviceId,
                              const std::string& ip, const std::string& userAgent);
    IssuedTokens issueTokens(const std::string& sessionId);
    void writeMail(const std::string& email, const std::string& subject, const std::string& text);

    Database& db_;
    Config config_;
    RateLimiter& limiter_;
};

}  // namespace vqcloud
