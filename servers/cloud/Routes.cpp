#include "Routes.h"

#include <functional>
#include <iostream>

namespace vqcloud {

namespace {

using nlohmann::json;
using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

const char* reason(int status) {
    switch (status) {
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 409: return "Conflict";
        case 413: return "Payload Too Large";
        case 422: return "Unprocessable Entity";
        case 429: return "Too Many Requests";
        default: return "Internal Server Error";
    }
}

void sendJson(httplib::Response& res, int status, const json& body) {
    res.status = status;
    res.set_header("Cache-Control", "no-store");
    res.set_content(body.dump(-1, ' ', false, json::error_handler_t::replace), "application/json");
}

void sendFailure(httplib::Response& res, const ApiFailure& f) {
    json body{{"statusCode", f.status}, {"message", f.message}, {"error", reason(f.status)}};
    if (!f.errors.empty()) {
        body["errors"] = json::array();
        for (const auto& [field, message] : f.errors) body["errors"].push_back({{"field", field}, {"message", message}});
    }
    sendJson(res, f.status, body);
}

json parseBody(const httplib::Request& req) {
    auto j = json::parse(req.body, nullptr, false);
    if (j.is_discarded() || !j.is_object()) throw ApiFailure{400, "The body must be a JSON object", {}};
    return j;
}

std::string field(const json& body, const char* key) {
    const auto it = body.find(key);
    if (it == body.end() || !it->is_string())
        throw ApiFailure{422, "Validation failed", {{key, std::string(key) + " must be a string"}}};
    return it->get<std::string>();
}

std::string optionalField(const json& body, const char* key) {
    const auto it = body.find(key);
    return it != body.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::string htmlEscape(const std::string& s) {
    std::string out;
    for (char c : s) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default: out += c;
        }
    }
    return out;
}

bool safeState(const std::string& s) {
    if (s.empty() || s.size() > 128) return false;
    for (char c : s)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_') return false;
    return true;
}

std::string signInPage(const std::string& provider, const std::string& state, const std::string& message) {
    return "<!doctype html><html><head><meta charset=\"utf-8\"><title>Sign in to Velquarion</title></head><body>"
           "<h1>Sign in to Velquarion</h1>" +
           (message.empty() ? std::string() : "<p>" + htmlEscape(message) + "</p>") +
           "<form method=\"post\" action=\"/api/v1/auth/browser\">"
           "<input type=\"hidden\" name=\"state\" value=\"" + htmlEscape(state) + "\">"
           "<input type=\"hidden\" name=\"provider\" value=\"" + htmlEscape(provider) + "\">"
           "<label>Email <input name=\"email\" type=\"email\" autocomplete=\"username\"></label>"
           "<label>Password <input name=\"password\" type=\"password\" autocomplete=\"current-password\"></label>"
           "<button type=\"submit\">Continue</button></form></body></html>";
}

std::string percentEncode(const std::string& s) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : s) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

std::optional<std::string> teamRole(Database& db, const std::string& teamId, const std::string& userId) {
    Statement s(db, "SELECT role FROM team_members WHERE team_id = ? AND user_id = ?");
    s.bind(1, teamId).bind(2, userId);
    if (!s.step()) return std::nullopt;
    return s.text(0);
}

// Every team route answers 404 to someone outside the team, so ids of other teams tell nothing.
std::string requireMember(Database& db, const std::string& teamId, const std::string& userId) {
    auto role = teamRole(db, teamId, userId);
    if (!role) throw ApiFailure{404, "Team not found", {}};
    return *role;
}

void requireProject(Database& db, const std::string& teamId, const std::string& projectId) {
    Statement s(db, "SELECT 1 FROM team_projects WHERE id = ? AND team_id = ?");
    s.bind(1, projectId).bind(2, teamId);
    if (!s.step()) throw ApiFailure{404, "Project not found", {}};
}

json teamProjectJson(Database& db, const std::string& projectId) {
    Statement s(db,
                "SELECT p.id, p.name, p.description, p.created_at, p.updated_at, "
                "(SELECT COUNT(*) FROM team_files f WHERE f.project_id = p.id), "
                "(SELECT COALESCE(SUM(LENGTH(f.content)), 0) FROM team_files f WHERE f.project_id = p.id) "
                "FROM team_projects p WHERE p.id = ?");
    s.bind(1, projectId);
    if (!s.step()) throw ApiFailure{404, "Project not found", {}};
    json j{{"id", s.text(0)}, {"name", s.text(1)}, {"fileCount", s.integer(5)}, {"totalSize", s.integer(6)},
           {"createdAt", s.text(3)}, {"updatedAt", s.text(4)}};
    if (auto d = s.optText(2)) j["description"] = *d;
    return j;
}

