/*
 * Converts the account records to and from JSON. Each record has one encode and one decode
 * template, written once for both nlohmann::json and nlohmann::ordered_json, and the macro at the
 * end wraps them in the to_json and from_json overloads that the library finds through the
 * record's namespace. A decoder fills a local record and moves it into the caller's object as its
 * last step, so an exception on the way leaves that object as it was. Enum values are turned into
 * text by two tables indexed by enumerator.
 */
#include "core/model/AccountRecords.h"

#include <cstdlib>

#include "core/system/HomeDirectory.h"

namespace vq {

namespace {
// Indexed by the enumerator's numeric value, so the order must match TeamRole: admin is 1 and
// gives "ADMIN". An enumerator inserted in the middle without its string here would shift the
// later names.
constexpr std::string_view kRoles[] = {"OWNER", "ADMIN", "MEMBER"};
// The same position rule for SyncStatus: upToDate is 3 and takes the fourth entry. A changed
// spelling would no longer match text in JSON already stored.
constexpr std::string_view kSyncStatuses[] = {"idle", "syncing", "error", "upToDate"};

template <class J>
void encode(J& j, const User& u) {
    j = J::object();
    j["id"] = u.id;
    j["email"] = u.email;
    j["emailVerified"] = u.emailVerified;
    j["createdAt"] = encodeISO8601Date(u.createdAt);
}
template <class J>
void decode(const J& j, User& out) {
    using namespace jsonf;
    requireObject(j, "a user");
    User u;
    u.id = reqString(j, "id");
    u.email = reqString(j, "email");
    u.emailVerified = reqBool(j, "emailVerified");
    u.createdAt = reqDate(j, "createdAt");
    out = std::move(u);
}

template <class J>
void encode(J& j, const Session& s) {
    j = J::object();
    j["id"] = s.id;
    // An empty optional leaves its key out instead of writing null, so readers of this JSON must
    // accept a missing key.
    if (s.deviceName) j["deviceName"] = *s.deviceName;
    if (s.deviceId) j["deviceId"] = *s.deviceId;
    if (s.ipAddress) j["ipAddress"] = *s.ipAddress;
    if (s.userAgent) j["userAgent"] = *s.userAgent;
    j["lastUsedAt"] = encodeISO8601Date(s.lastUsedAt);
    j["createdAt"] = encodeISO8601Date(s.createdAt);
}
template <class J>
void decode(const J& j, Session& out) {
    using namespace jsonf;
    requireObject(j, "a session");
    Session s;
    s.id = reqString(j, "id");
    s.deviceName = optString(j, "deviceName");
    s.deviceId = optString(j, "deviceId");
    s.ipAddress = optString(j, "ipAddress");
    s.userAgent = optString(j, "userAgent");
    s.lastUsedAt = reqDate(j, "lastUsedAt");
    s.createdAt = reqDate(j, "createdAt");
    out = std::move(s);
}

template <class J>
void encode(J& j, const Team& t) {
    j = J::object();
    j["id"] = t.id;
    j["name"] = t.name;
    j["slug"] = t.slug;
    j["role"] = std::string(rawValue(t.role));
    j["joinedAt"] = encodeISO8601Date(t.joinedAt);
    J count = J::object();
    count["members"] = t.memberCount;
    j["_count"] = std::move(count);
}
template <class J>
void decode(const J& j, Team& out) {
    using namespace jsonf;
    requireObject(j, "a team");
    Team t;
    t.id = reqString(j, "id");
    t.name = reqString(j, "name");
    t.slug = reqString(j, "slug");
    t.role = asEnum<TeamRole>(need(j, "role"), "role", teamRoleFromRaw);
    t.joinedAt = reqDate(j, "joinedAt");
    // Without "_count" the member count keeps its default, so 0 can mean either no members or a
    // count that was not delivered. When present, it must be an object.
    if (const J* count = find(j, "_count")) {
        if (!count->is_object()) wrongType("_count", "an object");
        t.memberCount = reqInt(*count, "members");
    }
    out = std::move(t);
}

template <class J>
void encode(J& j, const TeamProject& p) {
    j = J::object();
    j["id"] = p.id;
    j["name"] = p.name;
    if (p.description) j["description"] = *p.description;
    j["fileCount"] = p.fileCount;
    j["totalSize"] = p.totalSize;
    j["createdAt"] = encodeISO8601Date(p.createdAt);
    j["updatedAt"] = encodeISO8601Date(p.updatedAt);
}
template <class J>
void decode(const J& j, TeamProject& out) {
    using namespace jsonf;
    requireObject(j, "a team project");
    TeamProject p;
    p.id = reqString(j, "id");
    p.name = reqString(j, "name");
    p.description = optString(j, "description");
    p.fileCount = reqInt(j, "fileCount");
    p.totalSize = reqInt(j, "totalSize");
    p.createdAt = reqDate(j, "createdAt");
    p.updatedAt = reqDate(j, "updatedAt");
    out = std::move(p);
}

template <class J>
void encode(J& j, const TeamProjectSyncState& s) {
    j = J::object();
    j["teamId"] = s.teamId;
    j["projectId"] = s.projectId;
    j["projectName"] = s.projectName;
    j["localProjectId"] = s.localProjectId.string();
    if (s.lastSyncedAt) j["lastSyncedAt"] = encodeISO8601Date(*s.lastSyncedAt);
    // Starting from an object matters when there are no hashes: a default J would stay null, which
    // decode refuses, while this writes {}.
    J hashes = J::object();
    for (const auto& [k, v] : s.fileHashes) hashes[k] = v;
    j["fileHashes"] = std::move(hashes);
    j["syncStatus"] = std::string(rawValue(s.syncStatus));
}
template <class J>
void decode(const J& j, TeamProjectSyncState& out) {
    using namespace jsonf;
    requireObject(j, "a team project sync state");
    TeamProjectSyncState s;
    s.teamId = reqString(j, "teamId");
    s.projectId = reqString(j, "projectId");
    s.projectName = reqString(j, "projectName");
    s.localProjectId = reqUuid(j, "localProjectId");
    s.lastSyncedAt = optDate(j, "lastSyncedAt");
    const J& hashes = need(j, "fileHashes");
    // Checked before the loop because it.key() throws the library's own exception on an array, and
    // an empty array would otherwise pass as an empty map.
    if (!hashes.is_object()) wrongType("fileHashes", "an object");
    // Values are checked under the label of the whole map, not under their own key.
    for (auto it = hashes.begin(); it != hashes.end(); ++it)
        s.fileHashes[it.key()] = asString(it.value(), "fileHashes");
    s.syncStatus = asEnum<SyncStatus>(need(j, "syncStatus"), "syncStatus", syncStatusFromRaw);
    out = std::move(s);
}
}  // namespace

// Needs a real enumerator, since the index is not checked against the three entries. The returned
// view points at a string literal, so it stays valid for the whole run.
std::string_view rawValue(TeamRole r) { return kRoles[std::size_t(r)]; }
std::optional<TeamRole> teamRoleFromRaw(std::string_view raw) { return jsonf::enumFromTable<TeamRole>(kRoles, raw); }
std::string_view rawValue(SyncStatus s) { return kSyncStatuses[std::size_t(s)]; }
std::optional<SyncStatus> syncStatusFromRaw(std::string_view raw) {
    return jsonf::enumFromTable<SyncStatus>(kSyncStatuses, raw);
}

// Built from projectId alone; localProjectId plays no part. It is worked out again on each call
// and is not written to the JSON, so stored state carries no path tied to one home directory.
std::filesystem::path TeamProjectSyncState::localFolderURL() const {
    return homeDirectory() / ".velquarion" / "team-projects" / projectId;
}

// Defines the four overloads that the header declares for a record. They are ordinary functions,
// so the encode and decode templates are instantiated only here. A new record needs its encode and
// decode pair, a line in this list and a line in the header's list.
#define VQ_DEFINE_JSON(T)                                                 \
    void to_json(nlohmann::json& j, const T& v) { encode(j, v); }         \
    void from_json(const nlohmann::json& j, T& v) { decode(j, v); }       \
    void to_json(nlohmann::ordered_json& j, const T& v) { encode(j, v); } \
    void from_json(const nlohmann::ordered_json& j, T& v) { decode(j, v); }
VQ_DEFINE_JSON(User)
VQ_DEFINE_JSON(Session)
VQ_DEFINE_JSON(Team)
VQ_DEFINE_JSON(TeamProject)
VQ_DEFINE_JSON(TeamProjectSyncState)
#undef VQ_DEFINE_JSON

}  // namespace vq
