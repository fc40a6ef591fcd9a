/*
 * Turns the feed's XML into update items and picks the one to offer. Expat calls onStart and
 * onEnd, which collect the attributes of each item in a FeedParse; parseUpdateFeed then checks
 * those fields and leaves out incomplete items. newestUpdate ranks the rest with compareVersions,
 * which compares versions part by part. Nothing here keeps state between calls.
 */
#include "update/UpdateFeed.h"

#include <expat.h>

#include <charconv>
#include <limits>
#include <map>

#include "base/Log.h"

namespace vq::update {

namespace {

struct FeedParse {
    // The number of elements open around the current position: 0 before the root, 1 directly
    // inside it.
    int depth = 0;
    bool rootSeen = false;
    bool rootOk = false;
    std::vector<std::map<std::string, std::string>> items;
};

// Items count only as direct children of the root; deeper ones are ignored. Expat passes
// attributes as alternating names and values ending in a null pointer, valid during this call, so
// they are copied into strings.
void XMLCALL onStart(void* data, const XML_Char* name, const XML_Char** attributes) {
    auto* parse = static_cast<FeedParse*>(data);
    const std::string element = name;
    if (parse->depth == 0) {
        parse->rootSeen = true;
        parse->rootOk = element == "updates";
    } else if (parse->depth == 1 && element == "item") {
        auto& item = parse->items.emplace_back();
        for (int i = 0; attributes[i]; i += 2) item[attributes[i]] = attributes[i + 1];
    }
    ++parse->depth;
}

void XMLCALL onEnd(void* data, const XML_Char*) { --static_cast<FeedParse*>(data)->depth; }

bool isDigits(std::string_view s) { return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos; }

// Version parts split at '.', '-' and '+'.
std::vector<std::string_view> versionParts(std::string_view v) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    // Runs one step past the end so that the last part is added too: "1.4.0-rc1" gives 1, 4, 0 and
    // rc1.
    for (std::size_t i = 0; i <= v.size(); ++i) {
        if (i == v.size() || v[i] == '.' || v[i] == '-' || v[i] == '+') {
            parts.push_back(v.substr(start, i - start));
            start = i + 1;
        }
    }
    return parts;
}

// Works on the digits themselves, so a number of any length cannot overflow. Without leading zeros
// the longer one is larger: "010" becomes "10" and beats "9".
int compareNumbers(std::string_view a, std::string_view b) {
    while (a.size() > 1 && a.front() == '0') a.remove_prefix(1);
    while (b.size() > 1 && b.front() == '0') b.remove_prefix(1);
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
}

}  // namespace

bool isAllowedUpdateUrl(std::string_view url, bool allowPlainHttp) {
    // Without TLS anyone on the path could hold back releases or serve a feed of their own; the
    // signature protects the archive, not the choice of what is offered.
    return url.rfind("https://", 0) == 0 || (allowPlainHttp && url.rfind("http://", 0) == 0);
}

std::vector<UpdateItem> parseUpdateFeed(std::string_view xml, bool allowPlainHttp) {
    FeedParse parse;
    XML_Parser parser = XML_ParserCreate(nullptr);
    XML_SetUserData(parser, &parse);
    XML_SetElementHandler(parser, onStart, onEnd);
    const bool ok = XML_Parse(parser, xml.data(), static_cast<int>(xml.size()), 1) == XML_STATUS_OK;
    // The error text and line are taken before XML_ParserFree, as the parser is gone afterwards.
    std::string why = ok ? "" : XML_ErrorString(XML_GetErrorCode(parser));
    const auto line = XML_GetCurrentLineNumber(parser);
    XML_ParserFree(parser);
    if (!ok) throw UpdateError("The update feed is not valid XML (line " + std::to_string(line) + ": " + why + ")");
    if (!parse.rootOk) throw UpdateError("The update feed is not an update feed (its root is not <updates>)");

    std::vector<UpdateItem> items;
    for (auto& fields : parse.items) {
        UpdateItem item;
        // Indexing the map yields an empty string for a missing attribute, which the test below
        // turns into a left-out item.
        item.version = fields["version"];
        item.displayVersion = fields.count("displayVersion") ? fields["displayVersion"] : item.version;
        item.url = fields["url"];
        item.signature = fields["signature"];
        const std::string& length = fields["length"];
        // from_chars would accept the 12 of "12ab", so all characters must be digits first. It
        // reports a number too large for the field as an error, and 0 is refused as well.
        const bool lengthOk =
            isDigits(length) &&
            std::from_chars(length.data(), length.data() + length.size(), item.length).ec == std::errc() &&
            item.length > 0;
        const bool urlOk = isAllowedUpdateUrl(item.url, allowPlainHttp);
        if (item.version.empty() || !urlOk || !lengthOk || item.signature.empty()) {
            logWarning("Update", "Feed item left out: it lacks a version, an https url, a length or a signature");
            continue;
        }
        items.push_back(std::move(item));
    }
    return items;
}

int compareVersions(std::string_view a, std::string_view b) {
    const auto pa = versionParts(a);
    const auto pb = versionParts(b);
    for (std::size_t i = 0; i < std::max(pa.size(), pb.size()); ++i) {
        // The shorter version is filled up with zeros, so "1.4" equals "1.4.0".
        const std::string_view x = i < pa.size() ? pa[i] : "0";
        const std::string_view y = i < pb.size() ? pb[i] : "0";
        int c = 0;
        // Numeric comparison puts 1.10 above 1.9. If either part is not all digits, both compare
        // as text, so "beta" comes before "rc".
        if (isDigits(x) && isDigits(y))
            c = compareNumbers(x, y);
        else
            c = x.compare(y) < 0 ? -1 : (x == y ? 0 : 1);
        if (c != 0) return c;
    }
    return 0;
}

std::optional<UpdateItem> newestUpdate(const std::vector<UpdateItem>& items, std::string_view current,
                                       const std::set<std::string>& skipped) {
    std::optional<UpdateItem> best;
    for (const auto& item : items) {
        // Equal or older versions are dropped. Skipped ones match by exact text, so skipping
        // "1.5.0" does not skip "1.5".
        if (compareVersions(item.version, current) <= 0 || skipped.count(item.version)) continue;
        // The strict comparison keeps the first of two equal versions, whatever order the feed
        // lists the others in.
        if (!best || compareVersions(item.version, best->version) > 0) best = item;
    }
    return best;
}

}  // namespace vq::update