json teamJson(Database& db, const std::string& teamId, const std::string& userId) {
    Statement s(db,
                "SELECT t.id, t.name, t.slug, m.role, m.joined_at, (SELECT COUNT(*) FROM team_members x WHERE x.team_id = t.id) "
                "FROM teams t JOIN team_members m ON m.team_id = t.id WHERE t.id = ? AND m.user_id = ?");
    s.bind(1, teamId).bind(2, userId);
    if (!s.step()) throw ApiFailure{404, "Team not found", {}};
    return {{"id", s.text(0)},       {"name", s.text(1)},      {"slug", s.text(2)},
            {"role", s.text(3)},     {"joinedAt", s.text(4)},  {"_count", {{"members", s.integer(5)}}}};
}

}  // namespace

int RateLimiter::admit(const std::string& client, bool authRoute) {
    const int limit = authRoute ? authLimit_ : limit_;
    if (limit <= 0) return 0;
    const std::int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::steady_clock::now().time_since_epoch()).count();
    const std::int64_t window = std::int64_t(window_) * 1000;
    std::lock_guard lock(mutex_);
    auto& w = windows_[client + (authRoute ? "|auth" : "|api")];
    if (w.count == 0 || now - w.start >= window) w = {now, 0};
    if (++w.count <= limit) return 0;
    return static_cast<int>(std::max<std::int64_t>(1, (w.start + window - now + 999) / 1000));
}

