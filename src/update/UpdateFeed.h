#pragma once
// Reading the update feed and picking the update to offer. Pure functions, any thread.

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

// The items of a feed (see FeedUpdater.h). An item lacking a field, with a length that is not a
// positive decimal number or a URL that is not http(s) is left out (and logged). Throws
// UpdateError when the text is not well-formed XML or its root is not <updates>.
std::vector<UpdateItem> parseUpdateFeed(std::string_view xml);

// Orders dotted versions by their numbers ("1.10" > "1.9", "1.2" == "1.2.0"); a part that is not a
// number compares as text. Negative, zero or positive.
int compareVersions(std::string_view a, std::string_view b);

// The newest item above `current` whose version is not in `skipped`; absent when none.
std::optional<UpdateItem> newestUpdate(const std::vector<UpdateItem>& items, std::string_view current,
                                       const std::set<std::string>& skipped = {});

}  // namespace vq::update
