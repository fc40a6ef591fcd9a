/*
 * Reads and writes a language-server choice as JSON, with the install method stored as an object
 * whose single key is the case name. The config codec delegates its "method" field to the method
 * codec, and the public overloads for both JSON flavours forward to these templates. Decoding
 * reports failures by throwing and assigns the result only after all checks pass.
 */
#include "core/model/LSPServerConfig.h"

namespace vq {

namespace {
// Rows follow the LSPInstallMethod order, because caseName indexes by enum value.
constexpr std::string_view kMethods[] = {"systemProvided", "autoDetected",   "npm",
                                         "githubRelease",  "packageManager", "customPath"};

template <class J>
void encodeMethod(J& j, LSPInstallMethod m) {
    j = J::object();
    j[std::string(caseName(m))] = J::object();
}

template <class J>
void decodeMethod(const J& j, LSPInstallMethod& out) {
    if (!j.is_object()) jsonf::wrongType("method", "an object");
    std::optional<LSPInstallMethod> found;
    int count = 0;
    const J* value = nullptr;
    for (auto it = j.begin(); it != j.end(); ++it) {
        // Keys that are not case names are skipped and not counted, so {"npm": {}, "note": 1}
        // still reads as npm.
        if (auto m = lspInstallMethodFromCaseName(it.key())) {
            found = m;
            value = &it.value();
            ++count;
        }
    }
    // No known name gives 0 and {"npm": {}, "customPath": {}} gives 2; both are rejected. Passing
    // this check also guarantees that found and value are set for the lines below.
    if (count != 1) throw DecodingError("Invalid number of keys found, expected one.");
    if (!value->is_object()) jsonf::wrongType(caseName(*found), "an object");
    out = *found;
}

template <class J>
void encodeConfig(J& j, const LSPServerConfig& c) {
    j = J::object();
    J method;
    encodeMethod(method, c.method);
    j["method"] = std::move(method);
    if (c.executablePath) j["executablePath"] = *c.executablePath;
}

template <class J>
void decodeConfig(const J& j, LSPServerConfig& out) {
    jsonf::requireObject(j, "a language-server choice");
    LSPServerConfig c;
    // The method is required even though the struct has a default: a missing or null "method"
    // throws instead of reading as autoDetected.
    decodeMethod(jsonf::need(j, "method"), c.method);
    // A missing or null path stays empty; a value that is not a string throws.
    c.executablePath = jsonf::optString(j, "executablePath");
    out = std::move(c);
}
}  // namespace

const std::array<LSPInstallMethod, 6>& allLSPInstallMethods() {
    static const std::array<LSPInstallMethod, 6> all = {
        LSPInstallMethod::systemProvided, LSPInstallMethod::autoDetected,   LSPInstallMethod::npm,
        LSPInstallMethod::githubRelease,  LSPInstallMethod::packageManager, LSPInstallMethod::customPath};
    return all;
}
std::string_view caseName(LSPInstallMethod m) { return kMethods[std::size_t(m)]; }
std::optional<LSPInstallMethod> lspInstallMethodFromCaseName(std::string_view name) {
    return jsonf::enumFromTable<LSPInstallMethod>(kMethods, name);
}

void to_json(nlohmann::json& j, LSPInstallMethod m) { encodeMethod(j, m); }
void from_json(const nlohmann::json& j, LSPInstallMethod& m) { decodeMethod(j, m); }
void to_json(nlohmann::ordered_json& j, LSPInstallMethod m) { encodeMethod(j, m); }
void from_json(const nlohmann::ordered_json& j, LSPInstallMethod& m) { decodeMethod(j, m); }
void to_json(nlohmann::json& j, const LSPServerConfig& c) { encodeConfig(j, c); }
void from_json(const nlohmann::json& j, LSPServerConfig& c) { decodeConfig(j, c); }
void to_json(nlohmann::ordered_json& j, const LSPServerConfig& c) { encodeConfig(j, c); }
void from_json(const nlohmann::ordered_json& j, LSPServerConfig& c) { decodeConfig(j, c); }

}  // namespace vq
