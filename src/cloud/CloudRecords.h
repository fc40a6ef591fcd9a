/*
 * Plain values that carry account replies from parsed JSON to the code that uses them. Each record
 * is built by its static decode, and only AuthTokens can also be written back, through toJson. A
 * field held as optional may be missing from the reply; the other fields must be there for decode
 * to succeed.
 */
#pragma once
// Reply records of the account routes. Each decode throws DecodingError (core/JsonFields.h)
// naming the key at fault; messages never carry reply bytes.

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/model/AccountRecords.h"
#include "core/model/LSPServerConfig.h"

namespace vq {

struct AuthTokens {
    std::string accessToken;
    std::string refreshToken;
    std::optional<std::int64_t> expiresIn;
    static AuthTokens decode(const nlohmann::json& j);
    nlohmann::json toJson() const;
};

struct AuthResponse {
    User user;
    std::string accessToken;
    std::string refreshToken;
    // Required in this reply, unlike the optional expiresIn of AuthTokens; the 0 only fills a
    // record that has not been decoded.
    std::int64_t expiresIn = 0;
    static AuthResponse decode(const nlohmann::json& j);
};

struct MessageResponse {
    std::string message;
    static MessageResponse decode(const nlohmann::json& j);
};

// The reply of GET auth/me.
struct AuthMeResponse {
    std::string id;
    std::string email;
    bool emailVerified = false;
    Date createdAt{};
    static AuthMeResponse decode(const nlohmann::json& j);
    // Fills User by position, so the order here has to follow that type's.
    User user() const { return {id, email, emailVerified, createdAt}; }
};

struct EncryptionKeyResponse {
    std::string key;  // standard base64 of 32 bytes
    static EncryptionKeyResponse decode(const nlohmann::json& j);
};

struct SuccessResponse {
    bool success = false;
    static SuccessResponse decode(const nlohmann::json& j);
};

struct CloudSettings {
    std::optional<std::string> ollamaHost;
    std::optional<std::string> qdrantHost;
    std::optional<std::string> embeddingModel;
    std::optional<std::map<std::string, LSPServerConfig>> lspConfigs;
    std::optional<std::int64_t> version;
    std::optional<std::string> syncedAt;
    static CloudSettings decode(const nlohmann::json& j);
};

}  // namespace vq
