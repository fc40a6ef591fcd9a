/*
 * Creates projects, picks their ports and converts them to and from JSON. A new project gets a
 * random id, and its collection name is computed from that id once and then stored, so decoding
 * takes the stored name instead of deriving it again. Reading requires the five constructor fields
 * and gives the others defaults, whereas writing emits every field except an unset lastIndexed.
 */
#include "core/model/Project.h"

#include "core/model/JsonFields.h"
#include "core/system/Ports.h"
#include "core/text/UnicodeText.h"

namespace vq {

const std::vector<std::string>& defaultExcludePatterns() {
    static const std::vector<std::string> patterns = {
        ".git/**",  "node_modules/**", "dist/**",        "build/**",  ".next/**",  "coverage/**",  "__pycache__/**",
        ".venv/**", "Pods/**",         "DerivedData/**", "target/**", "vendor/**", "xcuserdata/**"};
    return patterns;
}

// The first eight characters of the UUID text are the hex digits before its first hyphen: an id
// starting "3F2504E0-" gives "project_3f2504e0".
std::string Project::collectionNameFor(const Uuid& id) { return "project_" + lowercased(id.string().substr(0, 8)); }

Project Project::create(std::string name, std::string path, int port) {
    // Kept in a local because the id and the collection name must come from the same UUID.
    Uuid id = Uuid::random();
    return Project(id, std::move(name), std::move(path), port, collectionNameFor(id));
}

int Project::derivePort(std::string_view path, const std::vector<Project>& projects) {
    std::vector<PathPort> taken;
    taken.reserve(projects.size());
    for (const auto& p : projects) taken.push_back({p.path, p.port});
    // The qualifier is needed: inside this member, a plain derivePort would find the member itself
    // and not the namespace function that takes path and port pairs.
    return vq::derivePort(path, taken);
}

namespace {

template <class J>
void encodeProject(J& j, const Project& p) {
    j = J::object();
    j["id"] = p.id.string();
    j["name"] = p.name;
    j["path"] = p.path;
    j["port"] = p.port;
    j["collectionName"] = p.collectionName;
    j["isEnabled"] = p.isEnabled;
    j["wasRunning"] = p.wasRunning;
    if (p.lastIndexed) j["lastIndexed"] = encodeISO8601Date(*p.lastIndexed);
    j["chunkCount"] = p.chunkCount;
    j["fileCount"] = p.fileCount;
    j["autoSync"] = p.autoSync;
    j["excludePatterns"] = p.excludePatterns;
    j["embeddingModelId"] = std::string(rawValue(p.embeddingModelId));
    j["embeddingDimension"] = p.embeddingDimension;
    j["pinnedBranches"] = p.pinnedBranches;
    // Started as an object so that a project with no branch dates writes {} and not null, the
    // value of a default-constructed J.
    J access = J::object();
    for (const auto& [branch, date] : p.branchLastAccessed) access[branch] = encodeISO8601Date(date);
    j["branchLastAccessed"] = std::move(access);
}

// The fallback applies only when the key is missing or null. A stored empty array stays empty, so
// a project saved with no exclude patterns does not get the defaults back.
template <class J>
std::vector<std::string> optStringArray(const J& o, std::string_view k, std::vector<std::string> fallback) {
    const J* v = jsonf::find(o, k);
    if (!v) return fallback;
    return jsonf::reqStringArray(o, k);
}

template <class J>
void decodeProject(const J& j, Project& out) {
    using namespace jsonf;
    requireObject(j, "a project");
    // These five have no fallback, so a record lacking one of them is rejected as a whole.
    Project p(reqUuid(j, "id"), reqString(j, "name"), reqString(j, "path"), reqInt32(j, "port"),
              reqString(j, "collectionName"));
    p.isEnabled = optBool(j, "isEnabled").value_or(true);
    // A record without this key counts as having been running.
    p.wasRunning = optBool(j, "wasRunning").value_or(true);
    p.lastIndexed = optDate(j, "lastIndexed");
    p.chunkCount = optInt32(j, "chunkCount").value_or(0);
    p.fileCount = optInt32(j, "fileCount").value_or(0);
    p.autoSync = optBool(j, "autoSync").value_or(true);
    p.excludePatterns = optStringArray(j, "excludePatterns", defaultExcludePatterns());
    // Any text (known or not) means the one model there is; only a non-string is malformed.
    (void)optString(j, "embeddingModelId");
    p.embeddingModelId = EmbeddingModelId::qwen3Embed06B;
    p.embeddingDimension = optInt32(j, "embeddingDimension").value_or(kProjectEmbeddingDimension);
    p.pinnedBranches = optStringArray(j, "pinnedBranches", {});
    // A missing or null map leaves the project with no access dates, but one malformed date
    // rejects the whole project.
    if (const J* access = find(j, "branchLastAccessed")) {
        if (!access->is_object()) wrongType("branchLastAccessed", "an object");
        for (auto it = access->begin(); it != access->end(); ++it)
            p.branchLastAccessed[it.key()] = asDate(it.value(), "branchLastAccessed");
    }
    // Reached only when every field was read, so a failed decode never leaves a half-filled
    // project in out.
    out = std::move(p);
}

}  // namespace

void to_json(nlohmann::json& j, const Project& p) { encodeProject(j, p); }
void from_json(const nlohmann::json& j, Project& p) { decodeProject(j, p); }
void to_json(nlohmann::ordered_json& j, const Project& p) { encodeProject(j, p); }
void from_json(const nlohmann::ordered_json& j, Project& p) { decodeProject(j, p); }

}  // namespace vq
