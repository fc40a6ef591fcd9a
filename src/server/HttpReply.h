#pragma once
// The replies of a project server: a JSON body with a status. On the wire every reply carries
// exactly Content-Type, Content-Length and Connection: close, and the reason phrase is "OK" for
// 200 and "Error" for anything else. Success bodies are pretty-printed; error bodies are the
// compact object {"error": message}. Pure functions, any thread.

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vq {

struct HttpReply {
    int status = 200;
    std::string body;
};

// The texts of framing failures are the request assembler's (net::framingRefusal).
namespace replytext {
inline constexpr std::string_view kJsonEncodingFailed = "JSON encoding failed";
inline constexpr std::string_view kForbidden = "Forbidden: only local clients without an Origin are served";
inline constexpr std::string_view kNotFoundPrefix = "Not found: ";
inline constexpr std::string_view kNotJson = "Content-Type must be application/json";
inline constexpr std::string_view kBodyNotJson = "Request body is not valid JSON";
}  // namespace replytext

HttpReply errorReply(int status, std::string_view message);
// Pretty-printed with status 200; a value that cannot be written as JSON (text that is not UTF-8)
// gives 500 "JSON encoding failed".
HttpReply jsonReply(const nlohmann::ordered_json& value);

// The reply's bytes as sent.
std::string frameReply(const HttpReply& reply);

}  // namespace vq
