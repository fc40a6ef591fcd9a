#pragma once
// Parse results of one project index, kept on disk and in memory so an unchanged source file is
// not parsed again. A result is reused only for the same content hash and while it is younger than
// seven days.
//
// Folder ~/.velquarion/cache/<project id>/: "index.json" (or "index.enc") lists every cached file,
// "files/<key>.json" (or ".enc") holds one file's result, where the key is the relative path with
// "/" and "\" replaced by "_". Sealed mode (an account key is present) writes AES-GCM boxes with the
// ".enc" names; plain files met in sealed mode are sealed on first read and removed. Every file is
// replaced atomically, so an interrupted save leaves the old content, never a torn file. The index
// is flushed to disk; result files are not (one flush per source file made a full run's save cost
// more than its parse): after a power loss a result file may be old, empty or cut short, and a
// result that does not read back whole, or names another content hash, is parsed again.
//
// All operations serialise on one lock; the cache may be shared by parallel parse tasks. A save
// writes its files on the calling thread while it holds the lock.

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/crypto/EncryptionService.h"
#include "core/model/SemanticSymbol.h"
#include "core/text/Date.h"

namespace vq {

struct CacheEntry {
    std::string contentHash;
    int symbolCount = 0;
    std::string language;  // ProgrammingLanguage raw value
    Date cachedAt;
};

struct CacheIndex {
    int version = 1;
    std::string projectId;
    std::string projectPath;
    std::map<std::string, CacheEntry> files;  // relative path -> entry
    Date lastUpdated;
};

struct CachedFile {
    std::string contentHash;
    std::vector<SemanticSymbol> symbols;
    Date parsedAt;
    ProgrammingLanguage language = ProgrammingLanguage::unknown;
};

// JSON forms: dates are seconds (with fraction) since 2001-01-01 00:00:00 UTC; every key is required.
void to_json(nlohmann::json& j, const CacheEntry& e);
void from_json(const nlohmann::json& j, CacheEntry& e);
void to_json(nlohmann::json& j, const CacheIndex& i);
void from_json(const nlohmann::json& j, CacheIndex& i);
void to_json(nlohmann::json& j, const CachedFile& f);
void from_json(const nlohmann::json& j, CachedFile& f);

class SymbolCache {
public:
    using Clock = std::function<Date()>;
    static constexpr double kMaxCacheAgeSeconds = 604800.0;  // seven days

    // No folder means ~/.velquarion/cache/<projectId>. An encryption service means sealed mode.
    // Creating a cache touches no file.
    SymbolCache(std::string projectId, std::string projectPath,
                std::optional<std::filesystem::path> cacheDirectory = std::nullopt,
                std::shared_ptr<const EncryptionService> encryption = nullptr, Clock clock = nullptr);

    const std::string& projectId() const { return projectId_; }
    const std::filesystem::path& cacheDirectory() const { return cacheDirectory_; }
    bool isSealed() const { return encryption_ != nullptr; }

    // The stored symbols for the file when they were stored with this content hash less than
    // seven days ago; looked up in memory, then on disk.
    std::optional<std::vector<SemanticSymbol>> cachedSymbols(const std::string& relativePath,
                                                             const std::string& contentHash);
    // Records a fresh parse result in memory and in the index (written by saveCache).
    void storeSymbols(const std::string& relativePath, const std::string& contentHash,
                      std::vector<SemanticSymbol> symbols, ProgrammingLanguage language);
    // Forgets a file and deletes its cache file.
    void removeEntry(const std::string& relativePath);
    // Writes the index and every result stored since the last save, when anything changed. Throws
    // the file-system or sealing error; the cache then stays dirty and the next save writes the rest.
    void saveCache();
    // Replaces the in-memory index with the one on disk (a plain index is sealed and replaced in
    // sealed mode). Throws when the file cannot be read, opened or decoded; the index is then unchanged.
    void loadCacheIndex();
    // One file's stored result, without validity test. A file that cannot be read, opened or
    // decoded is deleted.
    std::optional<CachedFile> loadCachedFile(const std::string& relativePath);
    // Every stored result younger than seven days, restored into memory; their symbols concatenated.
    std::vector<SemanticSymbol> allCachedSymbols();

    CacheIndex index() const;
    bool isDirty() const;

    static std::string fileKey(const std::string& relativePath);

private:
    bool isValid(const CachedFile& f, const std::string& contentHash, Date now) const;
    bool isYoung(const CachedFile& f, Date now) const;
    std::string extension() const { return encryption_ ? ".enc" : ".json"; }
    std::filesystem::path fileUrl(const std::string& relativePath, const std::string& ext) const;
    std::optional<CachedFile> loadCachedFileLocked(const std::string& relativePath);
    void saveLocked();
    std::string seal(const std::string& json) const;

    std::string projectId_;
    std::filesystem::path cacheDirectory_;
    std::shared_ptr<const EncryptionService> encryption_;
    Clock clock_;

    mutable std::mutex mutex_;
    std::unordered_map<std::string, CachedFile> memoryCache_;
    std::set<std::string> unsaved_;  // stored since the last successful save
    CacheIndex index_;
    bool isDirty_ = false;
};

}  // namespace vq
