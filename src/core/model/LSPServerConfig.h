#pragma once
// The user's language-server choice for one language, as the settings file and the cloud
// settings carry it.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/model/JsonFields.h"

namespace vq {

enum class LSPInstallMethod : std::uint8_t {
    systemProvided,
    autoDetected,
    npm,
    githubRelease,
    packageManager,
    customPath
};
const std::array<LSPInstallMethod, 6>& allLSPInstallMethods();
// The case name: the JSON key and the printed form (used in install-option ids).
std::string_view caseName(LSPInstallMethod m);
std::optional<LSPInstallMethod> lspInstallMethodFromCaseName(std::string_view name);

struct LSPServerConfig {
    LSPInstallMethod method = LSPInstallMethod::autoDetected;
    std::optional<std::string> executablePath;
    friend bool operator==(const LSPServerConfig&, const LSPServerConfig&) = default;
};

// LSPInstallMethod is written as {"npm": {}}; reading needs exactly one known case name whose
// value is an object ("Invalid number of keys found, expected one." otherwise).
void to_json(nlohmann::json& j, LSPInstallMethod m);
void from_json(const nlohmann::json& j, LSPInstallMethod& m);
void to_json(nlohmann::ordered_json& j, LSPInstallMethod m);
void from_json(const nlohmann::ordered_json& j, LSPInstallMethod& m);
void to_json(nlohmann::json& j, const LSPServerConfig& c);
void from_json(const nlohmann::json& j, LSPServerConfig& c);
void to_json(nlohmann::ordered_json& j, const LSPServerConfig& c);
void from_json(const nlohmann::ordered_json& j, LSPServerConfig& c);

}  // namespace vq
