/*
 * Builds JSON replies and frames them as HTTP/1.1 bytes, with errorReply doubling as the fallback
 * when jsonReply cannot encode its value.
 */
#include "server/HttpReply.h"

namespace vq {

HttpReply errorReply(int status, std::string_view message) {
    nlohmann::ordered_json body{{"error", std::string(message)}};
    // The message may quote what a client sent; never let its bytes break the reply.
    return {status, body.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace)};
}

HttpReply jsonReply(const nlohmann::ordered_json& value) {
    try {
        // dump's default handler throws on invalid UTF-8; the fallback's message is plain ASCII.
        return {200, value.dump(2)};
    } catch (const nlohmann::json::exception&) {
        return errorReply(500, replytext::kJsonEncodingFailed);
    }
}

std::string frameReply(const HttpReply& reply) {
    // Content-Length counts bytes, not characters: "é" in UTF-8 adds 2.
    std::string out = "HTTP/1.1 " + std::to_string(reply.status) + (reply.status == 200 ? " OK" : " Error") +
                      "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(reply.body.size()) +
                      "\r\nConnection: close\r\n\r\n";
    out += reply.body;
    return out;
}

}  // namespace vq
