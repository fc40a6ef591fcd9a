// Teams, their members and projects, and the files of a team project.

#include <cctype>

#include "RouteSupport.h"

namespace vqcloud {

namespace {

using nlohmann::json;

// The role of a user in a team, or nullopt when there is no such row; an unknown team and a team
// the user is not in look the same. It takes no lock itself: callers hold db.mutex().
std::optional<std::string> teamRole(Database& db, const std::string& teamId, const std::string& userId) {
    Statement s(db, "SELECT role FROM team_members WHERE team_id = ? AND user_id = ?");
    s.bind(1, teamId).bind(2, userId);
    if (!s.step()) return std::nullopt;
    return s.text(0);
}

// Every team route answers 404 to someone outside the team, so ids of other teams tell nothing.
std::string requireMember(Database& db, const std::string& teamId, const std::string& userId) {
    auto role = teamRole(db, teamId, userId);
    // One answer for both cases teamRole cannot tell apart. The role is returned for routes that
    // need more than membership, such as adding members.
    if (!role) throw ApiFailure{404, "Team not found", {}};
    return *role;
}

// Ties the project to the team in the path. Without the team_id condition a member of team A could
// reach a project of team B by asking for /teams/A/projects/ with B's project id. It does not look
// at the caller, so requireMember has to run first.
void requireProject(Database& db, const std::string& teamId, const std::string& projectId) {
    Statement s(db, "SELECT 1 FROM team_projects WHERE id = ? AND team_id = ?");
    s.bind(1, projectId).bind(2, teamId);
    if (!s.step()) throw ApiFailure{404, "Project not found", {}};
}

// Does not check which team the project belongs to: callers pass ids they have just selected or
// inserted under a team whose membership was checked. COALESCE is there because SUM over no rows
// is NULL, so a project without files reports a totalSize of 0.
json teamProjectJson(Database& db, const std::string& projectId) {
    Statement s(db,
                "SELECT p.id, p.name, p.description, p.created_at, p.updated_at, "
                "(SELECT COUNT(*) FROM team_files f WHERE f.project_id = p.id), "
                "(SELECT COALESCE(SUM(LENGTH(f.content)), 0) FROM team_files f WHERE f.project_id = p.id) "
                "FROM team_projects p WHERE p.id = ?");
    s.bind(1, projectId);
    if (!s.step()) throw ApiFailure{404, "Project not found", {}};
    // Columns are counted from 0 in the order of the SELECT, while bind counts from 1. Adding a
    // column in the middle of the SELECT shifts the numbers used here.
    json j{{"id", s.text(0)},           {"name", s.text(1)},      {"fileCount", s.integer(5)},
           {"totalSize", s.integer(6)}, {"createdAt", s.text(3)}, {"updatedAt", s.text(4)}};
    // A project without a description has no such key in the answer, in place of a null.
    if (auto d = s.optText(2)) j["description"] = *d;
    return j;
}

// The join narrows m to the caller's own row, so role and joinedAt are the caller's. The members
// are therefore counted in a subquery of their own: for a team of four, m yields one row and the
// count is still 4. Someone outside the team gets no row, hence 404.
json teamJson(Database& db, const std::string& teamId, const std::string& userId) {
    Statement s(db,
                "SELECT t.id, t.name, t.slug, m.role, m.joined_at, (SELECT COUNT(*) FROM team_members x WHERE "
                "x.team_id = t.id) "
                "FROM teams t JOIN team_members m ON m.team_id = t.id WHERE t.id = ? AND m.user_id = ?");
    s.bind(1, teamId).bind(2, userId);
    if (!s.step()) throw ApiFailure{404, "Team not found", {}};
    return {{"id", s.text(0)},   {"name", s.text(1)},     {"slug", s.text(2)},
            {"role", s.text(3)}, {"joinedAt", s.text(4)}, {"_count", {{"members", s.integer(5)}}}};
}

// A team project's files: listed, uploaded, downloaded and deleted by its members.
void installTeamFileRoutes(Router& router, Context& ctx) {
    // The handlers below share one order: identify the caller, lock the database, check
    // membership, then check the project. The lock is held until the handler returns, so what was
    // checked still holds when the files are read or changed.
    Database& db = ctx.db;
    Accounts& accounts = ctx.accounts;
    const std::string files = kApi + "/teams/*/projects/*/files";
    router.add(
        "GET", files, guard([&](const Request& req, Response& res) {
            const auto c = callerOf(accounts, req);
            std::lock_guard lock(db.mutex());
            requireMember(db, req.matches[1], c.userId);
            requireProject(db, req.matches[1], req.matches[2]);
            // Only the length of each content is selected, so listing does not load the files.
            // Names may repeat within a project, and the id then keeps the order stable.
            Statement s(
                db,
                "SELECT id, name, LENGTH(content), created_at FROM team_files WHERE project_id = ? ORDER BY name, id");
            s.bind(1, std::string(req.matches[2]));
            json out = json::array();
            while (s.step())
                out.push_back(
                    {{"id", s.text(0)}, {"name", s.text(1)}, {"size", s.integer(2)}, {"createdAt", s.text(3)}});
            sendJson(res, 200, out);
        }));
    router.add(
        "POST", files + "/upload", guard([&](const Request& req, Response& res) {
            const auto c = callerOf(accounts, req);
            if (req.files.empty())
                throw ApiFailure{422, "Validation failed", {{"files", "send the files as multipart form data"}}};
            std::lock_guard lock(db.mutex());
            requireMember(db, req.matches[1], c.userId);
            requireProject(db, req.matches[1], req.matches[2]);
            // The file rows and the project's new updated_at are committed together; an exception
            // in the loop leaves before commit is reached.
            Transaction tx(db);
            json out = json::array();
            // Taken once, so all files of one upload and the project's updated_at carry the same
            // time.
            const std::string now = isoNow();
            for (const auto& file : req.files) {
                // Each file gets a new id and a row of its own. Nothing here looks for an earlier
                // file of the same name, so uploading a.txt again adds a row and does not replace
                // the first.
                const std::string id = randomHex(16);
                // A part sent without a file name is stored under the name of its form field.
                const std::string fileName = file.filename.empty() ? file.name : file.filename;
                Statement s(db, "INSERT INTO team_files(id, project_id, name, content, created_at) VALUES(?,?,?,?,?)");
                s.bind(1, id)
                    .bind(2, std::string(req.matches[2]))
                    .bind(3, fileName)
                    .bind(4, Blob{file.content})
                    .bind(5, now);
                s.run();
                out.push_back({{"id", id}, {"name", fileName}, {"size", file.content.size()}, {"createdAt", now}});
            }
            Statement u(db, "UPDATE team_projects SET updated_at = ? WHERE id = ?");
            u.bind(1, now).bind(2, std::string(req.matches[2]));
            u.run();
            // Committed before the answer is sent, so a 201 lists only files that are stored.
            tx.commit();
            sendJson(res, 201, out);
        }));
    router.add("GET", files + "/*/download", guard([&](const Request& req, Response& res) {
                   const auto c = callerOf(accounts, req);
                   std::lock_guard lock(db.mutex());
                   requireMember(db, req.matches[1], c.userId);
                   requireProject(db, req.matches[1], req.matches[2]);
                   // The project id is part of the condition because only the project was checked
                   // against the team: a file id from another project finds nothing and gets 404.
                   Statement s(db, "SELECT content FROM team_files WHERE id = ? AND project_id = ?");
                   s.bind(1, std::string(req.matches[3])).bind(2, std::string(req.matches[2]));
                   if (!s.step()) throw ApiFailure{404, "File not found", {}};
                   setHeader(res, "Cache-Control", "no-store");
                   res.body = s.blob(0);
                   // No type is stored with a file, so its bytes go out as plain binary data
                   // whatever they hold.
                   res.contentType = "application/octet-stream";
               }));
    router.add("DELETE", files + "/*", guard([&](const Request& req, Response& res) {
                   const auto c = callerOf(accounts, req);
                   std::lock_guard lock(db.mutex());
                   requireMember(db, req.matches[1], c.userId);
                   requireProject(db, req.matches[1], req.matches[2]);
                   Statement s(db, "DELETE FROM team_files WHERE id = ? AND project_id = ?");
                   s.bind(1, std::string(req.matches[3])).bind(2, std::string(req.matches[2]));
                   s.run();
                   // Tells a deleted file from an id that matched nothing in this project. The
                   // count belongs to the statement just run, so it is read before any other
                   // statement and under the same lock.
                   if (db.changes() == 0) throw ApiFailure{404, "File not found", {}};
                   sendJson(res, 200, {{"success", true}});
               }));
}

}  // namespace

// Registers the routes for teams, members and projects, then those for files. Handlers parse and
// check the body before they take the database lock, and hold it from the membership check to the
// answer. They keep references into ctx, which must outlive the router.
void installTeamRoutes(Router& router, Context& ctx) {
    Database& db = ctx.db;
    Accounts& accounts = ctx.accounts;
    router.add("GET", kApi + "/teams", guard([&](const Request& req, Response& res) {
                   const auto c = callerOf(accounts, req);
                   std::lock_guard lock(db.mutex());
                   std::vector<std::string> ids;
                   {
                       // The ids are collected first and this statement ends with its block,
                       // before teamJson runs a query for each team. As the lock covers both
                       // steps, a membership listed here is still there when teamJson looks for
                       // it.
                       Statement s(db,
                                   "SELECT team_id FROM team_members WHERE user_id = ? ORDER BY joined_at, team_id");
                       s.bind(1, c.userId);
                       while (s.step()) ids.push_back(s.text(0));
                   }
                   json out = json::array();
                   for (const auto& id : ids) out.push_back(teamJson(db, id, c.userId));
                   sendJson(res, 200, out);
               }));
    router.add("POST", kApi + "/teams", guard([&](const Request& req, Response& res) {
                   const auto c = callerOf(accounts, req);
                   const json b = parseBody(req);
                   const std::string name = shownName(field(b, "name"), "name");
                   std::string slug = shownName(optionalField(b, "slug"), "slug");
                   // Without a slug, one is made from the name byte by byte: ASCII letters and
                   // digits in lower case, anything else a dash. "Data Team 2" gives
                   // "data-team-2"; dashes are not merged, so "R&D  Lab" with two spaces gives
                   // "r-d--lab".
                   if (slug.empty())
                       for (char ch : name)
                           slug += std::isalnum(static_cast<unsigned char>(ch)) ? char(std::tolower(ch)) : '-';
                   std::lock_guard lock(db.mutex());
                   Transaction tx(db);
                   {
                       // Checked under the same lock as the insert, so two requests handled here
                       // cannot both find a slug free. Derived slugs can clash too: "Data Team"
                       // and "data team" both give "data-team", and the second is answered with
                       // 409.
                       Statement s(db, "SELECT 1 FROM teams WHERE slug = ?");
                       s.bind(1, slug);
                       if (s.step()) throw ApiFailure{409, "A team with this slug already exists", {}};
                   }
                   const std::string id = randomHex(16), now = isoNow();
                   Statement t(db, "INSERT INTO teams(id, name, slug, created_at) VALUES(?,?,?,?)");
                   t.bind(1, id).bind(2, name).bind(3, slug).bind(4, now);
                   t.run();
                   // The creator becomes OWNER, a role the members route below does not hand out.
                   // It shares the transaction with the team's row because a team without members
                   // would answer 404 to everyone.
                   Statement m(db, "INSERT INTO team_members(team_id, user_id, role, joined_at) VALUES(?,?,'OWNER',?)");
                   m.bind(1, id).bind(2, c.userId).bind(3, now);
                   m.run();
                   tx.commit();
                   // Reads back the rows just written, so the answer has the same form as an entry
                   // of the team list: role OWNER and one member.
                   sendJson(res, 201, teamJson(db, id, c.userId));
               }));
    router.add("POST", kApi + "/teams/*/members", guard([&](const Request& req, Response& res) {
                   const auto c = callerOf(accounts, req);
                   const json b = parseBody(req);
                   // A role that is not text (5, null, a list) is refused as an unknown one is.
                   const auto given = b.find("role");
                   const std::string role = given == b.end()     ? "MEMBER"
                                            : given->is_string() ? given->get<std::string>()
                                                                 : std::string();
                   // OWNER is refused here like any unknown role, and the comparison is exact, so
                   // "admin" in lower case gets 422 as well.
                   if (role != "MEMBER" && role != "ADMIN")
                       throw ApiFailure{422, "Validation failed", {{"role", "role must be MEMBER or ADMIN"}}};
                   const auto member = accounts.userIdForEmail(field(b, "email"));
                   std::lock_guard lock(db.mutex());
                   const std::string mine = requireMember(db, req.matches[1], c.userId);
                   // Anyone who gets past this line is an owner or an admin; outsiders have
                   // already been answered with 404 by requireMember.
                   if (mine == "MEMBER") throw ApiFailure{403, "Only owners and admins add members", {}};
                   // The address was looked up before the lock, but a miss is reported only now,
                   // after the caller's rights are known. An outsider or a plain member thus gets
                   // the same answer whether or not the address has an account.
                   if (!member) throw ApiFailure{404, "User not found", {}};
                   // Adding never changes a member's role: an admin re-adding the owner would demote them.
                   if (teamRole(db, req.matches[1], *member))
                       throw ApiFailure{409, "This user is already a member of the team", {}};
                   Statement m(db, "INSERT INTO team_members(team_id, user_id, role, joined_at) VALUES(?,?,?,?)");
                   m.bind(1, std::string(req.matches[1])).bind(2, *member).bind(3, role).bind(4, isoNow());
                   m.run();
                   sendJson(res, 200, {{"success", true}});
               }));
    router.add("GET", kApi + "/teams/*/projects", guard([&](const Request& req, Response& res) {
                   const auto c = callerOf(accounts, req);
                   std::lock_guard lock(db.mutex());
                   requireMember(db, req.matches[1], c.userId);
                   std::vector<std::string> ids;
                   {
                       // Selecting by team is what makes these ids fit for teamProjectJson, which
                       // does not check the team. Projects with equal creation times are ordered
                       // by id.
                       Statement s(db, "SELECT id FROM team_projects WHERE team_id = ? ORDER BY created_at, id");
                       s.bind(1, std::string(req.matches[1]));
                       while (s.step()) ids.push_back(s.text(0));
                   }
                   json out = json::array();
                   for (const auto& id : ids) out.push_back(teamProjectJson(db, id));
                   sendJson(res, 200, out);
               }));
    router.add("POST", kApi + "/teams/*/projects", guard([&](const Request& req, Response& res) {
                   const auto c = callerOf(accounts, req);
                   const json b = parseBody(req);
                   const std::string name = shownName(field(b, "name"), "name");
                   std::optional<std::string> description;
                   // A description that is not text is treated as not given; the project is still
                   // created.
                   if (b.contains("description") && b["description"].is_string())
                       description = b["description"].get<std::string>();
                   std::lock_guard lock(db.mutex());
                   requireMember(db, req.matches[1], c.userId);
                   // One time serves as both created_at and updated_at, so the two are equal until
                   // an upload moves the second.
                   const std::string id = randomHex(16), now = isoNow();
                   Statement s(db,
                               "INSERT INTO team_projects(id, team_id, name, description, created_at, updated_at) "
                               "VALUES(?,?,?,?,?,?)");
                   s.bind(1, id)
                       .bind(2, std::string(req.matches[1]))
                       .bind(3, name)
                       .bind(4, description)
                       .bind(5, now)
                       .bind(6, now);
                   s.run();
                   // Read back through the same function as the list, so a new project shows a
                   // fileCount and totalSize of 0.
                   sendJson(res, 201, teamProjectJson(db, id));
               }));
    installTeamFileRoutes(router, ctx);
}
}  // namespace vqcloud
