#pragma once
// The cloud routes' view of HTTP, on top of our shared listener (servers/http): a request with its
// decoded path, its query and form values, the parts of a multipart upload and the client's address;
// the answer; and the table that picks a route by method and path pattern.
// Plain values and a table built once before serving; dispatch may run on many threads at once.

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "HttpServer.h"

namespace vqcloud {

struct UploadedFile {
    std::string name;      // the form field
    std::string filename;  // as the client named it; may be empty
    std::string content;
};

struct Request {
    std::string method;
    std::string path;                                // the target without the query, as sent
    std::vector<std::string> matches;                // [0] the path, then each segment the route's "*" took, decoded
    std::multimap<std::string, std::string> params;  // query items, then url-encoded form fields
    std::vector<UploadedFile> files;                 // the parts of a multipart/form-data body
    std::vector<vq::net::HttpHeader> headers;
    std::string body;
    std::string client;                            // the address that rate limits and sessions record
    std::shared_ptr<vqhttp::BodyWatcher> watcher;  // shown the body as it came (HeadAllowance::watcher)

    std::string header(std::string_view name) const;   // "" without one
    std::string param(const std::string& name) const;  // the first value; "" without one
};

using Response = vqhttp::HttpAnswer;
using Handler = std::function<void(const Request&, Response&)>;

class Router {
public:
    // Writes the answer for a request no route takes (404) or cannot be read (400).
    explicit Router(std::function<Response(int status, const std::string& message)> failure)
        : failure_(std::move(failure)) {}

    // `pattern` is a path whose segments match literally, or "*" for any one non-empty segment
    // (taken percent-decoded into the request's matches, so an id may hold any byte).
    void add(std::string method, const std::string& pattern, Handler handler);
    // Fills in the path, matches, params and files from `in` and runs the route: 404 when no route
    // has the path and method, 400 for a multipart body that cannot be read or for any other body
    // (whatever its Content-Type: the routes read bodies as JSON) that nests deeper than the JSON
    // bound (base/JsonDepth.h), before the route sees it.
    Response dispatch(vqhttp::HttpRequestIn& in, std::string client) const;

private:
    struct Route {
        std::string method;
        std::vector<std::string> segments;
        Handler handler;
    };
    std::function<Response(int, const std::string&)> failure_;
    std::vector<Route> routes_;
};

// "a=1&b=two+words" as name/value pairs, percent- and plus-decoded.
void parseUrlEncoded(std::string_view text, std::multimap<std::string, std::string>& out);
// The parts of a multipart/form-data body with this Content-Type; false when it is malformed.
bool parseMultipart(std::string_view contentType, std::string_view body, std::vector<UploadedFile>& out);

}  // namespace vqcloud
