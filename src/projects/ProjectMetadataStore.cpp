/*
 * Keeps indexing metadata per project in a map and mirrors it in one file, encrypted when a
 * service for that is given. The map, the load outcome and the write protection are touched on one
 * executor, where the constructor posts the first load. Loading prefers the storage file and
 * otherwise takes over a plain legacy file, which is deleted once its content is saved in the new
 * place. Edits stay in memory until a save. After a failed read of the storage file, saves leave
 * it untouched until a later load succeeds or finds it gone.
 */
#include "projects/ProjectMetadataStore.h"

#include <system_error>
#include <utility>

#include "base/Log.h"
#include "core/crypto/EncryptionService.h"
#include "core/model/JsonFields.h"
#include "core/system/AtomicFile.h"
#include "core/system/HomeDirectory.h"

namespace vq {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kLog = "MetadataStore";

// The file only ever holds whole-second UTC dates; a fraction means someone else wrote it.
Date wholeSecondDate(const nlohmann::ordered_json& object, std::string_view key) {
    const std::string text = jsonf::reqString(object, key);
    // A time such as 10:30:05.250Z is refused here. The exception passes through decodeEntries, so
    // one such date makes the whole file count as unreadable.
    if (text.find('.') != std::string::npos) throw DecodingError("Cannot decode date string: " + text);
    return jsonf::reqDate(object, key);
}

// All or nothing: a single bad entry throws and no partial map is returned. Parse errors become
// DecodingError, like the other decoding failures raised here.
std::map<std::string, ProjectMetadata> decodeEntries(std::string_view bytes) {
    nlohmann::ordered_json root;
    try {
        root = nlohmann::ordered_json::parse(bytes);
    } catch (const nlohmann::json::exception& e) {
        throw DecodingError(std::string("Not JSON: ") + e.what());
    }
    jsonf::requireObject(root, "the project metadata");
    std::map<std::string, ProjectMetadata> entries;
    for (const auto& [path, value] : root.items()) entries[path] = metadataFromJson(value);
    return entries;
}

std::string encodeEntries(const std::map<std::string, ProjectMetadata>& entries) {
    nlohmann::ordered_json root = nlohmann::ordered_json::object();
    for (const auto& [path, metadata] : entries) root[path] = metadataToJson(metadata);
    return root.dump(2);
}

enum class Presence { absent, present, unknown };

Presence presenceOf(const fs::path& path) {
    std::error_code ec;
    const fs::file_status status = fs::status(path, ec);
    // Tested before the error code, because a missing file may set that too; the other way round
    // it would count as unknown and block every save.
    if (status.type() == fs::file_type::not_found) return Presence::absent;
    if (ec) return Presence::unknown;
    return Presence::present;
}

}  // namespace

nlohmann::ordered_json metadataToJson(const ProjectMetadata& metadata) {
    nlohmann::ordered_json hashes = nlohmann::ordered_json::object();
    for (const auto& [file, hash] : metadata.fileHashes) hashes[file] = hash;
    return {
        {"projectPath", metadata.projectPath},
        {"createdAt", encodeISO8601Date(metadata.createdAt)},
        {"lastUpdated", encodeISO8601Date(metadata.lastUpdated)},
        {"totalFiles", metadata.totalFiles},
        {"totalChunks", metadata.totalChunks},
        {"fileHashes", std::move(hashes)},
    };
}

ProjectMetadata metadataFromJson(const nlohmann::ordered_json& json) {
    jsonf::requireObject(json, "a project's metadata");
    ProjectMetadata metadata;
    metadata.projectPath = jsonf::reqString(json, "projectPath");
    metadata.createdAt = wholeSecondDate(json, "createdAt");
    metadata.lastUpdated = wholeSecondDate(json, "lastUpdated");
    metadata.totalFiles = jsonf::reqInt(json, "totalFiles");
    metadata.totalChunks = jsonf::reqInt(json, "totalChunks");
    const auto& hashes = jsonf::need(json, "fileHashes");
    // Needed because items() also walks arrays, using the index as key: a list holding one hash
    // would otherwise be read as a file named "0".
    if (!hashes.is_object()) jsonf::wrongType("fileHashes", "an object of strings");
    for (const auto& [file, hash] : hashes.items()) metadata.fileHashes[file] = jsonf::asString(hash, "fileHashes");
    return metadata;
}

fs::path MetadataStore::defaultStorageFile() { return velquarionDirectory() / "metadata.enc"; }

fs::path MetadataStore::legacyFileFor(const fs::path& storageFile) {
    return storageFile.parent_path() / "metadata.json";
}

MetadataStore::MetadataStore() : MetadataStore(defaultStorageFile(), nullptr) {}

MetadataStore::MetadataStore(fs::path storageFile, std::shared_ptr<const EncryptionService> encryption)
    : storageFile_(std::move(storageFile)), encryption_(std::move(encryption)) {
    executor_.post([this] { loadOnExecutor(); });
}

MetadataStore::~MetadataStore() = default;

// Work already on the executor is called directly, since waiting there for a submitted task would
// block the thread that has to run it. Other callers wait for the result, which is why the lambdas
// may capture by reference.
template <typename F>
auto MetadataStore::run(F&& fn) const {
    if (executor_.isCurrent()) return fn();
    return executor_.submit(std::forward<F>(fn)).get();
}

MetadataLoadOutcome MetadataStore::load() {
    return run([this] { return loadOnExecutor(); });
}

MetadataLoadOutcome MetadataStore::lastLoadOutcome() const {
    return run([this] { return outcome_; });
}

