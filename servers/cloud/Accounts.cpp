/*
 * Keeps user accounts and signed-in sessions in a SQL database: passwords become scrypt hashes,
 * and sign-in, refresh and one-time tokens are stored as SHA-256 digests while the plain values go
 * to the caller or into a mail file. createSchema has to run before the account methods.
 * Registration, login and the OAuth exchange meet in createSession and then issueTokens, and later
 * requests present the access token to authenticate or accountOf. Public methods take the database
 * mutex themselves, while userJson, createSession and issueTokens expect it held. Slow hashing
 * happens before the mutex is taken.
 */
#include "Accounts.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <semaphore>
#include <thread>

#include "EmailAddress.h"
#include "base/Log.h"

namespace vqcloud {

namespace {

// A stored hash asking for more than this is refused rather than computed.
constexpr std::uint64_t kMaxScryptBytes = 1ull << 30;
// Seconds an OAuth code can be exchanged after it is issued. One made at time 1000 is accepted up
// to 1299 and refused at 1300, because the check is expires_at <= now.
constexpr std::int64_t kCodeLifetime = 300;
// Seconds a mailed password reset token stays usable. The email verification token has its own,
// longer lifetime in registerUser.
constexpr std::int64_t kMailTokenLifetime = 3600;
// How far a session's last_used_at may lag behind its real use before authenticate writes it
// again.
constexpr std::int64_t kLastUseResolutionSeconds = 60;

// High half of the byte first, in lower case: the byte 175 gives digits 10 and 15, so "af". Stored
// digests and password hashes are compared as this text, so changing the case or order would make
// existing rows unmatchable.
std::string toHex(const unsigned char* p, std::size_t n) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    out.reserve(n * 2);
    for (std::size_t i = 0; i < n; ++i) {
        out += digits[p[i] >> 4];
        out += digits[p[i] & 15];
    }
    return out;
}

// The memory scrypt needs for these parameters: its V array and B blocks, as OpenSSL counts them.
std::uint64_t scryptBytes(const ScryptParameters& k) { return 128 * k.r * (k.n + 2) + 128 * k.r * k.p; }

// The range limits come before the memory sum so that huge values cannot wrap around 64 bits and
// look small. With r = 8 and p = 1, n = 2^19 needs about 512 MB and passes, while n = 2^20 needs
// 1,073,744,896 bytes, just over the limit of 1,073,741,824, and is refused.
bool acceptable(const ScryptParameters& k) {
    const bool powerOfTwo = k.n >= 2 && (k.n & (k.n - 1)) == 0;
    return powerOfTwo && k.n <= (1ull << 24) && k.r >= 1 && k.r <= 64 && k.p >= 1 && k.p <= 16 &&
           scryptBytes(k) <= kMaxScryptBytes;
}

// Each hash holds 128 MB while it runs: a burst of sign-ins waits here instead of taking the
// machine's memory. (The requests that hash run on a queue with as many threads, so in the server
// nothing waits here; the bound holds for any other caller too.)
std::counting_semaphore<>& hashingSlots() {
    // Built on the first call and then shared by the whole process, so the bound covers callers on
    // different threads together.
    static std::counting_semaphore<> slots(passwordHashesAtOnce());
    return slots;
}

// Returns 32 raw bytes, not text. The salt goes in as the characters it is stored as, without
// decoding the hex; hashPassword and verifyPassword both rely on that, so decoding it in one place
// would break every stored password.
std::string scrypt(const std::string& password, const std::string& salt, const ScryptParameters& k) {
    unsigned char out[32];
    hashingSlots().acquire();
    // OpenSSL refuses anything above 32 MB unless told how much it may take.
    const int ok = EVP_PBE_scrypt(password.data(), password.size(), reinterpret_cast<const unsigned char*>(salt.data()),
                                  salt.size(), k.n, k.r, k.p, scryptBytes(k) + 1024 * 1024, out, sizeof out);
    // Given back before the result is checked, so a failed hash does not keep its slot when the
    // throw below leaves the function.
    hashingSlots().release();
    if (ok != 1) throw std::runtime_error("password hashing failed");
    return std::string(reinterpret_cast<char*>(out), sizeof out);
}

// Accepts plain decimal digits and nothing else: "16384" is read, while "", "-1", "12x" and a
// value too big for 64 bits give nullopt. The end pointer test is what catches trailing
// characters, as from_chars stops at them without an error.
std::optional<std::uint64_t> number(const std::string& text) {
    std::uint64_t v = 0;
    auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || p != text.data() + text.size() || text.empty()) return std::nullopt;
    return v;
}

