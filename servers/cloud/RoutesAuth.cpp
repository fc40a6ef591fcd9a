// Sign-up, sign-in, tokens, sessions and mailed tokens; and the browser sign-in pages, for which
// this server is its own identity provider.

#include <cctype>

#include "RouteSupport.h"
#include "base/UrlEncoding.h"

namespace vqcloud {

namespace {

using nlohmann::json;

constexpr const char* kHtml = "text/html; charset=utf-8";

// Makes text fit both element content and quoted attributes, hence both kinds of quote. One pass
// over the input means the '&' of an entity just written is not escaped again: a"b< becomes
// a&quot;b&lt;.
std::string htmlEscape(const std::string& s) {
    std::string out;
    for (char c : s) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// Accepts 1 to 128 letters, digits, '-' and '_'. The state goes into the page and later into the
// redirect address, and none of these characters has a special meaning in either.
bool safeState(const std::string& s) {
    if (s.empty() || s.size() > 128) return false;
    for (char c : s)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_') return false;
    return true;
}

// Used for the first page and again after a refusal. State and provider travel in hidden inputs,
// so they come back with the POST and a second try keeps them. All three arguments are escaped,
// since on a refusal the provider is whatever the form sent. The form's action spells out the path
// of the browser route below, so the two must change together.
std::string signInPage(const std::string& provider, const std::string& state, const std::string& message) {
    return "<!doctype html><html><head><meta charset=\"utf-8\"><title>Sign in to Velquarion</title></head><body>"
           "<h1>Sign in to Velquarion</h1>" +
           (message.empty() ? std::string() : "<p>" + htmlEscape(message) + "</p>") +
           "<form method=\"post\" action=\"/api/v1/auth/browser\">"
           "<input type=\"hidden\" name=\"state\" value=\"" +
           htmlEscape(state) +
           "\">"
           "<input type=\"hidden\" name=\"provider\" value=\"" +
           htmlEscape(provider) +
           "\">"
           "<label>Email <input name=\"email\" type=\"email\" autocomplete=\"username\"></label>"
           "<label>Password <input name=\"password\" type=\"password\" autocomplete=\"current-password\"></label>"
           "<button type=\"submit\">Continue</button></form></body></html>";
}

}  // namespace

// Two kinds of client are served here: programs that send JSON and get tokens, and a browser that
// posts a form and ends with a one-time trip through a code. Routes that act on an existing
// account's sessions or profile go through callerOf; the others take a password, token or code in
// the request as their proof.
void installAuthRoutes(Router& router, Context& ctx) {
    Accounts& accounts = ctx.accounts;
    // Email and password are required, the device members optional. C++ leaves the order of
    // arguments open, so when both required members are missing, either may be the one the 422
    // names.
    router.add("POST", kApi + "/auth/register", guard([&](const Request& req, Response& res) {
                   const json b = parseBody(req);
                   sendJson(
                       res, 201,
                       accounts.registerUser(field(b, "email"), field(b, "password"), optionalField(b, "deviceName"),
                                             optionalField(b, "deviceId"), req.client, req.header("User-Agent")));
               }));
    router.add("POST", kApi + "/auth/login", guard([&](const Request& req, Response& res) {
                   const json b = parseBody(req);
                   sendJson(res, 200,
                            accounts.login(field(b, "email"), field(b, "password"), optionalField(b, "deviceName"),
                                           optionalField(b, "deviceId"), req.client, req.header("User-Agent")));
               }));
    // The refresh token in the body stands in for the bearer header, so a client can call this
    // without a valid access token.
    router.add("POST", kApi + "/auth/refresh", guard([&](const Request& req, Response& res) {
                   const auto t = accounts.refresh(field(parseBody(req), "refreshToken"));
                   sendJson(
                       res, 200,
                       {{"accessToken", t.accessToken}, {"refreshToken", t.refreshToken}, {"expiresIn", t.expiresIn}});
               }));
    // The token in the body is enough; the caller need not be signed in.
    router.add("POST", kApi + "/auth/verify-email", guard([&](const Request& req, Response& res) {
                   accounts.verifyEmail(field(parseBody(req), "token"));
                   sendJson(res, 200, {{"message", "Email verified"}});
               }));
    router.add(
        "POST", kApi + "/auth/forgot-password", guard([&](const Request& req, Response& res) {
            accounts.forgotPassword(field(parseBody(req), "email"));
            // The same sentence is sent whether or not the address has an account, so this wording
            // does not give that away. Keep it independent of what forgotPassword finds.
            sendJson(res, 200, {{"message", "If an account exists for this address, a reset email is on its way"}});
        }));
    // The token takes the place of the old password. This path is also listed in hashesPassword,
    // because the new password is hashed.
    router.add("POST", kApi + "/auth/reset-password", guard([&](const Request& req, Response& res) {
                   const json b = parseBody(req);
                   accounts.resetPassword(field(b, "token"), field(b, "password"));
                   sendJson(res, 200, {{"message", "Password changed"}});
               }));
    // Second half of the browser sign-in: the code that the browser route put in its redirect is
    // traded here for tokens, with the device members supplied by the program that asks.
    router.add("POST", kApi + "/auth/oauth/exchange", guard([&](const Request& req, Response& res) {
                   const json b = parseBody(req);
                   const auto t =
                       accounts.exchangeOAuthCode(field(b, "code"), optionalField(b, "deviceName"),
                                                  optionalField(b, "deviceId"), req.client, req.header("User-Agent"));
                   sendJson(
                       res, 200,
                       {{"accessToken", t.accessToken}, {"refreshToken", t.refreshToken}, {"expiresIn", t.expiresIn}});
               }));
    router.add("GET", kApi + "/auth/me", guard([&](const Request& req, Response& res) {
                   sendJson(res, 200, accounts.me(callerOf(accounts, req).userId));
               }));
    router.add("GET", kApi + "/auth/sessions", guard([&](const Request& req, Response& res) {
                   sendJson(res, 200, accounts.sessions(callerOf(accounts, req).userId));
               }));
    // matches[1] is what the '*' stood for, the session to end. The caller's id goes along with
    // it, so the session can be judged against its owner.
    router.add("DELETE", kApi + "/auth/sessions/*", guard([&](const Request& req, Response& res) {
                   accounts.revokeSession(callerOf(accounts, req).userId, req.matches[1]);
                   sendJson(res, 200, {{"success", true}});
               }));
    router.add("POST", kApi + "/auth/logout", guard([&](const Request& req, Response& res) {
                   // Takes the whole Caller, not just the user id as the routes above do.
                   accounts.logout(callerOf(accounts, req));
                   sendJson(res, 200, {{"success", true}});
               }));

    // ---- Browser sign-in: this server is its own identity provider ----
    router.add("GET", kApi + "/auth/*", guard([](const Request& req, Response& res) {
                   // The pattern fits any name under /auth/, so all but these two are turned into
                   // a 404 here. Both names lead to the same page and differ only in the hidden
                   // provider field.
                   if (req.matches[1] != "google" && req.matches[1] != "github") throw ApiFailure{404, "Not found", {}};
                   const std::string state = req.param("state");
                   if (!safeState(state)) throw ApiFailure{400, "A browser sign-in needs a state value", {}};
                   setHeader(res, "Cache-Control", "no-store");
                   // default-src 'none' keeps the page from loading scripts, styles or images. It
                   // does not cover form targets, so form-action is given separately and limits
                   // them to this server.
                   setHeader(res, "Content-Security-Policy", "default-src 'none'; form-action 'self'");
                   res.body = signInPage(req.matches[1], state, "");
                   res.contentType = kHtml;
               }));
    // Reads form fields through param, not a JSON body. A bad state is thrown and so answered as
    // JSON, while a refused sign-in shows the page again.
    router.add("POST", kApi + "/auth/browser", guard([&](const Request& req, Response& res) {
                   const std::string state = req.param("state");
                   if (!safeState(state)) throw ApiFailure{400, "A browser sign-in needs a state value", {}};
                   std::optional<std::string> userId;
                   // The refusal for a wrong email or password, when checkPassword returns no id
                   // without throwing; a thrown failure below 500 replaces it.
                   ApiFailure refusal{401, "Invalid email or password", {}};
                   try {
                       userId = accounts.checkPassword(req.param("email"), req.param("password"));
                   } catch (const ApiFailure& f) {
                       // Server-side failures go on to guard and are answered as JSON. Anything
                       // lower is for the person to read: a 429 with retryAfter 30 gives the page
                       // with status 429 and Retry-After: 30.
                       if (f.status >= 500) throw;
                       refusal = f;  // an address that hides characters, or an account's attempts used up
                   }
                   if (!userId) {
                       // The page again, with the reason: the person at the browser reads it there.
                       res.status = refusal.status;
                       setHeader(res, "Cache-Control", "no-store");
                       if (refusal.retryAfter > 0) setHeader(res, "Retry-After", std::to_string(refusal.retryAfter));
                       // The email and password are not filled in again; only state and provider
                       // are kept.
                       res.body = signInPage(req.param("provider"), state, refusal.message);
                       res.contentType = kHtml;
                       return;
                   }
                   // The redirect carries a code rather than the tokens, so the tokens themselves
                   // never appear in an address.
                   const std::string code = accounts.issueOAuthCode(*userId);
                   res.status = 302;
                   setHeader(res, "Cache-Control", "no-store");
                   // Encoding keeps a '&' or '=' in the code from ending its parameter. The state
                   // comes back as it was sent, so the program that opened the browser can match
                   // the answer to its request.
                   setHeader(res, "Location",
                             "velquarion://auth/callback?code=" + vq::percentEncoded(code, vq::kUnreservedMarks) +
                                 "&state=" + vq::percentEncoded(state, vq::kUnreservedMarks));
               }));
}

}  // namespace vqcloud
