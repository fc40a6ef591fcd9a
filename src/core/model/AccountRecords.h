/*
 * Declares plain value records, two enums with their text forms, and the hooks nlohmann's library
 * needs to convert them. The records' conversions are ordinary functions compiled in one source
 * file, while the enums' conversions are small templates here. Those templates go through rawValue
 * and the FromRaw functions, so an enum's text is decided in one place.
 */
#pragma once
// Account-side records the cloud API delivers (user, sessions, teams, team projects) and the
// local mirror state of a team project that the settings file keeps.

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/model/JsonFields.h"
#include "core/text/Date.h"
#include "core/text/Uuid.h"

namespace vq {

struct User {
    std::string id;
    std::string email;
    bool emailVerified = false;
    Date createdAt{};
    // Compares all four fields, so two copies of one account that differ only in emailVerified are
    // unequal.
    friend bool operator==(const User&, const User&) = default;
};

struct Session {
    std::string id;
    std::optional<std::string> deviceName;
    std::optional<std::string> deviceId;
    std::optional<std::string> ipAddress;
    std::optional<std::string> userAgent;
    Date lastUsedAt{};
    Date createdAt{};
};

// The values 0 to 2 index the name table in the source file; change both together.
enum class TeamRole : std::uint8_t { owner, admin, member };
std::string_view rawValue(TeamRole r);  // "OWNER", "ADMIN", "MEMBER"
std::optional<TeamRole> teamRoleFromRaw(std::string_view raw);

// JSON carries the member count nested: "_count": {"members": N}.
struct Team {
    std::string id;
    std::string name;
    std::string slug;
    TeamRole role = TeamRole::member;
    Date joinedAt{};
    std::int64_t memberCount = 0;
};

struct TeamProject {
    std::string id;
    std::string name;
    std::optional<std::string> description;
    std::int64_t fileCount = 0;
    std::int64_t totalSize = 0;
    Date createdAt{};
    Date updatedAt{};
};

// Also indexes a name table by position, from idle at 0 to upToDate at 3.
enum class SyncStatus : std::uint8_t { idle, syncing, error, upToDate };
std::string_view rawValue(SyncStatus s);
std::optional<SyncStatus> syncStatusFromRaw(std::string_view raw);

struct TeamProjectSyncState {
    std::string teamId;
    std::string projectId;  // identity
    std::string projectName;
    Uuid localProjectId;
    // Empty is a valid state, and the key is then left out of the JSON.
    std::optional<Date> lastSyncedAt;
    // A std::map iterates in key order, so the output is the same whatever order the hashes were
    // added in, even with ordered_json.
    std::map<std::string, std::string> fileHashes;
    SyncStatus syncStatus = SyncStatus::idle;

    // <home>/.velquarion/team-projects/<projectId>; computed only, never created or checked.
    std::filesystem::path localFolderURL() const;
};

// Without this overload the library would write the enum as its number, admin as 1 instead of
// "ADMIN".
template <class J>
void to_json(J& j, TeamRole v) {
    j = std::string(rawValue(v));
}
// The label passed for errors is fixed as "role", whatever key the value came from.
template <class J>
void from_json(const J& j, TeamRole& v) {
    v = jsonf::asEnum<TeamRole>(j, "role", teamRoleFromRaw);
}
template <class J>
void to_json(J& j, SyncStatus v) {
    j = std::string(rawValue(v));
}
template <class J>
void from_json(const J& j, SyncStatus& v) {
    v = jsonf::asEnum<SyncStatus>(j, "syncStatus", syncStatusFromRaw);
}

// Must list the same types as VQ_DEFINE_JSON in the source file: a type declared only here
// compiles, but fails to link once it is converted.
#define VQ_DECLARE_JSON(T)                               \
    void to_json(nlohmann::json& j, const T& v);         \
    void from_json(const nlohmann::json& j, T& v);       \
    void to_json(nlohmann::ordered_json& j, const T& v); \
    void from_json(const nlohmann::ordered_json& j, T& v);
VQ_DECLARE_JSON(User)
VQ_DECLARE_JSON(Session)
VQ_DECLARE_JSON(Team)
VQ_DECLARE_JSON(TeamProject)
VQ_DECLARE_JSON(TeamProjectSyncState)
#undef VQ_DECLARE_JSON

}  // namespace vq
