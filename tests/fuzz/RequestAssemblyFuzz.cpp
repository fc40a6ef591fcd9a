// libFuzzer target: request assembly on arbitrary bytes, fed in pieces whose sizes come from the
// input itself, must never crash, read out of bounds or hand out a request that breaks its rules.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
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
    // Splitting never changes the outcome.
    const auto once = whole.feed(bytes);
    check(once == state);
    if (state == vq::net::HttpRequestAssembler::State::complete) {
        const auto& r = a.request();
        check(r.body.has_value());
        check(r.body->size() <= bytes.size());
        check(vq::net::isValidUtf8(r.method) && vq::net::isValidUtf8(r.target) && vq::net::isValidUtf8(*r.body));
        check(r.byteCount <= bytes.size());
        check(whole.request().target == r.target && whole.request().body == r.body);
        check(r.method.find(' ') == std::string::npos);
    }
    if (state == vq::net::HttpRequestAssembler::State::failed) check(whole.error() == a.error());
    return 0;
}
