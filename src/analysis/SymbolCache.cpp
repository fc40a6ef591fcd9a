/*
 * Keeps parse results in memory and writes them as JSON, sealed when an encryption service is
 * present, so that unchanged files need no new parse. storeSymbols changes memory and marks the
 * path as unsaved; saveCache later writes the index and those marked results. Lookups try memory
 * and then disk, and accept a result only if its content hash, age and symbol paths fit. Public
 * operations that touch this state take the mutex, while the Locked helpers expect it to be held
 * already. A damaged result file is deleted and reported as a miss, whereas a damaged index
 * throws.
 */
#include "analysis/SymbolCache.h"

#include <algorithm>

#include "core/model/JsonFields.h"
#include "core/system/AtomicFile.h"
#include "core/system/HomeDirectory.h"

namespace fs = std::filesystem;

namespace vq {

namespace {

constexpr std::string_view kIndexPlain = "index.json";
constexpr std::string_view kIndexSealed = "index.enc";
constexpr std::string_view kFilesFolder = "files";
// Cache files hold source code; only the owner reads them.
constexpr mode_t kFileMode = 0600;

// Both directions go through the same reference date, so a stored date reads back as the same
// moment within the precision of a double.
double toJsonDate(Date d) { return secondsSinceReferenceDate(d); }
Date fromJsonDate(const nlohmann::json& j, std::string_view key) {
    return dateFromReferenceSeconds(jsonf::reqDouble(j, key));
}

void removeQuietly(const fs::path& p) {
    // Errors are dropped, including that of a file which is already gone, so callers must not
    // assume that the file was deleted.
    std::error_code ec;
    fs::remove(p, ec);
}

// Two relative paths can share one file key (a/b_c.ts and a_b/c.ts); a stored result whose symbols
// belong to another path is not this path's result.
bool namesOtherFile(const CachedFile& f, const std::string& relativePath) {
    // An empty symbol list names no file and therefore passes for whichever path asks; in
    // cachedSymbols the content hash still has to agree.
    return std::any_of(f.symbols.begin(), f.symbols.end(),
                       [&](const SemanticSymbol& s) { return s.fileRelativePath != relativePath; });
}

}  // namespace

void to_json(nlohmann::json& j, const CacheEntry& e) {
    j = {{"contentHash", e.contentHash},
         {"symbolCount", e.symbolCount},
         {"language", e.language},
         {"cachedAt", toJsonDate(e.cachedAt)}};
}

// A missing key or wrong type throws from the jsonf helpers. For a result file that leads to
// deletion, for the index it reaches the caller.
void from_json(const nlohmann::json& j, CacheEntry& e) {
    jsonf::requireObject(j, "CacheEntry");
    e.contentHash = jsonf::reqString(j, "contentHash");
    e.symbolCount = jsonf::reqInt32(j, "symbolCount");
    e.language = jsonf::reqString(j, "language");
    e.cachedAt = fromJsonDate(j, "cachedAt");
}

void to_json(nlohmann::json& j, const CacheIndex& i) {
    // Starts as an explicit object, because a default json value is null and an index without
    // files would then fail the is_object check on reading.
    nlohmann::json files = nlohmann::json::object();
    for (const auto& [path, entry] : i.files) files[path] = entry;
    j = {{"version", i.version},
         {"projectId", i.projectId},
         {"projectPath", i.projectPath},
         {"files", std::move(files)},
         {"lastUpdated", toJsonDate(i.lastUpdated)}};
}

void from_json(const nlohmann::json& j, CacheIndex& i) {
    jsonf::requireObject(j, "CacheIndex");
    i.version = jsonf::reqInt32(j, "version");
    i.projectId = jsonf::reqString(j, "projectId");
    i.projectPath = jsonf::reqString(j, "projectPath");
    const auto& files = jsonf::need(j, "files");
    if (!files.is_object()) jsonf::wrongType("files", "an object");
    // Entries already in the target would otherwise survive beside the decoded ones.
    i.files.clear();
    for (auto it = files.begin(); it != files.end(); ++it) i.files[it.key()] = it.value().get<CacheEntry>();
    i.lastUpdated = fromJsonDate(j, "lastUpdated");
}

void to_json(nlohmann::json& j, const CachedFile& f) {
    j = {{"contentHash", f.contentHash},
         {"symbols", f.symbols},
         {"parsedAt", toJsonDate(f.parsedAt)},
         {"language", std::string(rawValue(f.language))}};
}

void from_json(const nlohmann::json& j, CachedFile& f) {
    jsonf::requireObject(j, "CachedFile");
    f.contentHash = jsonf::reqString(j, "contentHash");
    const auto& symbols = jsonf::need(j, "symbols");
    if (!symbols.is_array()) jsonf::wrongType("symbols", "an array");
    f.symbols = symbols.get<std::vector<SemanticSymbol>>();
    f.parsedAt = fromJsonDate(j, "parsedAt");
    f.language = jsonf::asEnum<ProgrammingLanguage>(jsonf::need(j, "language"), "language", programmingLanguageFromRaw);
}

// -------------------------------------------------------------------------------------------------

SymbolCache::SymbolCache(std::string projectId, std::string projectPath, std::optional<fs::path> cacheDirectory,
                         std::shared_ptr<const EncryptionService> encryption, Clock clock)
    : projectId_(std::move(projectId)),
      cacheDirectory_(cacheDirectory ? *cacheDirectory : velquarionDirectory() / "cache" / projectId_),
      encryption_(std::move(encryption)),
      clock_(clock ? std::move(clock) : Clock([] { return std::chrono::system_clock::now(); })) {
    // Uses the member, since the parameter of the same meaning was moved from in the initialiser
    // list. cacheDirectory_ relies on this too, which works because projectId_ is declared before
    // it.
    index_.projectId = projectId_;
    index_.projectPath = std::move(projectPath);
    index_.lastUpdated = clock_();
}

// Flattens the path into one file name, so no subfolders are needed: "src/ui/a.ts" becomes
// "src_ui_a.ts". The mapping cannot be reversed, which is why readers check the symbols' own
// paths.
std::string SymbolCache::fileKey(const std::string& relativePath) {
    std::string key = relativePath;
    std::replace(key.begin(), key.end(), '/', '_');
    std::replace(key.begin(), key.end(), '\\', '_');
    return key;
}

fs::path SymbolCache::fileUrl(const std::string& relativePath, const std::string& ext) const {
    return cacheDirectory_ / kFilesFolder / (fileKey(relativePath) + ext);
}

bool SymbolCache::isYoung(const CachedFile& f, Date now) const {
    const double age = std::chrono::duration<double>(now - f.parsedAt).count();
    // The limit itself is already too old: an age of 604799 seconds passes, 604800 does not. A
    // parse date in the future gives a negative age and passes.
    return age < kMaxCacheAgeSeconds;
}

bool SymbolCache::isValid(const CachedFile& f, const std::string& contentHash, Date now) const {
    return f.contentHash == contentHash && isYoung(f, now);
}

// Needs encryption_ to be set; callers test it first. Whatever standard exception the service
// raises, callers see an EncryptionException.
std::string SymbolCache::seal(const std::string& json) const {
    try {
        return encryption_->encrypt(json);
    } catch (const EncryptionException&) {
        throw;
    } catch (const std::exception&) {
        throw EncryptionException(EncryptionError::encryptionFailed);
    }
}

CacheIndex SymbolCache::index() const {
    std::lock_guard lock(mutex_);
    // Returns a copy, so the caller can read it after the lock is released.
    return index_;
}

bool SymbolCache::isDirty() const {
    std::lock_guard lock(mutex_);
    return isDirty_;
}

std::optional<std::vector<SemanticSymbol>> SymbolCache::cachedSymbols(const std::string& relativePath,
                                                                      const std::string& contentHash) {
    std::lock_guard lock(mutex_);
    const Date now = clock_();
    // An entry in memory with another hash or too great an age does not end the lookup; the disk
    // is tried next.
    if (auto it = memoryCache_.find(relativePath); it != memoryCache_.end() && isValid(it->second, contentHash, now)) {
        return it->second.symbols;
    }
    auto loaded = loadCachedFileLocked(relativePath);
    if (!loaded || !isValid(*loaded, contentHash, now) || namesOtherFile(*loaded, relativePath)) return std::nullopt;
    // Copied before the next line moves the whole result into memory.
    auto symbols = loaded->symbols;
    memoryCache_[relativePath] = std::move(*loaded);
    return symbols;
}

void SymbolCache::storeSymbols(const std::string& relativePath, const std::string& contentHash,
                               std::vector<SemanticSymbol> symbols, ProgrammingLanguage language) {
    std::lock_guard lock(mutex_);
    const Date now = clock_();
    // Taken before the symbols are moved away on the next line, after which the vector's size can
    // no longer be relied on.
    const int count = int(symbols.size());
    memoryCache_[relativePath] = CachedFile{contentHash, std::move(symbols), now, language};
    unsaved_.insert(relativePath);
    index_.files[relativePath] = CacheEntry{contentHash, count, std::string(rawValue(language)), now};
    index_.lastUpdated = now;
    isDirty_ = true;
}

void SymbolCache::removeEntry(const std::string& relativePath) {
    std::lock_guard lock(mutex_);
    memoryCache_.erase(relativePath);
    unsaved_.erase(relativePath);
    index_.files.erase(relativePath);
    // The result file goes now, but the index on disk lists the path until the next save. In
    // between, a lookup finds no file and reports a miss.
    isDirty_ = true;
    removeQuietly(fileUrl(relativePath, extension()));
}

void SymbolCache::saveCache() {
    std::lock_guard lock(mutex_);
    saveLocked();
}

// The caller must hold mutex_. It is not recursive, so calling saveCache from a method that has
// the lock would deadlock.
void SymbolCache::saveLocked() {
    if (!isDirty_) return;
    fs::create_directories(cacheDirectory_);
    // The index is written before the results. If that write throws, no result has been touched
    // and unsaved_ and isDirty_ keep their values.
    const std::string indexJson = nlohmann::json(index_).dump();
    if (encryption_)
        writeFileAtomically(cacheDirectory_ / kIndexSealed, seal(indexJson), kFileMode);
    else
        writeFileAtomically(cacheDirectory_ / kIndexPlain, indexJson, kFileMode);
    // Results read from disk are already there as they are in memory; only results stored since the
    // last save are written.
    std::set<std::string> failed;
    std::exception_ptr firstError;
    for (auto it = unsaved_.begin(); it != unsaved_.end();) {
        auto cached = memoryCache_.find(*it);
        if (cached == memoryCache_.end()) {
            // Nothing is left in memory to write for this path. erase returns the next iterator,
            // so the increment at the end of the loop must be skipped.
            it = unsaved_.erase(it);
            continue;
        }
        try {
            const fs::path url = fileUrl(*it, extension());
            fs::create_directories(url.parent_path());
            const std::string json = nlohmann::json(cached->second).dump();
            writeFileAtomically(url, encryption_ ? seal(json) : json, kFileMode, Flush::no);
        } catch (...) {
            // One failing file does not stop the others. The first error is kept and thrown after
            // the loop.
            if (!firstError) firstError = std::current_exception();
            failed.insert(*it);
        }
        ++it;
    }
    // What was written is saved; a failed file stays unsaved for the next save.
    std::erase_if(unsaved_, [&](const std::string& p) { return !failed.count(p); });
    // Leaves before isDirty_ is cleared, so the next save is not skipped. If "b" fails among "a",
    // "b" and "c", the next save writes the index again and only "b" of these three.
    if (firstError) std::rethrow_exception(firstError);
    isDirty_ = false;
}

void SymbolCache::loadCacheIndex() {
    std::lock_guard lock(mutex_);
    const fs::path plain = cacheDirectory_ / kIndexPlain;
    // Turns an unreadable file into an exception, so that it is not mistaken for an absent index.
    auto readOrThrow = [](const fs::path& p) {
        auto bytes = readWholeFile(p);
        if (!bytes) throw fs::filesystem_error("cannot read cache index", p, std::make_error_code(std::errc::io_error));
        return std::move(*bytes);
    };
    std::error_code ec;
    if (encryption_) {
        const fs::path sealed = cacheDirectory_ / kIndexSealed;
        if (fs::exists(sealed, ec)) {
            // Reading, decrypting and decoding all finish before the assignment, so a failure in
            // any of them leaves index_ as it was. When both forms exist, the sealed one wins and
            // the plain one is not read.
            index_ = nlohmann::json::parse(encryption_->decrypt(readOrThrow(sealed))).get<CacheIndex>();
            return;
        }
        if (fs::exists(plain, ec)) {
            CacheIndex loaded = nlohmann::json::parse(readOrThrow(plain)).get<CacheIndex>();
            index_ = std::move(loaded);
            // Without this saveLocked would return at once and the sealed index would not be
            // written.
            isDirty_ = true;
            saveLocked();
            // Reached only if the save did not throw; otherwise the plain index stays on disk and
            // can be loaded again.
            removeQuietly(plain);
        }
        return;
    }
    if (fs::exists(plain, ec)) index_ = nlohmann::json::parse(readOrThrow(plain)).get<CacheIndex>();
}

std::optional<CachedFile> SymbolCache::loadCachedFile(const std::string& relativePath) {
    std::lock_guard lock(mutex_);
    return loadCachedFileLocked(relativePath);
}

// The caller must hold mutex_. Reads disk only and leaves memoryCache_ alone; the callers decide
// whether the result is good enough to keep.
std::optional<CachedFile> SymbolCache::loadCachedFileLocked(const std::string& relativePath) {
    std::error_code ec;
    const fs::path url = fileUrl(relativePath, extension());
    if (fs::exists(url, ec)) {
        try {
            auto bytes = readWholeFile(url);
            if (!bytes) throw std::runtime_error("unreadable");
            const std::string json = encryption_ ? encryption_->decrypt(*bytes) : std::move(*bytes);
            return nlohmann::json::parse(json).get<CachedFile>();
        } catch (const std::exception&) {
            // Removing the file means a broken result costs one new parse and is not decoded again
            // on later lookups. A plain file beside a broken sealed one is not tried in this call.
            removeQuietly(url);
            return std::nullopt;
        }
    }
    // From here on a plain result is converted, which makes sense only in sealed mode; in plain
    // mode the first check was the whole search.
    if (!encryption_) return std::nullopt;
    const fs::path plain = fileUrl(relativePath, ".json");
    if (!fs::exists(plain, ec)) return std::nullopt;
    try {
        auto bytes = readWholeFile(plain);
        if (!bytes) throw std::runtime_error("unreadable");
        CachedFile file = nlohmann::json::parse(*bytes).get<CachedFile>();
        const std::string sealed = seal(nlohmann::json(file).dump());
        fs::create_directories(url.parent_path());
        // The sealed copy must be in place before the plain file is removed, or an interruption
        // between the two steps would lose the result.
        writeFileAtomically(url, sealed, kFileMode);
        removeQuietly(plain);
        return file;
    } catch (const std::exception&) {
        // A failure at any step, sealing and writing included, also deletes the plain file, so the
        // source has to be parsed again.
        removeQuietly(plain);
        return std::nullopt;
    }
}

std::vector<SemanticSymbol> SymbolCache::allCachedSymbols() {
    std::lock_guard lock(mutex_);
    const Date now = clock_();
    std::vector<SemanticSymbol> result;
    std::vector<std::string> paths;
    for (const auto& [path, entry] : index_.files) paths.push_back(path);
    for (const auto& path : paths) {
        auto file = loadCachedFileLocked(path);
        // No content hash is compared, because the caller supplies none; age and symbol paths are
        // the only tests. Rejected entries stay in the index.
        if (!file || !isYoung(*file, now) || namesOtherFile(*file, path)) continue;
        // Appended as a copy before the move below. Files come in path order, since index_.files
        // is a sorted map.
        result.insert(result.end(), file->symbols.begin(), file->symbols.end());
        memoryCache_[path] = std::move(*file);
    }
    return result;
}

}  // namespace vq
