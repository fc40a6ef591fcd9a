/*
 * Turns the JSON of account replies into typed records and writes a token pair back to JSON. A
 * decode first insists on an object, then reads its keys through the jsonf helpers. A failing key
 * throws out of the decode, so the caller gets a complete record or none.
 */
#include "cloud/CloudRecords.h"

#include "core/model/JsonFields.h"

namespace vq {

using namespace jsonf;

AuthTokens AuthTokens::decode(const nlohmann::json& j) {
    requireObject(j, "AuthTokens");
    return {reqString(j, "accessToken"), reqString(j, "refreshToken"), optInt(j, "expiresIn")};
}

nlohmann::json AuthTokens::toJson() const {
    nlohmann::json j{{"accessToken", accessToken}, {"refreshToken", refreshToken}};
    // The key is left out when there is no value, so decoding the result finds it absent again.
    if (expiresIn) j["expiresIn"] = *expiresIn;
    return j;
}

AuthResponse AuthResponse::decode(const nlohmann::json& j) {
    requireObject(j, "AuthResponse");
    AuthResponse r;
    r.user = decodeJson<User>(need(j, "user"));
    r.accessToken = reqString(j, "accessToken");
    r.refreshToken = reqString(j, "refreshToken");
    r.expiresIn = reqInt(j, "expiresIn");
    return r;
}

MessageResponse MessageResponse::decode(const nlohmann::json& j) {
    requireObject(j, "MessageResponse");
    return {reqString(j, "message")};
}

AuthMeResponse AuthMeResponse::decode(const nlohmann::json& j) {
    requireObject(j, "AuthMeResponse");
    // Filled by position: id and email are both strings, so swapping them would still compile.
    return {reqString(j, "id"), reqString(j, "email"), reqBool(j, "emailVerified"), reqDate(j, "createdAt")};
}

EncryptionKeyResponse EncryptionKeyResponse::decode(const nlohmann::json& j) {
    requireObject(j, "EncryptionKeyResponse");
    return {reqString(j, "key")};
}

SuccessResponse SuccessResponse::decode(const nlohmann::json& j) {
    requireObject(j, "SuccessResponse");
    return {reqBool(j, "success")};
}

CloudSettings CloudSettings::decode(const nlohmann::json& j) {
    requireObject(j, "CloudSettings");
    CloudSettings s;
    s.ollamaHost = optString(j, "ollamaHost");
    s.qdrantHost = optString(j, "qdrantHost");
    s.embeddingModel = optString(j, "embeddingModel");
    // A missing key leaves the field absent, while an empty object still sets it. The type is
    // checked before the map decode so that an array or a string is reported under this key.
    if (const auto* m = find(j, "lspConfigs")) {
        if (!m->is_object()) wrongType("lspConfigs", "an object");
        s.lspConfigs = decodeJson<std::map<std::string, LSPServerConfig>>(*m);
    }
    s.version = optInt(j, "version");
    s.syncedAt = optString(j, "syncedAt");
    return s;
}

}  // namespace vq