// The compared form of an address a caller sent; 400 for one that hides characters.
std::string comparedEmail(const std::string& email) {
    auto compared = normalisedEmail(email);
    if (!compared) throw ApiFailure{400, kHiddenCharacters, {}};
    return std::move(*compared);
}

// Rows stored before addresses were compared in today's form (only trimmed and ASCII lower-cased)
// take that form, so their owners sign in with whatever form they type. A row whose form another
// row holds already, or that holds a refused character, is left as it is and counted in the log.
void normaliseStoredEmails(Database& db) {
    // Changes are gathered first and applied after the SELECT is closed, so the table is not
    // altered while it is being scanned.
    std::vector<std::pair<std::string, std::string>> changes;  // (id, new form)
    int refused = 0;
    {
        Statement s(db, "SELECT id, email FROM users");
        while (s.step()) {
            const std::string stored = s.text(1);
            const auto compared = normalisedEmail(stored);
            if (!compared)
                ++refused;
            else if (*compared != stored)
                changes.emplace_back(s.text(0), *compared);
        }
    }
    int clashes = 0;
    Transaction tx(db);
    for (const auto& [id, email] : changes) {
        // OR IGNORE turns a clash with the UNIQUE email column into a row that is not changed,
        // instead of an error that would stop the whole pass. If two rows reduce to the same form,
        // the first takes it and the second shows up as zero changes.
        Statement u(db, "UPDATE OR IGNORE users SET email = ? WHERE id = ?");
        u.bind(1, email).bind(2, id);
        u.run();
        if (db.changes() == 0) ++clashes;
    }
    tx.commit();
    if (refused > 0 || clashes > 0)
        vq::logWarning("velquarion-cloud", std::to_string(refused) + " stored addresses hold hidden characters and " +
                                               std::to_string(clashes) +
                                               " read the same as another account's; they stay as they are");
}

// A shape check, not proof that the address exists: one '@' with something on both sides, at most
// 254 bytes, no white space and no angle brackets. "a@b" passes; "@b", "a@" and "a@b@c" do not.
// Refusing white space also keeps line breaks out of the "To:" line that writeMail produces. The
// cast to unsigned char is needed because isspace is undefined for negative values.
bool plausibleEmail(const std::string& email) {
    const auto at = email.find('@');
    if (at == std::string::npos || at == 0 || at + 1 >= email.size() || email.size() > 254) return false;
    if (email.find('@', at + 1) != std::string::npos) return false;
    return std::none_of(email.begin(), email.end(),
                        [](char c) { return std::isspace(static_cast<unsigned char>(c)) || c == '<' || c == '>'; });
}

ApiFailure unauthorized() { return {401, "Unauthorized", {}}; }

}  // namespace

// A quarter of the hardware threads, kept between 1 and 4: 8 threads allow 2 hashes, 64 allow 4.
// hardware_concurrency may return 0 when the count is unknown, and the lower bound turns that into
// 1, without which no hash could ever start.
unsigned passwordHashesAtOnce() { return std::clamp(std::thread::hardware_concurrency() / 4, 1u, 4u); }

// The result carries its own parameters and salt as scrypt$n$r$p$salt$hash, so verifyPassword can
// check it after the default cost changes. A fresh 16-byte salt per call means equal passwords
// give different strings.
std::string hashPassword(const std::string& password, const ScryptParameters& parameters) {
    const std::string salt = randomHex(16);
    const std::string h = scrypt(password, salt, parameters);
    return "scrypt$" + std::to_string(parameters.n) + "$" + std::to_string(parameters.r) + "$" +
           std::to_string(parameters.p) + "$" + salt + "$" +
           toHex(reinterpret_cast<const unsigned char*>(h.data()), h.size());
}

PasswordCheck verifyPassword(const std::string& password, const std::string& stored) {
    std::vector<std::string> parts;
    std::size_t pos = 0;
    // Stops at seven parts, one more than a valid hash has, so a string with too many '$' is
    // recognised without splitting all of it. At the last part next is npos, and substr cuts the
    // oversized length down to what is left.
    while (parts.size() < 7) {
        const auto next = stored.find('$', pos);
        parts.push_back(stored.substr(pos, next - pos));
        if (next == std::string::npos) break;
        pos = next + 1;
    }
    PasswordCheck check;
    if (parts.size() != 6 || parts[0] != "scrypt") return check;
    const auto n = number(parts[1]), r = number(parts[2]), p = number(parts[3]);
    if (!n || !r || !p) return check;
    // Filled in before the limits are tested, so the caller sees the parameters read from the
    // string even when they are refused. checkPassword compares them with the current cost to
    // decide on a new hash.
    check.parameters = {*n, *r, *p};
    if (!acceptable(check.parameters)) return check;
    const std::string h = scrypt(password, parts[4], check.parameters);
    const std::string hex = toHex(reinterpret_cast<const unsigned char*>(h.data()), h.size());
    // The lengths must agree first, because CRYPTO_memcmp reads the same number of bytes from both
    // sides. Its running time does not depend on where the first difference lies, unlike an
    // ordinary string comparison.
    check.matches = hex.size() == parts[5].size() && CRYPTO_memcmp(hex.data(), parts[5].data(), hex.size()) == 0;
    return check;
}

