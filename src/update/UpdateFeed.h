#pragma once
// Reading the update feed and picking the update to offer. Pure functions, any thread.

#include <cstddef>
#include <cstdint>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "update/Updater.h"

namespace vq::update {

// A refused feed, archive or installation; the message is what the user is shown.
class UpdateError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The most bytes an update feed may have: a real one holds a few items in a few kilobytes.
inline constexpr std::size_t kMaxFeedBytes = 1024 * 1024;
// The most bytes an update archive may announce (and so be downloaded): far above a real
// release, far below what would fill a disk.
inline constexpr std::uint64_t kMaxArchiveBytes = 1024ull * 1024 * 1024;

// The items of a feed (see FeedUpdater.h). An item lacking a field, with a length that is not a
// positive decimal number, or a URL that is not https (or http, when `allowPlainHttp`: tests on
// loopback only) is left out (and logged). Throws UpdateError when the text is not well-formed XML
// or its root is not <updates>.
std::vector<UpdateItem> parseUpdateFeed(std::string_view xml, bool allowPlainHttp = false);

// Whether `url` may be read for updates: https, or http when `allowPlainHttp`.
bool isAllowedUpdateUrl(std::string_view url, bool allowPlainHttp);

// Orders dotted versions by their numbers ("1.10" > "1.9", "1.2" == "1.2.0"); a part that is not a
// number compares as text. Negative, zero or positive.
int compareVersions(std::string_view a, std::string_view b);

// The newest item above `current` whose version is not in `skipped`; absent when none.
std::optional<UpdateItem> newestUpdate(const std::vector<UpdateItem>& items, std::string_view current,
                                       const std::set<std::string>& skipped = {});

}  // namespace vq::update
