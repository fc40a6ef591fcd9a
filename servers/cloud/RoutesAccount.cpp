// The account's own data: its data key, settings, synonyms and search feedback.

#include "RouteSupport.h"

namespace vqcloud {

using nlohmann::json;

// The handlers keep references to the database and accounts, so both must outlive the router. Each
// takes the user id from the bearer token and none from the path or body, so a caller reaches only
// their own rows. callerOf runs before the mutex is locked, so a request that ends in 401 never
// holds it.
void installAccountDataRoutes(Router& router, Context& ctx) {
    Database& db = ctx.db;
    Accounts& accounts = ctx.accounts;
    router.add("GET", kApi + "/users/me/encryption-key", guard([&](const Request& req, Response& res) {
                   sendJson(res, 200, {{"key", accounts.encryptionKey(callerOf(accounts, req).userId)}});
               }));
    router.add("GET", kApi + "/users/me/settings", guard([&](const Request& req, Response& res) {
                   const auto c = callerOf(accounts, req);
                   // Declared before the statement, so the statement is destroyed while the lock
                   // is still held.
                   std::lock_guard lock(db.mutex());
                   Statement s(db, "SELECT body, version, synced_at FROM settings WHERE user_id = ?");
                   s.bind(1, c.userId);
                   // An account that has saved nothing gets 200 with {}, without version or
                   // syncedAt.
                   if (!s.step()) return sendJson(res, 200, json::object());
                   json body = json::parse(s.text(0), nullptr, false);
                   // A stored body that does not parse to an object is answered as an empty one,
                   // still with its version and time.
                   if (!body.is_object()) body = json::object();
                   // Set after parsing, so the columns win over members of the same name in the
                   // stored body.
                   body["version"] = s.integer(1);
                   body["syncedAt"] = s.text(2);
                   sendJson(res, 200, body);
               }));
    // Merges into what is stored: known members that are sent replace the old ones, those left out
    // stay, and unknown ones are ignored. With {"ollamaHost":"a","embeddingModel":"m"} at version
    // 3, sending {"ollamaHost":"b"} stores b and m at version 4.
    router.add("PUT", kApi + "/users/me/settings", guard([&](const Request& req, Response& res) {
                   const auto c = callerOf(accounts, req);
                   const json b = parseBody(req);
                   // The lock spans the read and the write, so two saves in this process cannot
                   // both start from the same version and lose one change.
                   std::lock_guard lock(db.mutex());
                   Transaction tx(db);
                   json stored = json::object();
                   // Stays 0 when there is no row, so the first save is version 1.
                   std::int64_t version = 0;
                   {
                       // The block ends this SELECT before the write and the commit.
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
                       // A null counts as present and is refused, so a setting cannot be removed
                       // this way; an empty string is accepted.
                       if (!b[key].is_string())
                           throw ApiFailure{422, "Validation failed", {{key, std::string(key) + " must be a string"}}};
                       stored[key] = b[key];
                   }
                   if (b.contains("lspConfigs")) {
                       if (!b["lspConfigs"].is_object())
                           throw ApiFailure{422, "Validation failed", {{"lspConfigs", "lspConfigs must be an object"}}};
                       // Replaced as a whole, not merged: entries missing from the sent object are
                       // gone. What is inside it is not checked.
                       stored["lspConfigs"] = b["lspConfigs"];
                   }
                   const std::string now = isoNow();
                   Statement w(db,
                               "INSERT OR REPLACE INTO settings(user_id, body, version, synced_at) VALUES(?,?,?,?)");
                   w.bind(1, c.userId).bind(2, stored.dump()).bind(3, version + 1).bind(4, now);
                   w.run();
                   tx.commit();
                   // Added only after dump has written the body, so the version and the time live
                   // in their columns alone.
                   stored["version"] = version + 1;
                   stored["syncedAt"] = now;
                   sendJson(res, 200, stored);
               }));
    router.add("GET", kApi + "/users/me/synonyms", guard([&](const Request& req, Response& res) {
                   const auto c = callerOf(accounts, req);
                   std::lock_guard lock(db.mutex());
                   Statement s(db, "SELECT body FROM synonyms WHERE user_id = ?");
                   s.bind(1, c.userId);
                   // No row means no synonyms, answered as an empty object.
                   sendJson(res, 200, {{"synonyms", s.step() ? json::parse(s.text(0)) : json::object()}});
               }));
    // Replaces the whole map, so a client sends every pattern it wants to keep, and {} clears
    // them.
    router.add("POST", kApi + "/users/me/synonyms", guard([&](const Request& req, Response& res) {
                   const auto c = callerOf(accounts, req);
                   const json b = parseBody(req);
                   const auto it = b.find("synonyms");
                   // Once false it stays false. {"db":["database"]} passes, {"db":"database"} and
                   // {"db":["database",7]} do not; an empty list of terms does.
                   bool valid = it != b.end() && it->is_object();
                   if (valid)
                       for (const auto& [pattern, terms] : it->items()) {
                           valid = valid && terms.is_array();
                           if (valid)
                               for (const auto& t : terms) valid = valid && t.is_string();
                       }
                   if (!valid)
                       throw ApiFailure{
                           422, "Validation failed", {{"synonyms", "synonyms must map patterns to lists of terms"}}};
                   std::lock_guard lock(db.mutex());
                   Statement s(db, "INSERT OR REPLACE INTO synonyms(user_id, body) VALUES(?,?)");
                   s.bind(1, c.userId).bind(2, it->dump());
                   s.run();
                   sendJson(res, 200, {{"synonyms", *it}});
               }));
    router.add(
        "POST", kApi + "/users/me/search-feedback", guard([&](const Request& req, Response& res) {
            const auto c = callerOf(accounts, req);
            const json b = parseBody(req);
            const auto events = b.find("events");
            // An empty array is accepted and answered with received 0.
            if (events == b.end() || !events->is_array())
                throw ApiFailure{422, "Validation failed", {{"events", "events must be an array"}}};
            const std::string project = field(b, "projectId");
            std::lock_guard lock(db.mutex());
            // One transaction for the batch: a bad third event throws before commit is reached, so
            // the first two are not committed on their own.
            Transaction tx(db);
            // Taken once, so all events of a batch carry the same time.
            const std::string now = isoNow();
            for (const auto& e : *events) {
                if (!e.is_object() || !e.contains("query") || !e["query"].is_string() || !e.contains("signal") ||
                    !e["signal"].is_string())
                    throw ApiFailure{422, "Validation failed", {{"events", "each event needs a query and a signal"}}};
                // The event is stored whole, including members beyond query and signal, which are
                // not checked.
                Statement s(db, "INSERT INTO feedback(user_id, project_id, event, received_at) VALUES(?,?,?,?)");
                s.bind(1, c.userId).bind(2, project).bind(3, e.dump()).bind(4, now);
                s.run();
            }
            tx.commit();
            sendJson(res, 200, {{"received", events->size()}});
        }));
    // The events an account has sent, newest last (for the account owner and for checks).
    router.add("GET", kApi + "/users/me/search-feedback", guard([&](const Request& req, Response& res) {
                   const auto c = callerOf(accounts, req);
                   std::lock_guard lock(db.mutex());
                   // Ordered by id because received_at cannot tell apart the events of one batch.
                   Statement s(db, "SELECT project_id, event FROM feedback WHERE user_id = ? ORDER BY id");
                   s.bind(1, c.userId);
                   json out = json::array();
                   while (s.step()) out.push_back({{"projectId", s.text(0)}, {"event", json::parse(s.text(1))}});
                   sendJson(res, 200, out);
               }));
}

}  // namespace vqcloud
