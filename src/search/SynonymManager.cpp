/*
 * Keeps two vocabularies apart: a built-in table, split once from static rows and then read
 * without a lock, and the user's map, touched only while mutex_ is held. expandQuery draws on the
 * user's map alone. Both cloud operations talk to the account outside the lock, one on a copy and
 * one into a local map, so a slow transfer never holds up a query.
 */
#include "search/SynonymManager.h"

#include <filesystem>
#include <unordered_set>

#include "base/Log.h"
#include "core/system/HomeDirectory.h"
#include "search/QueryText.h"

namespace vq {

namespace {

constexpr std::string_view kLogComponent = "SynonymManager";

// The set starts with what the list already holds, so a term is dropped whether it repeats an
// older entry or an earlier one in terms. Comparison is exact: "Auth" and "auth" both stay.
void appendDistinct(std::vector<std::string>& list, const std::vector<std::string>& terms) {
    std::unordered_set<std::string> seen(list.begin(), list.end());
    for (const auto& t : terms)
        if (seen.insert(t).second) list.push_back(t);
}

}  // namespace

SynonymManager& SynonymManager::shared() {
    static SynonymManager instance;
    return instance;
}

const std::vector<SynonymEntry>& SynonymManager::defaultSynonyms() {
    static const std::vector<SynonymEntry> table = [] {
        std::vector<SynonymEntry> out;
        for (const auto& [key, joined] : detail::builtinSynonymRows()) {
            SynonymEntry e;
            e.key = std::string(key);
            e.keyTokens = queryTokens(key);
            // Splits at each bar. "a|bc" has size 4: it gives "a", then "bc" from position 2, and
            // start becomes 5, which ends the loop. Because the test is <=, a trailing bar gives
            // one empty term.
            std::size_t start = 0;
            while (start <= joined.size()) {
                std::size_t end = joined.find('|', start);
                if (end == std::string_view::npos) end = joined.size();
                e.synonyms.emplace_back(joined.substr(start, end - start));
                start = end + 1;
            }
            out.push_back(std::move(e));
        }
        return out;
    }();
    return table;
}

SynonymMap SynonymManager::userSynonyms() const {
    std::lock_guard lock(mutex_);
    return user_;
}

std::vector<std::string> SynonymManager::expandQuery(std::string_view query) const {
    // The query is tokenised before locking, to keep the lock short; user patterns are tokenised
    // anew on each call, since user_ stores no tokens.
    const TokenSet tokens = tokenSet(query);
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& [pattern, terms] : user_)
        if (tokensApply(queryTokens(pattern), tokens)) appendDistinct(out, terms);
    return out;
}

void SynonymManager::addSynonyms(const SynonymMap& synonyms) {
    std::lock_guard lock(mutex_);
    for (const auto& [pattern, terms] : synonyms) appendDistinct(user_[pattern], terms);
}

void SynonymManager::removeSynonyms(const std::vector<std::string>& patterns) {
    std::lock_guard lock(mutex_);
    for (const auto& p : patterns) user_.erase(p);
}

void SynonymManager::syncSynonymsToCloud(SearchCloudApi& api) {
    // userSynonyms takes and releases the lock itself. mutex_ is not recursive, so this must not
    // be called with it held.
    const SynonymMap snapshot = userSynonyms();
    if (snapshot.empty()) return;
    try {
        (void)api.saveSynonyms(snapshot);
    } catch (const std::exception& e) {
        logError(kLogComponent, std::string("Failed to sync synonyms to cloud: ") + e.what());
        return;
    }
    // Reached only when the upload did not throw. The error_code overload keeps an absent file
    // from raising an exception.
    std::error_code ignored;
    std::filesystem::remove(homeDirectory() / ".velquarion" / "synonyms.json", ignored);
}

void SynonymManager::syncSynonymsFromCloud(SearchCloudApi& api) {
    SynonymMap received;
    try {
        received = api.fetchSynonyms();
    } catch (const std::exception& e) {
        logError(kLogComponent, std::string("Failed to sync synonyms from cloud: ") + e.what());
        return;
    }
    if (received.empty()) return;
    std::lock_guard lock(mutex_);
    user_ = std::move(received);
}

}  // namespace vq
