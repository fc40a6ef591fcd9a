#pragma once
// The synonym dictionary: a fixed built-in table that widens code-search queries with related
// programming vocabulary, and the user's own patterns, kept in memory only and synchronised with
// the account. One shared instance per process; every operation is safe from any thread.

#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "search/SearchCloud.h"

namespace vq {

struct SynonymEntry {
    std::string key;
    std::vector<std::string> keyTokens;  // tokens of the key, computed once
    std::vector<std::string> synonyms;   // as stored, case kept
};

class SynonymManager {
public:
    SynonymManager() = default;
    SynonymManager(const SynonymManager&) = delete;
    SynonymManager& operator=(const SynonymManager&) = delete;

    static SynonymManager& shared();

    // The 133 built-in entries, built on first use.
    static const std::vector<SynonymEntry>& defaultSynonyms();

    SynonymMap userSynonyms() const;

    // Terms of the user patterns that apply to the query, repeats dropped (first kept).
    std::vector<std::string> expandQuery(std::string_view query) const;
    // Appends the terms to each pattern's list (creating it), repeats dropped.
    void addSynonyms(const SynonymMap& synonyms);
    // Removes the named patterns (exact match); unknown ones are ignored.
    void removeSynonyms(const std::vector<std::string>& patterns);

    // Uploads the user map (nothing when it is empty); after a successful upload the legacy
    // ~/.velquarion/synonyms.json is deleted. Failures are logged and otherwise ignored.
    void syncSynonymsToCloud(SearchCloudApi& api);
    // Replaces the user map with the account's when that is not empty. Failures are logged.
    void syncSynonymsFromCloud(SearchCloudApi& api);

private:
    mutable std::mutex mutex_;
    SynonymMap user_;
};

namespace detail {
const std::vector<std::pair<std::string_view, std::string_view>>& builtinSynonymRows();
}

}  // namespace vq
