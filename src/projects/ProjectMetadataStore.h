#pragma once
// The per-folder project metadata kept in ~/.velquarion/metadata.enc: sealed with the account's
// AES-GCM key when the store has one, plain pretty-printed JSON otherwise. The older plain file
// "metadata.json" of the same folder is migrated once: it is deleted only after the new file was
// written.
//
// A file that exists but cannot be read back (a sealed file while no key is present, a plain file
// while a key is present, another account's key, damaged bytes, JSON that does not decode) leaves
// the store empty, and the store then never writes over it: it keeps working in memory, and save
// reports keptInMemory. A store created later with the right key (or none, for a plain file)
// finds the entries again.
//
// Threads: MetadataStore is an actor. Every public method may be called from any thread; each runs
// on the store's own serial executor, after everything submitted before it (including the load
// started by the constructor), so a save always writes a consistent map. The blocking methods wait
// for that (small file I/O at most): call them from a worker, or accept a short wait. The store
// calls nothing back, so no caller can be asked to run on the executor.

#include <cstdint>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/system/SerialExecutor.h"
#include "core/text/Date.h"

namespace vq {

class EncryptionService;

struct ProjectMetadata {
    std::string projectPath;  // the same text as the entry's key in the store
    Date createdAt{};
    Date lastUpdated{};
    std::int64_t totalFiles = 0;
    std::int64_t totalChunks = 0;
    std::map<std::string, std::string> fileHashes;  // file path -> hash text

    friend bool operator==(const ProjectMetadata&, const ProjectMetadata&) = default;
};

// All six keys are required; dates are internet date-times without fractional seconds. Any other
// shape throws DecodingError.
nlohmann::ordered_json metadataToJson(const ProjectMetadata& metadata);
ProjectMetadata metadataFromJson(const nlohmann::ordered_json& json);

// What the last load found.
enum class MetadataLoadOutcome {
    noFile,            // neither file exists: empty, nothing written
    loaded,            // the store's file was read
    migrated,          // the legacy file was read; the new file was written and the legacy file deleted
    legacyKept,        // the legacy file was read but the new file could not be written: it stays
    legacyUnreadable,  // the legacy file could not be read or decoded: empty, the file stays
    unreadable,        // the store's file exists but could not be read: empty, and never written over
};

enum class MetadataSaveResult {
    written,       // the whole map is on disk
    keptInMemory,  // the file on disk could not be read at load, so it was left untouched
};

class MetadataStore {
public:
    // "~/.velquarion/metadata.enc" in the current home folder.
    static std::filesystem::path defaultStorageFile();
    // The legacy plain file beside `storageFile`.
    static std::filesystem::path legacyFileFor(const std::filesystem::path& storageFile);

    // Both start loading in the background and return at once; later calls wait for that load.
    MetadataStore();
    MetadataStore(std::filesystem::path storageFile, std::shared_ptr<const EncryptionService> encryption);
    // Finishes the calls already submitted.
    ~MetadataStore();
    MetadataStore(const MetadataStore&) = delete;
    MetadataStore& operator=(const MetadataStore&) = delete;

    const std::filesystem::path& storageFile() const { return storageFile_; }
    bool isSealed() const { return encryption_ != nullptr; }

    // Replaces the entries with what the files hold (see the outcomes). Never fails.
    MetadataLoadOutcome load();
    MetadataLoadOutcome lastLoadOutcome() const;

    std::map<std::string, ProjectMetadata> projects() const;
    std::optional<ProjectMetadata> project(const std::string& projectPath) const;
    // In memory only; the entry's key is its projectPath.
    void setProject(ProjectMetadata metadata);
    // In memory only; whether there was an entry.
    bool removeProject(const std::string& projectPath);

    // Writes the whole map (creating the folder first), atomically, readable by the user only.
    // Throws std::filesystem::filesystem_error (folder, write) or EncryptionException (sealing).
    MetadataSaveResult save();

    // Removing a project's folder: drops the entry and saves, as one step on the executor. The
    // caller need not wait; the future carries the save's result or its error.
    std::future<MetadataSaveResult> removeProjectAndSave(std::string projectPath);

private:
    MetadataLoadOutcome loadOnExecutor();
    MetadataSaveResult saveOnExecutor();
    void writeFile();
    template <typename F>
    auto run(F&& fn) const;

    const std::filesystem::path storageFile_;
    const std::shared_ptr<const EncryptionService> encryption_;
    // Executor state: touched only by tasks of executor_.
    std::map<std::string, ProjectMetadata> projects_;
    MetadataLoadOutcome outcome_ = MetadataLoadOutcome::noFile;
    bool fileProtected_ = false;
    // Last member: destroyed first, so its queued tasks still find the state above.
    mutable SerialExecutor executor_;
};

}  // namespace vq