void installRoutes(httplib::Server& server, Context& ctx) {
    Database& db = ctx.db;
    Accounts& accounts = ctx.accounts;
    VectorIndex& indexes = ctx.indexes;

    auto guard = [](Handler h) {
        return [h](const httplib::Request& req, httplib::Response& res) {
            try {
                h(req, res);
            } catch (const ApiFailure& f) {
                sendFailure(res, f);
            } catch (const std::exception& e) {
                std::cerr << "[velquarion-cloud] internal error: " << e.what() << std::endl;
                sendFailure(res, {500, "Internal server error", {}});
            }
        };
    };
    auto caller = [&accounts](const httplib::Request& req) {
        const std::string header = req.get_header_value("Authorization");
        if (header.rfind("Bearer ", 0) != 0) throw ApiFailure{401, "Unauthorized", {}};
        auto c = accounts.authenticate(header.substr(7));
        if (!c) throw ApiFailure{401, "Unauthorized", {}};
        return *c;
    };
    auto ua = [](const httplib::Request& req) { return req.get_header_value("User-Agent"); };
    const std::string api = "/api/v1";

    server.set_pre_routing_handler([&ctx](const httplib::Request& req, httplib::Response& res) {
        const bool authRoute = req.path.rfind("/api/v1/auth/", 0) == 0;
        if (const int wait = ctx.limiter.admit(req.remote_addr, authRoute)) {
            res.set_header("Retry-After", std::to_string(wait));
            sendFailure(res, {429, "Too many requests", {}});
            return httplib::Server::HandlerResponse::Handled;
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });

    // ---- Authentication ----
    server.Post(api + "/auth/register", guard([&, ua](const httplib::Request& req, httplib::Response& res) {
        const json b = parseBody(req);
        sendJson(res, 201, accounts.registerUser(field(b, "email"), field(b, "password"), optionalField(b, "deviceName"),
                                                 optionalField(b, "deviceId"), req.remote_addr, ua(req)));
    }));
    server.Post(api + "/auth/login", guard([&, ua](const httplib::Request& req, httplib::Response& res) {
        const json b = parseBody(req);
        sendJson(res, 200, accounts.login(field(b, "email"), field(b, "password"), optionalField(b, "deviceName"),
                                          optionalField(b, "deviceId"), req.remote_addr, ua(req)));
    }));
    server.Post(api + "/auth/refresh", guard([&](const httplib::Request& req, httplib::Response& res) {
        const auto t = accounts.refresh(field(parseBody(req), "refreshToken"));
        sendJson(res, 200, {{"accessToken", t.accessToken}, {"refreshToken", t.refreshToken}, {"expiresIn", t.expiresIn}});
    }));
    server.Post(api + "/auth/verify-email", guard([&](const httplib::Request& req, httplib::Response& res) {
        accounts.verifyEmail(field(parseBody(req), "token"));
        sendJson(res, 200, {{"message", "Email verified"}});
    }));
    server.Post(api + "/auth/forgot-password", guard([&](const httplib::Request& req, httplib::Response& res) {
        accounts.forgotPassword(field(parseBody(req), "email"));
        sendJson(res, 200, {{"message", "If an account exists for this address, a reset email is on its way"}});
    }));
    server.Post(api + "/auth/reset-password", guard([&](const httplib::Request& req, httplib::Response& res) {
        const json b = parseBody(req);
        accounts.resetPassword(field(b, "token"), field(b, "password"));
        sendJson(res, 200, {{"message", "Password changed"}});
    }));
    server.Post(api + "/auth/oauth/exchange", guard([&, ua](const httplib::Request& req, httplib::Response& res) {
        const json b = parseBody(req);
        const auto t = accounts.exchangeOAuthCode(field(b, "code"), optionalField(b, "deviceName"),
                                                  optionalField(b, "deviceId"), req.remote_addr, ua(req));
        sendJson(res, 200, {{"accessToken", t.accessToken}, {"refreshToken", t.refreshToken}, {"expiresIn", t.expiresIn}});
    }));
    server.Get(api + "/auth/me", guard([&, caller](const httplib::Request& req, httplib::Response& res) {
        sendJson(res, 200, accounts.me(caller(req).userId));
    }));
    server.Get(api + "/auth/sessions", guard([&, caller](const httplib::Request& req, httplib::Response& res) {
        sendJson(res, 200, accounts.sessions(caller(req).userId));
    }));
    server.Delete(api + R"(/auth/sessions/([^/]+))", guard([&, caller](const httplib::Request& req, httplib::Response& res) {
        accounts.revokeSession(caller(req).userId, req.matches[1]);
        sendJson(res, 200, {{"success", true}});
    }));
    server.Post(api + "/auth/logout", guard([&, caller](const httplib::Request& req, httplib::Response& res) {
        accounts.logout(caller(req));
        sendJson(res, 200, {{"success", true}});
    }));

    // ---- Browser sign-in: this server is its own identity provider ----
    server.Get(api + R"(/auth/(google|github))", guard([](const httplib::Request& req, httplib::Response& res) {
        const std::string state = req.get_param_value("state");
        if (!safeState(state)) throw ApiFailure{400, "A browser sign-in needs a state value", {}};
        res.set_header("Cache-Control", "no-store");
        res.set_header("Content-Security-Policy", "default-src 'none'; form-action 'self'");
        res.set_content(signInPage(req.matches[1], state, ""), "text/html; charset=utf-8");
    }));
    server.Post(api + "/auth/browser", guard([&](const httplib::Request& req, httplib::Response& res) {
        const std::string state = req.get_param_value("state");
        if (!safeState(state)) throw ApiFailure{400, "A browser sign-in needs a state value", {}};
        const auto userId = accounts.checkPassword(req.get_param_value("email"), req.get_param_value("password"));
        if (!userId) {
            res.status = 401;
            res.set_header("Cache-Control", "no-store");
            res.set_content(signInPage(req.get_param_value("provider"), state, "Invalid email or password"),
                            "text/html; charset=utf-8");
            return;
        }
        const std::string code = accounts.issueOAuthCode(*userId);
        res.status = 302;
        res.set_header("Cache-Control", "no-store");
        res.set_header("Location", "velquarion://auth/callback?code=" + percentEncode(code) + "&state=" + percentEncode(state));
    }));

    // ---- Account data ----
    server.Get(api + "/users/me/encryption-key", guard([&, caller](const httplib::Request& req, httplib::Response& res) {
        sendJson(res, 200, {{"key", accounts.encryptionKey(caller(req).userId)}});
    }));
    server.Get(api + "/users/me/settings", guard([&, caller](const httplib::Request& req, httplib::Response& res) {
        const auto c = caller(req);
        std::lock_guard lock(db.mutex());
        Statement s(db, "SELECT body, version, synced_at FROM settings WHERE user_id = ?");
        s.bind(1, c.userId);
        if (!s.step()) return sendJson(res, 200, json::object());
        json body = json::parse(s.text(0), nullptr, false);
        if (!body.is_object()) body = json::object();
        body["version"] = s.integer(1);
        body["syncedAt"] = s.text(2);
        sendJson(res, 200, body);
    }));
    server.Put(api + "/users/me/settings", guard([&, caller](const httplib::Request& req, httplib::Response& res) {
        const auto c = caller(req);
        const json b = parseBody(req);
        std::lock_guard lock(db.mutex());
        Transaction tx(db);
        json stored = json::object();
        std::int64_t version = 0;
        {
            Statement s(db, "SELECT body, version FROM settings WHERE user_id = ?");
            s.bind(1, c.userId);
            if (s.step()) {
                stored = json::parse(s.text(0), nullptr, false);
                if (!stored.is_object()) stored = json::object();
                version = s.integer(1);
            }
        }
        for (const char* key : {"ollamaHost", "qdrantHost", "embeddingModel"}) {
            if (!b.contains(key)) continue;
            if (!b[key].is_string()) throw ApiFailure{422, "Validation failed", {{key, std::string(key) + " must be a string"}}};
            stored[key] = b[key];
        }
        if (b.contains("lspConfigs")) {
            if (!b["lspConfigs"].is_object()) throw ApiFailure{422, "Validation failed", {{"lspConfigs", "lspConfigs must be an object"}}};
            stored["lspConfigs"] = b["lspConfigs"];
        }
        const std::string now = isoNow();
        Statement w(db, "INSERT OR REPLACE INTO settings(user_id, body, version, synced_at) VALUES(?,?,?,?)");
        w.bind(1, c.userId).bind(2, stored.dump()).bind(3, version + 1).bind(4, now);
        w.run();
        tx.commit();
        stored["version"] = version + 1;
        stored["syncedAt"] = now;
        sendJson(res, 200, stored);
    }));
    server.Get(api + "/users/me/synonyms", guard([&, caller](const httplib::Request& req, httplib::Response& res) {
        const auto c = caller(req);
        std::lock_guard lock(db.mutex());
        Statement s(db, "SELECT body FROM synonyms WHERE user_id = ?");
        s.bind(1, c.userId);
        sendJson(res, 200, {{"synonyms", s.step() ? json::parse(s.text(0)) : json::object()}});
    }));
    server.Post(api + "/users/me/synonyms", guard([&, caller](const httplib::Request& req, httplib::Response& res) {
        const auto c = caller(req);
        const json b = parseBody(req);
        const auto it = b.find("synonyms");
        bool valid = it != b.end() && it->is_object();
        if (valid)
            for (const auto& [pattern, terms] : it->items()) {
                valid = valid && terms.is_array();
                if (valid)
                    for (const auto& t : terms) valid = valid && t.is_string();
            }
        if (!valid) throw ApiFailure{422, "Validation failed", {{"synonyms", "synonyms must map patterns to lists of terms"}}};
        std::lock_guard lock(db.mutex());
        Statement s(db, "INSERT OR REPLACE INTO synonyms(user_id, body) VALUES(?,?)");
        s.bind(1, c.userId).bind(2, it->dump());
        s.run();
        sendJson(res, 200, {{"synonyms", *it}});
    }));
    server.Post(api + "/users/me/search-feedback", guard([&, caller](const httplib::Request& req, httplib::Response& res) {
        const auto c = caller(req);
        const json b = parseBody(req);
        const auto events = b.find("events");
        if (events == b.end() || !events->is_array())
            throw ApiFailure{422, "Validation failed", {{"events", "events must be an array"}}};
        const std::string project = field(b, "projectId");
        std::lock_guard lock(db.mutex());
        Transaction tx(db);
        const std::string now = isoNow();
        for (const auto& e : *events) {
            if (!e.is_object() || !e.contains("query") || !e["query"].is_string() || !e.contains("signal") ||
                !e["signal"].is_string())
                throw ApiFailure{422, "Validation failed", {{"events", "each event needs a query and a signal"}}};
            Statement s(db, "INSERT INTO feedback(user_id, project_id, event, received_at) VALUES(?,?,?,?)");
            s.bind(1, c.userId).bind(2, project).bind(3, e.dump()).bind(4, now);
            s.run();
        }
        tx.commit();
        sendJson(res, 200, {{"received", events->size()}});
    }));
    // The events an account has sent, newest last (for the account owner and for checks).
    server.Get(api + "/users/me/search-feedback", guard([&, caller](const httplib::Request& req, httplib::Response& res) {
        const auto c = caller(req);
        std::lock_guard lock(db.mutex());
        Statement s(db, "SELECT project_id, event FROM feedback WHERE user_id = ? ORDER BY id");
        s.bind(1, c.userId);
        json out = json::array();
        while (s.step()) out.push_back({{"projectId", s.text(0)}, {"event", json::parse(s.text(1))}});
        sendJson(res, 200, out);
    }));

    // ---- Personal indexes ----
    const std::string idx = api + "/users/me/indexes";
    server.Get(idx, guard([&, caller](const httplib::Request& req, httplib::Response& res) {
        sendJson(res, 200, indexes.list(caller(req).userId));
    }));
    server.Post(idx, guard([&, caller](const httplib::Request& req, httplib::Response& res) {
        const auto c = caller(req);
        const json b = parseBody(req);
        sendJson(res, 201, indexes.create(c.userId, field(b, "name"), field(b, "projectPath")));
    }));
    server.Get(idx + "/by-path", guard([&, caller](const httplib::Request& req, httplib::Response& res) {
        const auto c = caller(req);
        auto found = indexes.byPath(c.userId, req.get_param_value("projectPath"));
        sendJson(res, 200, found ? *found : json(nullptr));
    }));
    server.Get(idx + R"(/([^/]+))", guard([&, caller](const httplib::Request& req, httplib::Response& res) {
        sendJson(res, 200, indexes.get(caller(req).userId, req.matches[1]));
    }));
    server.Delete(idx + R"(/([^/]+))", guard([&, caller](const httplib::Request& req, httplib::Response& res) {
        indexes.remove(caller(req).userId, req.matches[1]);
        sendJson(res, 200, {{"success", true}});
    }));
    server.Post(idx + R"(/([^/]+)/clear)", guard([&, caller](const httplib::Request& req, httplib::Response& res) {
        indexes.clear(caller(req).userId, req.matches[1]);
        sendJson(res, 200, {{"success", true}});
    }));
    server.Post(idx + R"(/([^/]+)/vectors)", guard([&, caller](const httplib::Request& req, httplib::Response& res) {
        const auto c = caller(req);
        const json b = parseBody(req);
        sendJson(res, 200, {{"vectorCount", indexes.upsert(c.userId, req.matches[1], b.value("points", json()))}});
    }));
    server.Delete(idx + R"(/([^/]+)/vectors)", guard([&, caller](const httplib::Request& req, httplib::Response& res) {
        const auto c = caller(req);
        indexes.deleteVectors(c.userId, req.matches[1], parseBody(req).value("ids", json()));
        sendJson(res, 200, {{"success", true}});
    }));
    server.Delete(idx + R"(/([^/]+)/vectors/by-filter)", guard([&, caller](const httplib::Request& req, httplib::Response& res) {
        const auto c = caller(req);
        sendJson(res, 200, {{"vectorCount", indexes.deleteByFile(c.userId, req.matches[1], field(parseBody(req), "filePath"))}});
    }));
    server.Post(idx + R"(/([^/]+)/search)", guard([&, caller](const httplib::Request& req, httplib::Response& res) {
        const auto c = caller(req);
        const json b = parseBody(req);
        const auto v = b.find("vector");
        if (v == b.end() || !v->is_array()) throw ApiFailure{422, "Validation failed", {{"vector", "vector must be an array"}}};
        std::vector<float> vector;
        for (const auto& x : *v) {
            if (!x.is_number()) throw ApiFailure{422, "Validation failed", {{"vector", "vector must hold numbers"}}};
            vector.push_back(x.get<float>());
        }
        std::optional<std::string> query;
        if (b.contains("query") && b["query"].is_string()) query = b["query"].get<std::string>();
        const int limit = b.contains("limit") && b["limit"].is_number_integer() ? b["limit"].get<int>() : 10;
        const float threshold = b.contains("threshold") && b["threshold"].is_number() ? b["threshold"].get<float>() : 0.0f;
        sendJson(res, 200, indexes.search(c.userId, req.matches[1], vector, query, std::clamp(limit, 0, 1000), threshold));
    }));
    server.Patch(idx + R"(/([^/]+)/stats)", guard([&, caller](const httplib::Request& req, httplib::Response& res) {
        const auto c = caller(req);
        const json b = parseBody(req);
        auto count = [&](const char* k) -> std::optional<std::int64_t> {
            if (!b.contains(k) || b[k].is_null()) return std::nullopt;
            if (!b[k].is_number_integer()) throw ApiFailure{422, "Validation failed", {{k, std::string(k) + " must be an integer"}}};
            return b[k].get<std::int64_t>();
        };
        indexes.updateStats(c.userId, req.matches[1], count("fileCount"), count("totalSize"));
        sendJson(res, 200, {{"success", true}});
    }));

    // ---- Teams ----
    server.Get(api + "/teams", guard([&, caller](const httplib::Request& req, httplib::Response& res) {
        const auto c = caller(req);
        std::lock_guard lock(db.mutex());
        std::vector<std::string> ids;
        {
            Statement s(db, "SELECT team_id FROM team_members WHERE user_id = ? ORDER BY joined_at, team_id");
            s.bind(1, c.userId);
            while (s.step()) ids.push_back(s.text(0));
        }
        json out = json::array();
        for (const auto& id : ids) out.push_back(teamJson(db, id, c.userId));
        sendJson(res, 200, out);
    }));
    server.Post(api + "/teams", guard([&, caller](const httplib::Request& req, httplib::Response& res) {
        const auto c = caller(req);
        const json b = parseBody(req);
        const std::string name = field(b, "name");
        std::string slug = optionalField(b, "slug");
        if (slug.empty())
            for (char ch : name) slug += std::isalnum(static_cast<unsigned char>(ch)) ? char(std::tolower(ch)) : '-';
        std::lock_guard lock(db.mutex());
        Transaction tx(db);
        {
            Statement s(db, "SELECT 1 FROM teams WHERE slug = ?");
            s.bind(1, slug);
            if (s.step()) throw ApiFailure{409, "A team with this slug already exists", {}};
        }
        const std::string id = randomHex(16), now = isoNow();
        Statement t(db, "INSERT INTO teams(id, name, slug, created_at) VALUES(?,?,?,?)");
        t.bind(1, id).bind(2, name).bind(3, slug).bind(4, now);
        t.run();
        Statement m(db, "INSERT INTO team_members(team_id, user_id, role, joined_at) VALUES(?,?,'OWNER',?)");
        m.bind(1, id).bind(2, c.userId).bind(3, now);
        m.run();
        tx.commit();
        sendJson(res, 201, teamJson(db, id, c.userId));
    }));
    server.Post(api + R"(/teams/([^/]+)/members)", guard([&, caller](const httplib::Request& req, httplib::Response& res) {
        const auto c = caller(req);
        const json b = parseBody(req);
        const std::string role = b.value("role", std::string("MEMBER"));
        if (role != "MEMBER" && role != "ADMIN") throw ApiFailure{422, "Validation failed", {{"role", "role must be MEMBER or ADMIN"}}};
        const auto member = accounts.userIdForEmail(field(b, "email"));
        std::lock_guard lock(db.mutex());
        const std::string mine = requireMember(db, req.matches[1], c.userId);
        if (mine == "MEMBER") throw ApiFailure{403, "Only owners and admins add members", {}};
        if (!member) throw ApiFailure{404, "User not found", {}};
        Statement m(db, "INSERT OR IGNORE INTO team_members(team_id, user_id, role, joined_at) VALUES(?,?,?,?)");
        m.bind(1, std::string(req.matches[1])).bind(2, *member).bind(3, role).bind(4, isoNow());
        m.run();
        sendJson(res, 200, {{"success", true}});
    }));
    server.Get(api + R"(/teams/([^/]+)/projects)", guard([&, caller](const httplib::Request& req, httplib::Response& res) {
        const auto c = caller(req);
        std::lock_guard lock(db.mutex());
        requireMember(db, req.matches[1], c.userId);
        std::vector<std::string> ids;
        {
            Statement s(db, "SELECT id FROM team_projects WHERE team_id = ? ORDER BY created_at, id");
            s.bind(1, std::string(req.matches[1]));
            while (s.step()) ids.push_back(s.text(0));
        }
        json out = json::array();
        for (const auto& id : ids) out.push_back(teamProjectJson(db, id));
        sendJson(res, 200, out);
    }));
    server.Post(api + R"(/teams/([^/]+)/projects)", guard([&, caller](const httplib::Request& req, httplib::Response& res) {
        const auto c = caller(req);
        const json b = parseBody(req);
        const std::string name = field(b, "name");
        std::optional<std::string> description;
        if (b.contains("description") && b["description"].is_string()) description = b["description"].get<std::string>();
        std::lock_guard lock(db.mutex());
        requireMember(db, req.matches[1], c.userId);
        const std::string id = randomHex(16), now = isoNow();
        Statement s(db, "INSERT INTO team_projects(id, team_id, name, description, created_at, updated_at) VALUES(?,?,?,?,?,?)");
        s.bind(1, id).bind(2, std::string(req.matches[1])).bind(3, name).bind(4, description).bind(5, now).bind(6, now);
        s.run();
        sendJson(res, 201, teamProjectJson(db, id));
    }));
    const std::string files = api + R"(/teams/([^/]+)/projects/([^/]+)/files)";
    server.Get(files, guard([&, caller](const httplib::Request& req, httplib::Response& res) {
        const auto c = caller(req);
        std::lock_guard lock(db.mutex());
        requireMember(db, req.matches[1], c.userId);
        requireProject(db, req.matches[1], req.matches[2]);
        Statement s(db, "SELECT id, name, LENGTH(content), created_at FROM team_files WHERE project_id = ? ORDER BY name, id");
        s.bind(1, std::string(req.matches[2]));
        json out = json::array();
        while (s.step()) out.push_back({{"id", s.text(0)}, {"name", s.text(1)}, {"size", s.integer(2)}, {"createdAt", s.text(3)}});
        sendJson(res, 200, out);
    }));
    server.Post(files + "/upload", guard([&, caller](const httplib::Request& req, httplib::Response& res) {
        const auto c = caller(req);
        if (req.files.empty()) throw ApiFailure{422, "Validation failed", {{"files", "send the files as multipart form data"}}};
        std::lock_guard lock(db.mutex());
        requireMember(db, req.matches[1], c.userId);
        requireProject(db, req.matches[1], req.matches[2]);
        Transaction tx(db);
        json out = json::array();
        const std::string now = isoNow();
        for (const auto& [name, file] : req.files) {
            const std::string id = randomHex(16);
            const std::string fileName = file.filename.empty() ? name : file.filename;
            Statement s(db, "INSERT INTO team_files(id, project_id, name, content, created_at) VALUES(?,?,?,?,?)");
            s.bind(1, id).bind(2, std::string(req.matches[2])).bind(3, fileName).bind(4, Blob{file.content}).bind(5, now);
            s.run();
            out.push_back({{"id", id}, {"name", fileName}, {"size", file.content.size()}, {"createdAt", now}});
        }
        Statement u(db, "UPDATE team_projects SET updated_at = ? WHERE id = ?");
        u.bind(1, now).bind(2, std::string(req.matches[2]));
        u.run();
        tx.commit();
        sendJson(res, 201, out);
    }));
    server.Get(files + R"(/([^/]+)/download)", guard([&, caller](const httplib::Request& req, httplib::Response& res) {
        const auto c = caller(req);
        std::lock_guard lock(db.mutex());
        requireMember(db, req.matches[1], c.userId);
        requireProject(db, req.matches[1], req.matches[2]);
        Statement s(db, "SELECT content FROM team_files WHERE id = ? AND project_id = ?");
        s.bind(1, std::string(req.matches[3])).bind(2, std::string(req.matches[2]));
        if (!s.step()) throw ApiFailure{404, "File not found", {}};
        res.set_header("Cache-Control", "no-store");
        res.set_content(s.blob(0), "application/octet-stream");
    }));
    server.Delete(files + R"(/([^/]+))", guard([&, caller](const httplib::Request& req, httplib::Response& res) {
        const auto c = caller(req);
        std::lock_guard lock(db.mutex());
        requireMember(db, req.matches[1], c.userId);
        requireProject(db, req.matches[1], req.matches[2]);
        Statement s(db, "DELETE FROM team_files WHERE id = ? AND project_id = ?");
        s.bind(1, std::string(req.matches[3])).bind(2, std::string(req.matches[2]));
        s.run();
        if (sqlite3_changes(db.handle()) == 0) throw ApiFailure{404, "File not found", {}};
        sendJson(res, 200, {{"success", true}});
    }));
}

}  // namespace vqcloud