// Hands out a copy, so changes a caller makes to it do not reach the store.
std::map<std::string, ProjectMetadata> MetadataStore::projects() const {
    return run([this] { return projects_; });
}

std::optional<ProjectMetadata> MetadataStore::project(const std::string& projectPath) const {
    return run([&]() -> std::optional<ProjectMetadata> {
        const auto it = projects_.find(projectPath);
        if (it == projects_.end()) return std::nullopt;
        return it->second;
    });
}

void MetadataStore::setProject(ProjectMetadata metadata) {
    run([&] {
        // The key is copied out first, as the metadata holding it is moved into the map on the
        // next line.
        std::string key = metadata.projectPath;
        projects_[std::move(key)] = std::move(metadata);
    });
}

bool MetadataStore::removeProject(const std::string& projectPath) {
    return run([&] { return projects_.erase(projectPath) > 0; });
}

MetadataSaveResult MetadataStore::save() {
    return run([this] { return saveOnExecutor(); });
}

// Does not wait, unlike the other calls: the task owns its path because it may run after this
// function has returned. The save follows even if the project was not in the map.
std::future<MetadataSaveResult> MetadataStore::removeProjectAndSave(std::string projectPath) {
    return executor_.submit([this, path = std::move(projectPath)] {
        projects_.erase(path);
        return saveOnExecutor();
    });
}

MetadataLoadOutcome MetadataStore::loadOnExecutor() {
    // A reload drops edits that were not saved.
    projects_.clear();
    fileProtected_ = false;

    switch (presenceOf(storageFile_)) {
        case Presence::present: {
            // From here on, any failure means the file holds something we cannot read: leave it alone.
            fileProtected_ = true;
            outcome_ = MetadataLoadOutcome::unreadable;
            std::optional<std::string> bytes = readWholeFile(storageFile_);
            if (!bytes) {
                logWarning(kLog,
                           "Cannot read " + storageFile_.string() + "; keeping it untouched and working in memory");
                return outcome_;
            }
            try {
                const std::string plain = encryption_ ? encryption_->decrypt(*bytes) : std::move(*bytes);
                projects_ = decodeEntries(plain);
            } catch (const std::exception& e) {
                logWarning(kLog, std::string(encryption_ ? "Cannot unseal or decode " : "Cannot decode ") +
                                     storageFile_.string() + " (" + e.what() +
                                     "); keeping it untouched and working in memory");
                projects_.clear();
                return outcome_;
            }
            // Lifted only after the whole file has been decoded, so each failure above returns
            // with the protection still on.
            fileProtected_ = false;
            return outcome_ = MetadataLoadOutcome::loaded;
        }
        case Presence::unknown:
            // The file may well exist, so it is treated like one that could not be read.
            fileProtected_ = true;
            logWarning(kLog,
                       "Cannot look at " + storageFile_.string() + "; keeping it untouched and working in memory");
            return outcome_ = MetadataLoadOutcome::unreadable;
        case Presence::absent:
            break;
    }

    const fs::path legacy = legacyFileFor(storageFile_);
    // The paths are equal when the storage file is itself called metadata.json, and then there is
    // nothing to migrate. A legacy file whose presence is unknown is still tried below.
    if (legacy == storageFile_ || presenceOf(legacy) == Presence::absent) return outcome_ = MetadataLoadOutcome::noFile;
    std::optional<std::string> bytes = readWholeFile(legacy);
    try {
        if (!bytes) throw DecodingError("unreadable");
        projects_ = decodeEntries(*bytes);
    } catch (const std::exception& e) {
        // The legacy file is never written, so it stays as it is; the new file may be written.
        logWarning(kLog, "Cannot read " + legacy.string() + " (" + e.what() + "); leaving it in place");
        projects_.clear();
        return outcome_ = MetadataLoadOutcome::legacyUnreadable;
    }
    // Set before the save, which deletes the legacy file only in this state and then changes the
    // outcome to migrated. If the write throws, the state remains and the next save tries the move
    // again.
    outcome_ = MetadataLoadOutcome::legacyKept;
    try {
        saveOnExecutor();  // deletes the legacy file once the new one is on disk
    } catch (const std::exception& e) {
        logWarning(kLog,
                   std::string("Cannot write the migrated metadata (") + e.what() + "); keeping " + legacy.string());
    }
    return outcome_;
}

MetadataSaveResult MetadataStore::saveOnExecutor() {
    if (fileProtected_) return MetadataSaveResult::keptInMemory;
    // An exception here leaves the function before the legacy file is removed, so its content is
    // not lost.
    writeFile();
    if (outcome_ == MetadataLoadOutcome::legacyKept) {
        std::error_code ec;
        fs::remove(legacyFileFor(storageFile_), ec);
        if (ec)
            logWarning(kLog, "Cannot delete " + legacyFileFor(storageFile_).string() + ": " + ec.message());
        else
            outcome_ = MetadataLoadOutcome::migrated;
    }
    return MetadataSaveResult::written;
}

void MetadataStore::writeFile() {
    const fs::path folder = storageFile_.parent_path();
    // A bare file name has an empty parent path, for which there is no folder to create.
    if (!folder.empty()) fs::create_directories(folder);
    // Encoding and encryption finish before the file is touched, so a failure in either leaves the
    // previous one as it was.
    const std::string plain = encodeEntries(projects_);
    const std::string bytes = encryption_ ? encryption_->encrypt(plain) : plain;
    writeFileAtomically(storageFile_, bytes, 0600);
}

}  // namespace vq
