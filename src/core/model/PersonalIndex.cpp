/*
 * Translates a personal index between its struct and the JSON record, using one template pair for
 * both nlohmann JSON flavours. Dates travel as ISO-8601 text, and every field except lastIndexedAt
 * must be present when reading.
 */
#include "core/model/PersonalIndex.h"

#include "core/model/JsonFields.h"

namespace vq {

namespace {
template <class J>
void encode(J& j, const PersonalIndex& p) {
    j = J::object();
    j["id"] = p.id;
    j["name"] = p.name;
    j["projectPath"] = p.projectPath;
    j["collectionName"] = p.collectionName;
    j["vectorCount"] = p.vectorCount;
    j["fileCount"] = p.fileCount;
    j["totalSize"] = p.totalSize;
    // Left out, not written as null, when there is no date; decode treats both as absent.
    if (p.lastIndexedAt) j["lastIndexedAt"] = encodeISO8601Date(*p.lastIndexedAt);
    j["createdAt"] = encodeISO8601Date(p.createdAt);
}

template <class J>
void decode(const J& j, PersonalIndex& out) {
    using namespace jsonf;
    requireObject(j, "a personal index");
    // A throw part way through leaves the caller's object as it was.
    PersonalIndex p;
    p.id = reqString(j, "id");
    p.name = reqString(j, "name");
    p.projectPath = reqString(j, "projectPath");
    p.collectionName = reqString(j, "collectionName");
    // The counts and the size are read as 64-bit integers, so values beyond the int range survive.
    p.vectorCount = reqInt(j, "vectorCount");
    p.fileCount = reqInt(j, "fileCount");
    p.totalSize = reqInt(j, "totalSize");
    p.lastIndexedAt = optDate(j, "lastIndexedAt");
    p.createdAt = reqDate(j, "createdAt");
    out = std::move(p);
}
}  // namespace

void to_json(nlohmann::json& j, const PersonalIndex& p) { encode(j, p); }
void from_json(const nlohmann::json& j, PersonalIndex& p) { decode(j, p); }
void to_json(nlohmann::ordered_json& j, const PersonalIndex& p) { encode(j, p); }
void from_json(const nlohmann::ordered_json& j, PersonalIndex& p) { decode(j, p); }

}  // namespace vq
