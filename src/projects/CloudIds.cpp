/*
 * Accepts an id if it parses as a UUID, and otherwise by length and character; the explicit ranges
 * keep the result independent of the locale.
 */
#include "projects/CloudIds.h"

#include "core/text/Uuid.h"

namespace vq {

bool isValidCloudId(std::string_view id) {
    if (Uuid::parse(id)) return true;
    if (id.empty() || id.size() > kMaxCloudIdLength) return false;
    for (const char c : id) {
        const bool ok =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
        if (!ok) return false;
    }
    return true;
}

}  // namespace vq