// Answers which account a token belongs to without updating the session's last use, unlike
// authenticate. An unknown, expired or revoked token gives nullopt, and an empty one does so
// without reaching the database.
std::optional<std::string> LiveTokens::accountOf(const std::string& accessToken) {
    if (accessToken.empty()) return std::nullopt;
    std::lock_guard lock(db_.mutex());
    Statement s(db_,
                "SELECT s.user_id FROM access_tokens a JOIN sessions s ON s.id = a.session_id "
                "WHERE a.digest = ? AND a.expires_at > ? AND s.revoked = 0");
    s.bind(1, sha256Hex(accessToken)).bind(2, unixNow());
    if (!s.step()) return std::nullopt;
    return s.text(0);
}

// The text is twice as long as the byte count: randomHex(16) gives 32 characters. It throws when
// OpenSSL cannot supply random bytes, so a predictable id or token is not handed out.
std::string randomHex(std::size_t bytes) {
    std::vector<unsigned char> buffer(bytes);
    if (RAND_bytes(buffer.data(), static_cast<int>(bytes)) != 1) throw std::runtime_error("no random source");
    return toHex(buffer.data(), bytes);
}

// Tokens are looked up by this digest, so the database holds no plain token. A token presented
// later is hashed the same way and matched against the primary key.
std::string sha256Hex(const std::string& text) {
    unsigned char d[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), d);
    return toHex(d, sizeof d);
}

