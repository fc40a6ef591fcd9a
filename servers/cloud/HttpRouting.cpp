/*
 * Turns a received HTTP request into the form the routes read, and runs the route that takes it.
 * Router::add fills the table; dispatch then splits off the query, matches method and path,
 * decodes the segments a "*" took, and checks and reads the body before the handler sees the
 * request. An unmatched request is answered before its body is parsed. The string helpers return
 * views into their argument, so the text they were given must outlive the result.
 */
#include "HttpRouting.h"

#include <algorithm>
#include <cctype>

#include "base/JsonDepth.h"
#include "base/UrlEncoding.h"

namespace vqcloud {

namespace {

// The sizes are compared first because std::equal gets no end for b and would read past a shorter
// one. The casts keep bytes above 127 from reaching tolower as negative values, which is
// undefined.
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

// The value of `name=` among the ';'-separated parameters of a header value, quotes removed.
std::string headerParameter(std::string_view value, std::string_view name) {
    // What precedes the first ';' is the media type or disposition, never a parameter; a value
    // without ';' gives "".
    std::size_t pos = value.find(';');
    while (pos != std::string_view::npos) {
        const std::size_t next = value.find(';', pos + 1);
        std::string_view item =
            trim(value.substr(pos + 1, next == std::string_view::npos ? std::string_view::npos : next - pos - 1));
        const auto eq = item.find('=');
        if (eq != std::string_view::npos && equalsIgnoringCase(trim(item.substr(0, eq)), name)) {
            std::string_view v = trim(item.substr(eq + 1));
            // The length check keeps a lone quote character from counting as both the opening and
            // the closing one.
            if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
            return std::string(v);
        }
        pos = next;
    }
    return {};
}

std::string_view mediaType(std::string_view contentType) { return trim(contentType.substr(0, contentType.find(';'))); }

// One leading '/' is dropped and empty segments are kept: "/a/b" gives "a", "b"; "/a/" gives "a",
// ""; "/" gives a single "". A trailing slash therefore makes a different path.
std::vector<std::string_view> segmentsOf(std::string_view path) {
    std::vector<std::string_view> out;
    if (!path.empty() && path.front() == '/') path.remove_prefix(1);
    for (;;) {
        const auto slash = path.find('/');
        out.push_back(path.substr(0, slash));
        if (slash == std::string_view::npos) return out;
        path.remove_prefix(slash + 1);
    }
}

}  // namespace

std::string Request::header(std::string_view name) const {
    for (const auto& h : headers)
        if (equalsIgnoringCase(h.name, name)) return h.value;
    return {};
}

std::string Request::param(const std::string& name) const {
    // The first one sent: equal keys keep their order of insertion, and find() may pick any.
    const auto it = params.lower_bound(name);
    return it == params.end() || it->first != name ? std::string() : it->second;
}

// Adds to `out` without clearing it. Empty items are skipped, an item without '=' gets an empty
// value, and only the first '=' splits: "a=1&&b&c=2=3" gives a="1", b="", c="2=3".
void parseUrlEncoded(std::string_view text, std::multimap<std::string, std::string>& out) {
    while (!text.empty()) {
        const auto amp = text.find('&');
        const std::string_view item = text.substr(0, amp);
        if (!item.empty()) {
            const auto eq = item.find('=');
            out.emplace(*vq::percentDecoded(item.substr(0, eq), vq::MalformedEscape::keep, true),
                        eq == std::string_view::npos
                            ? std::string()
                            : *vq::percentDecoded(item.substr(eq + 1), vq::MalformedEscape::keep, true));
        }
        if (amp == std::string_view::npos) break;
        text.remove_prefix(amp + 1);
    }
}

// Parts are appended as they are read, so after a false return `out` may still hold the earlier
// ones.
bool parseMultipart(std::string_view contentType, std::string_view body, std::vector<UploadedFile>& out) {
    const std::string boundary = headerParameter(contentType, "boundary");
    if (boundary.empty() || boundary.size() > 200) return false;
    const std::string delimiter = "--" + boundary;
    // Anything before the first delimiter is skipped.
    std::size_t at = body.find(delimiter);
    if (at == std::string_view::npos) return false;
    for (;;) {
        // At the top of each round `at` is the start of a delimiter; what follows it tells whether
        // another part comes.
        at += delimiter.size();
        if (body.substr(at, 2) == "--") return true;  // the closing delimiter
        if (body.substr(at, 2) != "\r\n") return false;
        at += 2;
        const std::size_t headEnd = body.find("\r\n\r\n", at);
        if (headEnd == std::string_view::npos) return false;
        UploadedFile part;
        std::string_view head = body.substr(at, headEnd - at);
        while (!head.empty()) {
            const auto eol = head.find("\r\n");
            const std::string_view line = head.substr(0, eol);
            const auto colon = line.find(':');
            if (colon != std::string_view::npos &&
                equalsIgnoringCase(trim(line.substr(0, colon)), "Content-Disposition")) {
                const std::string_view value = line.substr(colon + 1);
                part.name = headerParameter(value, "name");
                part.filename = headerParameter(value, "filename");
            }
            if (eol == std::string_view::npos) break;
            head.remove_prefix(eol + 2);
        }
        const std::size_t contentStart = headEnd + 4;
        // The line break before a delimiter belongs to the delimiter, not the content: in
        // "abc\r\n--B" the part is "abc". Searching with it also lets "--B" occur inside a line of
        // the content.
        const std::size_t next = body.find("\r\n" + delimiter, contentStart);
        if (next == std::string_view::npos) return false;
        part.content = std::string(body.substr(contentStart, next - contentStart));
        out.push_back(std::move(part));
        // Steps over the line break only, so `at` is back on the "--" of the delimiter.
        at = next + 2;
    }
}

// Segments are copied into strings, since the views point into `pattern`, which need not outlive
// the call.
void Router::add(std::string method, const std::string& pattern, Handler handler) {
    std::vector<std::string> segments;
    for (auto s : segmentsOf(pattern)) segments.emplace_back(s);
    routes_.push_back({std::move(method), std::move(segments), std::move(handler)});
}

// Moves the method, headers, body and watcher out of `in`; the caller must not rely on them
// afterwards.
Response Router::dispatch(vqhttp::HttpRequestIn& in, std::string client) const {
    Request req;
    req.method = std::move(in.method);
    req.path = in.target.substr(0, in.target.find('?'));
    if (const auto q = in.target.find('?'); q != std::string::npos)
        parseUrlEncoded(std::string_view(in.target).substr(q + 1), req.params);
    req.headers = std::move(in.headers);
    req.body = std::move(in.body);
    req.client = std::move(client);
    req.watcher = std::move(in.watcher);

    // These views point into req.path, which must stay unchanged until the matches are filled.
    const auto segments = segmentsOf(req.path);
    const Route* route = nullptr;
    // The first fitting route in order of adding wins, so a literal pattern must be added before a
    // "*" pattern that also fits.
    for (const auto& r : routes_) {
        if (r.method != req.method || r.segments.size() != segments.size()) continue;
        bool same = true;
        for (std::size_t i = 0; same && i < segments.size(); ++i)
            same = r.segments[i] == "*" ? !segments[i].empty() : r.segments[i] == segments[i];
        if (same) {
            route = &r;
            break;
        }
    }
    if (!route) return failure_(404, "Not found");
    req.matches.push_back(req.path);
    for (std::size_t i = 0; i < segments.size(); ++i)
        if (route->segments[i] == "*")
            req.matches.push_back(*vq::percentDecoded(segments[i], vq::MalformedEscape::keep));

    const std::string contentType = req.header("Content-Type");
    const std::string_view media = mediaType(contentType);
    if (equalsIgnoringCase(media, "multipart/form-data")) {
        if (!parseMultipart(contentType, req.body, req.files))
            return failure_(400, "The multipart body cannot be read");
        // The parts hold their own copies: the whole body is not needed twice. No route reads a
        // part as JSON.
        std::string().swap(req.body);
    } else if (!vq::jsonDepthWithin(req.body)) {
        // Every other body, a form's included: the routes read the body as JSON whatever its
        // Content-Type says. (A browser's form escapes every bracket, so no real form is refused.)
        return failure_(400, vq::jsonTooDeepMessage());
    } else if (equalsIgnoringCase(media, "application/x-www-form-urlencoded")) {
        // Equal keys keep insertion order, so the query wins in param(): "?a=1" with a form body
        // "a=2" gives "1".
        parseUrlEncoded(req.body, req.params);
    }
    Response res;
    route->handler(req, res);
    return res;
}

}  // namespace vqcloud
