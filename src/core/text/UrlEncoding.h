#pragma once
// Ids and names that go into a URL path come from users, servers and files; each must stay one
// path segment whatever it contains, so it can never add segments, a query or a fragment.

#include <string>
#include <string_view>

namespace vq {

// Percent-encodes every byte except the unreserved characters A-Z a-z 0-9 - . _ ~ (upper-case hex,
// UTF-8 bytes one by one). A segment that is only dots ("." or "..") has its dots encoded too,
// because clients and servers would otherwise treat it as a path step.
std::string percentEncodePathSegment(std::string_view segment);

// Same rule for one query value (key or value of key=value).
inline std::string percentEncodeQueryValue(std::string_view value) {
    return percentEncodePathSegment(value);
}

}  // namespace vq
