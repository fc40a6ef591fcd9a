#pragma once
// One index the signed-in user keeps in the cloud account, as the cloud API lists it.

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/text/Date.h"

namespace vq {

struct PersonalIndex {
    std::string id;
    std::string name;
    std::string projectPath;
    std::string collectionName;
    std::int64_t vectorCount = 0;
    std::int64_t fileCount = 0;
    std::int64_t totalSize = 0;
    std::optional<Date> lastIndexedAt;
    Date createdAt{};

    // All nine fields; the application state notifies only when the list really changed.
    friend bool operator==(const PersonalIndex&, const PersonalIndex&) = default;
};

void to_json(nlohmann::json& j, const PersonalIndex& p);
void from_json(const nlohmann::json& j, PersonalIndex& p);
void to_json(nlohmann::ordered_json& j, const PersonalIndex& p);
void from_json(const nlohmann::ordered_json& j, PersonalIndex& p);

}  // namespace vq
