// libFuzzer target: request assembly on arbitrary bytes, fed in pieces whose sizes come from the
// input itself, must never crash, read out of bounds or hand out a request that breaks its rules.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "net/HttpRequestAssembler.h"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // The first byte chooses the piece size, so splits inside characters and the blank line occur.
    const std::size_t piece = 1 + data[0] % 64;
    const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
    vq::net::HttpLimits limits;
    limits.maxHeaderBytes = 4096;
    limits.maxBodyBytes = 8192;
    vq::net::HttpRequestAssembler a(limits);
    vq::net::HttpRequestAssembler whole(limits);
    auto state = vq::net::HttpRequestAssembler::State::needMore;
    for (std::size_t at = 0; at < bytes.size() && state == vq::net::HttpRequestAssembler::State::needMore; at += piece)
        state = a.feed(bytes.substr(at, piece));
    const auto once = whole.feed(bytes);
    // With a Content-Length the outcome never depends on how the bytes were split; without one
    // the body is whatever came along with the head, which does.
    const std::size_t headEnd = bytes.find("\r\n\r\n");
    const auto length =
        headEnd == std::string_view::npos ? std::nullopt : vq::net::contentLengthOf(bytes.substr(0, headEnd));
    const bool framedByLength = length && *length >= 0;
    if (framedByLength || headEnd == std::string_view::npos) check(once == state);
    if (state == vq::net::HttpRequestAssembler::State::complete) {
        const auto& r = a.request();
        check(r.body.has_value());
        check(r.body->size() <= bytes.size());
        check(vq::net::isValidUtf8(r.method) && vq::net::isValidUtf8(r.target) && vq::net::isValidUtf8(*r.body));
        check(r.byteCount <= bytes.size());
        check(r.method.find(' ') == std::string::npos);
        if (framedByLength) {
            check(whole.request().target == r.target && whole.request().method == r.method);
            check(whole.request().body == r.body);
            check(r.body->size() == static_cast<std::size_t>(*length));
        }
    }
    if (state == vq::net::HttpRequestAssembler::State::failed && once == state && framedByLength)
        check(whole.error() == a.error());

    // The strict rules accept a part of what the lenient reading accepts, and frame it the same way.
    limits.strictFraming = true;
    vq::net::HttpRequestAssembler strict(limits);
    auto strictState = vq::net::HttpRequestAssembler::State::needMore;
    for (std::size_t at = 0; at < bytes.size() && strictState == vq::net::HttpRequestAssembler::State::needMore;
         at += piece)
        strictState = strict.feed(bytes.substr(at, piece));
    if (strictState == vq::net::HttpRequestAssembler::State::complete) {
        check(state == vq::net::HttpRequestAssembler::State::complete);
        check(strict.request().method == a.request().method && strict.request().target == a.request().target);
        check(strict.request().body == a.request().body && strict.request().byteCount == a.request().byteCount);
    }
    return 0;
}