std::string base64(const std::string& bytes) {
    // Three bytes become four characters, rounded up, plus one for the terminating zero that
    // EVP_EncodeBlock writes but leaves out of its count. For 32 bytes that is 4 * 11 + 1 = 45,
    // cut to 44 below.
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

// UTC in a fixed-width layout with the largest unit first, so two results sort as text in time
// order. authenticate depends on that when it compares stored times.
std::string isoFrom(std::int64_t t) {
    std::time_t tt = static_cast<std::time_t>(t);
    std::tm tm{};
    gmtime_r(&tt, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

std::string isoNow() { return isoFrom(unixNow()); }

Accounts::Accounts(Database& db, Config config, RateLimiter& limiter)
    : db_(db), config_(std::move(config)), limiter_(limiter) {}

// Can be run at each start: IF NOT EXISTS leaves present tables and their rows alone. For the same
// reason, adding a column to a statement here does not add it to a table that already exists.
void Accounts::createSchema(Database& db) {
    db.exec(R"SQL(
CREATE TABLE IF NOT EXISTS users(id TEXT PRIMARY KEY, email TEXT NOT NULL UNIQUE, password_hash TEXT NOT NULL,
  email_verified INTEGER NOT NULL DEFAULT 0, created_at TEXT NOT NULL, data_key BLOB NOT NULL);
CREATE TABLE IF NOT EXISTS sessions(id TEXT PRIMARY KEY, user_id TEXT NOT NULL REFERENCES users(id),
  device_name TEXT, device_id TEXT, ip_address TEXT, user_agent TEXT, created_at TEXT NOT NULL,
  last_used_at TEXT NOT NULL, revoked INTEGER NOT NULL DEFAULT 0);
CREATE INDEX IF NOT EXISTS sessions_user ON sessions(user_id);
CREATE TABLE IF NOT EXISTS access_tokens(digest TEXT PRIMARY KEY, session_id TEXT NOT NULL, expires_at INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS refresh_tokens(digest TEXT PRIMARY KEY, session_id TEXT NOT NULL, expires_at INTEGER NOT NULL,
  used INTEGER NOT NULL DEFAULT 0);
CREATE TABLE IF NOT EXISTS one_time_codes(digest TEXT PRIMARY KEY, kind TEXT NOT NULL, user_id TEXT NOT NULL,
  expires_at INTEGER NOT NULL, used INTEGER NOT NULL DEFAULT 0);
CREATE TABLE IF NOT EXISTS settings(user_id TEXT PRIMARY KEY, body TEXT NOT NULL, version INTEGER NOT NULL,
  synced_at TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS synonyms(user_id TEXT PRIMARY KEY, body TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS feedback(id INTEGER PRIMARY KEY, user_id TEXT NOT NULL, project_id TEXT NOT NULL,
  event TEXT NOT NULL, received_at TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS indexes(id TEXT PRIMARY KEY, user_id TEXT NOT NULL, name TEXT NOT NULL,
  project_path TEXT NOT NULL, file_count INTEGER NOT NULL DEFAULT 0, total_size INTEGER NOT NULL DEFAULT 0,
  last_indexed_at TEXT, created_at TEXT NOT NULL, UNIQUE(user_id, project_path));
CREATE TABLE IF NOT EXISTS vectors(index_id TEXT NOT NULL, point_id TEXT NOT NULL, vector BLOB NOT NULL,
  payload TEXT NOT NULL, file_path TEXT NOT NULL, PRIMARY KEY(index_id, point_id));
CREATE INDEX IF NOT EXISTS vectors_file ON vectors(index_id, file_path);
CREATE TABLE IF NOT EXISTS teams(id TEXT PRIMARY KEY, name TEXT NOT NULL, slug TEXT NOT NULL UNIQUE,
  created_at TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS team_members(team_id TEXT NOT NULL, user_id TEXT NOT NULL, role TEXT NOT NULL,
  joined_at TEXT NOT NULL, PRIMARY KEY(team_id, user_id));
CREATE TABLE IF NOT EXISTS team_projects(id TEXT PRIMARY KEY, team_id TEXT NOT NULL, name TEXT NOT NULL,
  description TEXT, created_at TEXT NOT NULL, updated_at TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS team_files(id TEXT PRIMARY KEY, project_id TEXT NOT NULL, name TEXT NOT NULL,
  content BLOB NOT NULL, created_at TEXT NOT NULL);
)SQL");
    // Comes after the statements above because it reads and updates the users table, which a new
    // database does not have until then.
    normaliseStoredEmails(db);
}

// Takes no lock; the caller holds the database mutex. Inside a transaction it also sees a row
// inserted earlier in that transaction, which registerUser uses to build its reply before the
// commit.
nlohmann::json Accounts::userJson(const std::string& userId) {
    Statement s(db_, "SELECT id, email, email_verified, created_at FROM users WHERE id = ?");
    s.bind(1, userId);
    if (!s.step()) throw ApiFailure{404, "User not found", {}};
    return {{"id", s.text(0)}, {"email", s.text(1)}, {"emailVerified", s.integer(2) != 0}, {"createdAt", s.text(3)}};
}

// Inserts the row and returns its id, without a lock or transaction of its own. The callers wrap
// it together with issueTokens, so a session is not left behind without tokens.
std::string Accounts::createSession(const std::string& userId, const std::string& deviceName,
                                    const std::string& deviceId, const std::string& ip, const std::string& userAgent) {
    const std::string id = randomHex(16);
    const std::string now = isoNow();
    Statement s(
        db_,
        "INSERT INTO sessions(id, user_id, device_name, device_id, ip_address, user_agent, created_at, last_used_at) "
        "VALUES(?,?,?,?,?,?,?,?)");
    s.bind(1, id)
        .bind(2, userId)
        .bind(3, deviceName)
        .bind(4, deviceId)
        .bind(5, ip)
        .bind(6, userAgent)
        .bind(7, now)
        .bind(8, now);
    s.run();
    return id;
}

// This is the one moment the plain tokens exist here: the rows keep their digests, so a lost token
// can be replaced but not read back. Both rows point to the same session, which is how revoking it
// stops both. The caller holds the mutex and commits.
IssuedTokens Accounts::issueTokens(const std::string& sessionId) {
    IssuedTokens t{randomHex(32), randomHex(32), config_.accessTtlSeconds};
    Statement a(db_, "INSERT INTO access_tokens(digest, session_id, expires_at) VALUES(?,?,?)");
    a.bind(1, sha256Hex(t.accessToken)).bind(2, sessionId).bind(3, unixNow() + config_.accessTtlSeconds);
    a.run();
    Statement r(db_, "INSERT INTO refresh_tokens(digest, session_id, expires_at) VALUES(?,?,?)");
    r.bind(1, sha256Hex(t.refreshToken)).bind(2, sessionId).bind(3, unixNow() + config_.refreshTtlSeconds);
    r.run();
    return t;
}

nlohmann::json Accounts::registerUser(const std::string& rawEmail, const std::string& password,
                                      const std::string& deviceName, const std::string& deviceId, const std::string& ip,
                                      const std::string& userAgent) {
    const std::string email = comparedEmail(rawEmail);
    // Problems are collected rather than thrown one at a time, so a bad address and a short
    // password are reported in one reply. Password lengths are counted in bytes, so a character
    // outside ASCII counts more than once in UTF-8.
    std::vector<std::pair<std::string, std::string>> errors;
    if (!plausibleEmail(email)) errors.emplace_back("email", "Email must be a valid email address");
    if (password.size() < 8) errors.emplace_back("password", "Password must be at least 8 characters");
    if (password.size() > 1024) errors.emplace_back("password", "Password must be at most 1024 characters");
    if (!errors.empty()) throw ApiFailure{422, "Validation failed", errors};
    const std::string hash = hashPassword(password);  // slow: outside the lock
    // The account's own 32-byte data key, made once here and handed out later by encryptionKey.
    unsigned char key[32];
    if (RAND_bytes(key, sizeof key) != 1) throw std::runtime_error("no random source");

    std::lock_guard lock(db_.mutex());
    Transaction tx(db_);
    {
        // The lookup and the insert happen under the same lock, so another registration through
        // this mutex cannot slip in between. It gives a readable 422 where the UNIQUE column would
        // otherwise fail the insert.
        Statement exists(db_, "SELECT 1 FROM users WHERE email = ?");
        exists.bind(1, email);
        if (exists.step())
            throw ApiFailure{422, "Validation failed", {{"email", "An account with this email already exists"}}};
    }
    const std::string id = randomHex(16);
    Statement s(db_, "INSERT INTO users(id, email, password_hash, created_at, data_key) VALUES(?,?,?,?,?)");
    s.bind(1, id)
        .bind(2, email)
        .bind(3, hash)
        .bind(4, isoNow())
        .bind(5, Blob{std::string_view(reinterpret_cast<char*>(key), 32)});
    s.run();
    // Wiped once the insert has run, since the statement may still read this buffer until then.
    OPENSSL_cleanse(key, sizeof key);
    const std::string session = createSession(id, deviceName, deviceId, ip, userAgent);
    const IssuedTokens t = issueTokens(session);
    const std::string verification = randomHex(24);
    Statement v(db_, "INSERT INTO one_time_codes(digest, kind, user_id, expires_at) VALUES(?, 'verify', ?, ?)");
    // Seven days, or 604,800 seconds. The kind 'verify' in the row keeps this token from being
    // accepted as a reset token or an OAuth code.
    v.bind(1, sha256Hex(verification)).bind(2, id).bind(3, unixNow() + 7 * 24 * 3600);
    v.run();
    nlohmann::json reply{{"user", userJson(id)},
                         {"accessToken", t.accessToken},
                         {"refreshToken", t.refreshToken},
                         {"expiresIn", t.expiresIn}};
    tx.commit();
    // Sent after the commit, so no token is mailed for an account whose transaction did not go
    // through.
    writeMail(email, "Verify your email address", "Your verification token: " + verification);
    return reply;
}

// Gives the user id, or nullopt for an unknown address and a wrong password alike, so the caller
// cannot tell which it was. It takes the mutex for short reads and writes itself, so it must be
// called without the mutex held.
std::optional<std::string> Accounts::checkPassword(const std::string& rawEmail, const std::string& password) {
    // The limiter and the query both use the compared form, so typing the same address differently
    // does not start a new count of attempts.
    const std::string email = comparedEmail(rawEmail);
    // Counted before the hash, so guesses from many addresses at once cannot pass the account's share.
    if (const int wait = limiter_.admitSignIn(email))
        throw ApiFailure{429, "Too many sign-in attempts for this account; try again later", {}, wait};
    // The row is copied out so that the mutex is free again before the slow hash starts; otherwise
    // one sign-in would hold up all other database work.
    std::optional<std::pair<std::string, std::string>> row;
    {
        std::lock_guard lock(db_.mutex());
        Statement s(db_, "SELECT id, password_hash FROM users WHERE email = ?");
        s.bind(1, email);
        if (s.step()) row.emplace(s.text(0), s.text(1));
    }
    if (!row) {
        // Same work for an unknown address, so timing does not tell which addresses exist.
        scrypt(password, "0000000000000000", kPasswordHashing);
        return std::nullopt;
    }
    const PasswordCheck check = verifyPassword(password, row->second);
    if (!check.matches) return std::nullopt;
    if (!(check.parameters == kPasswordHashing)) {
        // Only while the hash is still the one checked: a password changed meanwhile stays changed.
        const std::string stronger = hashPassword(password);
        std::lock_guard lock(db_.mutex());
        Statement u(db_, "UPDATE users SET password_hash = ? WHERE id = ? AND password_hash = ?");
        // The third value is the hash that was just checked. If a reset replaced it in the
        // meantime, the WHERE clause matches no row and the newer password stays.
        u.bind(1, stronger).bind(2, row->first).bind(3, row->second);
        u.run();
    }
    // Reached after a correct password only, and told the same form of the address that
    // admitSignIn counted.
    limiter_.signedIn(email);
    return row->first;
}

nlohmann::json Accounts::login(const std::string& email, const std::string& password, const std::string& deviceName,
                               const std::string& deviceId, const std::string& ip, const std::string& userAgent) {
    // Done before the lock below, because checkPassword locks the same mutex and spends its time
    // hashing.
    const auto userId = checkPassword(email, password);
    if (!userId) throw unauthorized();
    std::lock_guard lock(db_.mutex());
    Transaction tx(db_);
    const std::string session = createSession(*userId, deviceName, deviceId, ip, userAgent);
    const IssuedTokens t = issueTokens(session);
    nlohmann::json reply{{"user", userJson(*userId)},
                         {"accessToken", t.accessToken},
                         {"refreshToken", t.refreshToken},
                         {"expiresIn", t.expiresIn}};
    tx.commit();
    return reply;
}

// Each refresh token works once and is swapped for a new pair. The old row is kept and marked used
// rather than deleted, since that mark is how a second use is recognised.
IssuedTokens Accounts::refresh(const std::string& refreshToken) {
    std::lock_guard lock(db_.mutex());
    Transaction tx(db_);
    Statement s(db_,
                "SELECT r.session_id, r.used, r.expires_at, s.revoked FROM refresh_tokens r JOIN sessions s ON s.id = "
                "r.session_id "
                "WHERE r.digest = ?");
    s.bind(1, sha256Hex(refreshToken));
    if (!s.step()) throw unauthorized();
    const std::string session = s.text(0);
    const bool used = s.integer(1) != 0;
    const bool expired = s.integer(2) <= unixNow();
    const bool revoked = s.integer(3) != 0;
    // Tested before expiry and revocation, so a used token that comes back ends the session even
    // if it has expired by then.
    if (used) {
        // A rotated token came back: someone else holds a copy. End the whole session.
        Statement r(db_, "UPDATE sessions SET revoked = 1 WHERE id = ?");
        r.bind(1, session);
        r.run();
        Statement a(db_, "DELETE FROM access_tokens WHERE session_id = ?");
        a.bind(1, session);
        a.run();
        // The commit has to come before the throw, so that the revocation is kept although the
        // caller gets a 401.
        tx.commit();
        throw unauthorized();
    }
    if (expired || revoked) throw unauthorized();
    // Marking the old token and storing the new pair share one transaction, so a failure in
    // between does not leave the client with neither.
    Statement mark(db_, "UPDATE refresh_tokens SET used = 1 WHERE digest = ?");
    mark.bind(1, sha256Hex(refreshToken));
    mark.run();
    const IssuedTokens t = issueTokens(session);
    Statement touch(db_, "UPDATE sessions SET last_used_at = ? WHERE id = ?");
    touch.bind(1, isoNow()).bind(2, session);
    touch.run();
    tx.commit();
    return t;
}

std::optional<Caller> Accounts::authenticate(const std::string& accessToken) {
    std::lock_guard lock(db_.mutex());
    Statement s(db_,
                "SELECT s.user_id, s.id, s.last_used_at FROM access_tokens a JOIN sessions s ON s.id = a.session_id "
                "WHERE a.digest = ? AND a.expires_at > ? AND s.revoked = 0");
    // Read once, so the expiry test and the last-use time below refer to the same moment.
    const std::int64_t now = unixNow();
    s.bind(1, sha256Hex(accessToken)).bind(2, now);
    if (!s.step()) return std::nullopt;
    Caller c{s.text(0), s.text(1)};
    // Every request of a session comes here: writing its last use each time would make every
    // search wait for a durable commit under the accounts' lock. A minute is as fine as the
    // sessions list shows it. (Both times are written by isoFrom, so they compare as text.)
    if (s.text(2) <= isoFrom(now - kLastUseResolutionSeconds)) {
        // With a last use at second 100, a request at 159 compares 100 with 99 and writes nothing;
        // one at 160 compares 100 with 100 and writes.
        Statement touch(db_, "UPDATE sessions SET last_used_at = ? WHERE id = ?");
        touch.bind(1, isoFrom(now)).bind(2, c.sessionId);
        touch.run();
    }
    return c;
}

nlohmann::json Accounts::me(const std::string& userId) {
    std::lock_guard lock(db_.mutex());
    return userJson(userId);
}

// Lists sessions that are not revoked, in the order they were inserted. A session stays listed
// after its tokens expire, because expiry is not looked at here.
nlohmann::json Accounts::sessions(const std::string& userId) {
    std::lock_guard lock(db_.mutex());
    Statement s(db_,
                "SELECT id, device_name, device_id, ip_address, user_agent, last_used_at, created_at FROM sessions "
                "WHERE user_id = ? AND revoked = 0 ORDER BY rowid");
    s.bind(1, userId);
    nlohmann::json list = nlohmann::json::array();
    while (s.step()) {
        nlohmann::json j{{"id", s.text(0)}, {"lastUsedAt", s.text(5)}, {"createdAt", s.text(6)}};
        const char* keys[] = {"deviceName", "deviceId", "ipAddress", "userAgent"};
        // Columns 1 to 4 line up with keys[0] to keys[3], so the SELECT list and the array must be
        // changed together. A null or empty value leaves its key out of the object.
        for (int c = 1; c <= 4; ++c)
            if (auto v = s.optText(c); v && !v->empty()) j[keys[c - 1]] = *v;
        list.push_back(std::move(j));
    }
    return list;
}

void Accounts::revokeSession(const std::string& userId, const std::string& sessionId) {
    std::lock_guard lock(db_.mutex());
    Transaction tx(db_);
    // Matching user_id as well keeps a user from ending someone else's session by its id. A
    // foreign, unknown or already revoked session changes no row and gets the same 404.
    Statement s(db_, "UPDATE sessions SET revoked = 1 WHERE id = ? AND user_id = ? AND revoked = 0");
    s.bind(1, sessionId).bind(2, userId);
    s.run();
    if (db_.changes() == 0) throw ApiFailure{404, "Session not found", {}};
    // Runs after the change count is read, because this DELETE would replace that count with its
    // own.
    Statement a(db_, "DELETE FROM access_tokens WHERE session_id = ?");
    a.bind(1, sessionId);
    a.run();
    tx.commit();
}

// Goes through the same path as revoking from the list, so a session that has already ended gives
// a 404 here too.
void Accounts::logout(const Caller& caller) { revokeSession(caller.userId, caller.sessionId); }

// The key that registerUser stored, as base64: 32 bytes become 44 characters.
std::string Accounts::encryptionKey(const std::string& userId) {
    std::lock_guard lock(db_.mutex());
    Statement s(db_, "SELECT data_key FROM users WHERE id = ?");
    s.bind(1, userId);
    if (!s.step()) throw ApiFailure{404, "User not found", {}};
    return base64(s.blob(0));
}

// The plain code is returned once and its digest stored. exchangeOAuthCode later turns it into a
// session for this user.
std::string Accounts::issueOAuthCode(const std::string& userId) {
    const std::string code = randomHex(24);
    std::lock_guard lock(db_.mutex());
    Statement s(db_, "INSERT INTO one_time_codes(digest, kind, user_id, expires_at) VALUES(?, 'oauth', ?, ?)");
    s.bind(1, sha256Hex(code)).bind(2, userId).bind(3, unixNow() + kCodeLifetime);
    s.run();
    return code;
}

IssuedTokens Accounts::exchangeOAuthCode(const std::string& code, const std::string& deviceName,
                                         const std::string& deviceId, const std::string& ip,
                                         const std::string& userAgent) {
    std::lock_guard lock(db_.mutex());
    Transaction tx(db_);
    Statement s(db_, "SELECT user_id, expires_at, used FROM one_time_codes WHERE digest = ? AND kind = 'oauth'");
    s.bind(1, sha256Hex(code));
    // The step test must stay first: when there is no row, the rest is skipped and no column is
    // read. Unknown, used and expired codes give the same 401.
    if (!s.step() || s.integer(2) != 0 || s.integer(1) <= unixNow()) throw unauthorized();
    const std::string userId = s.text(0);
    // Spent in the same transaction that creates the session, so a code yields one session, and a
    // failure further down does not use it up.
    Statement mark(db_, "UPDATE one_time_codes SET used = 1 WHERE digest = ?");
    mark.bind(1, sha256Hex(code));
    mark.run();
    const std::string session = createSession(userId, deviceName, deviceId, ip, userAgent);
    const IssuedTokens t = issueTokens(session);
    tx.commit();
    return t;
}

std::optional<std::string> Accounts::userIdForEmail(const std::string& email) {
    std::lock_guard lock(db_.mutex());
    Statement s(db_, "SELECT id FROM users WHERE email = ?");
    // An address with hidden characters throws a 400 from here, and the lock guard releases the
    // mutex on the way out.
    s.bind(1, comparedEmail(email));
    if (!s.step()) return std::nullopt;
    return s.text(0);
}

void Accounts::writeMail(const std::string& email, const std::string& subject, const std::string& text) {
    // The outbox stands in for a mail relay: an administrator delivers what lands here. Owner-only.
    std::error_code ec;
    std::filesystem::create_directories(config_.outbox, ec);
    ::chmod(config_.outbox.c_str(), 0700);
    // Eight random hex digits after the time keep two mails written in the same second from
    // sharing a file name.
    const auto file = config_.outbox / (std::to_string(unixNow()) + "-" + randomHex(4) + ".txt");
    std::ofstream out(file);
    out << "To: " << email << "\nSubject: " << subject << "\n\n" << text << "\n";
    // Closing writes out what the stream still buffers before the file's mode is set.
    out.close();
    ::chmod(file.c_str(), 0600);
}

void Accounts::forgotPassword(const std::string& email) {
    // Called before the block below takes the mutex, as userIdForEmail locks it itself.
    const auto userId = userIdForEmail(email);
    if (!userId) return;  // the same answer whether or not the address has an account
    const std::string token = randomHex(24);
    {
        std::lock_guard lock(db_.mutex());
        Statement s(db_, "INSERT INTO one_time_codes(digest, kind, user_id, expires_at) VALUES(?, 'reset', ?, ?)");
        s.bind(1, sha256Hex(token)).bind(2, *userId).bind(3, unixNow() + kMailTokenLifetime);
        s.run();
    }
    // Written after the block has released the mutex, so file work does not delay the database.
    // The compared form is used because it is the one that matched the stored row.
    writeMail(comparedEmail(email), "Reset your password", "Your password reset token: " + token);
}

void Accounts::resetPassword(const std::string& token, const std::string& password) {
    if (password.size() < 8)
        throw ApiFailure{422, "Validation failed", {{"password", "Password must be at least 8 characters"}}};
    // Hashed before the token is looked up, which keeps the slow work outside the lock at the
    // price of one hash for an invalid token too.
    const std::string hash = hashPassword(password);
    std::lock_guard lock(db_.mutex());
    Transaction tx(db_);
    Statement s(db_, "SELECT user_id, expires_at, used FROM one_time_codes WHERE digest = ? AND kind = 'reset'");
    s.bind(1, sha256Hex(token));
    if (!s.step() || s.integer(2) != 0 || s.integer(1) <= unixNow())
        throw ApiFailure{400, "Invalid or expired token", {}};
    const std::string userId = s.text(0);
    Statement mark(db_, "UPDATE one_time_codes SET used = 1 WHERE digest = ?");
    mark.bind(1, sha256Hex(token));
    mark.run();
    Statement u(db_, "UPDATE users SET password_hash = ? WHERE id = ?");
    u.bind(1, hash).bind(2, userId);
    u.run();
    // A new password ends every signed-in device.
    Statement r(db_, "UPDATE sessions SET revoked = 1 WHERE user_id = ?");
    // Access token rows stay in place, yet stop working at once because authenticate and accountOf
    // require revoked = 0. refresh refuses the sessions' refresh tokens for the same reason.
    r.bind(1, userId);
    r.run();
    tx.commit();
}

// The token alone decides which account is confirmed, so no signed-in caller is needed. It works
// once, and existing sessions are left as they are.
void Accounts::verifyEmail(const std::string& token) {
    std::lock_guard lock(db_.mutex());
    Transaction tx(db_);
    Statement s(db_, "SELECT user_id, expires_at, used FROM one_time_codes WHERE digest = ? AND kind = 'verify'");
    s.bind(1, sha256Hex(token));
    if (!s.step() || s.integer(2) != 0 || s.integer(1) <= unixNow())
        throw ApiFailure{400, "Invalid or expired token", {}};
    const std::string userId = s.text(0);
    Statement mark(db_, "UPDATE one_time_codes SET used = 1 WHERE digest = ?");
    mark.bind(1, sha256Hex(token));
    mark.run();
    Statement u(db_, "UPDATE users SET email_verified = 1 WHERE id = ?");
    u.bind(1, userId);
    u.run();
    tx.commit();
}

}  // namespace vqcloud
