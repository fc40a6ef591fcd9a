/*
 * Computes SHA-256 and HMAC-SHA256 through OpenSSL and renders bytes as hex. Both sha256Hex
 * overloads run through sha256 and then toHex, so text and raw bytes share one path. No digest
 * state outlives a call, and an OpenSSL failure becomes a std::runtime_error instead of a partial
 * digest.
 */
#include "core/crypto/Sha256.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <memory>
#include <stdexcept>

namespace vq {

std::array<std::uint8_t, 32> sha256(std::span<const std::uint8_t> bytes) {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("SHA-256 digest could not be initialised");
    // Feed in bounded slices so inputs of any size are digested whole.
    constexpr std::size_t kSlice = std::size_t{1} << 30;
    // Empty input skips the loop and still yields the digest of zero bytes. An input of 2.5 GiB
    // goes in as slices of 1, 1 and 0.5 GiB.
    for (std::size_t off = 0; off < bytes.size(); off += kSlice) {
        const std::size_t n = std::min(kSlice, bytes.size() - off);
        if (EVP_DigestUpdate(ctx.get(), bytes.data() + off, n) != 1)
            throw std::runtime_error("SHA-256 digest update failed");
    }
    std::array<std::uint8_t, 32> out{};
    unsigned int len = 0;
    if (EVP_DigestFinal_ex(ctx.get(), out.data(), &len) != 1 || len != out.size())
        throw std::runtime_error("SHA-256 digest could not be finished");
    return out;
}

std::string toHex(std::span<const std::uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.resize(bytes.size() * 2);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // High nibble first: 0xAF gives 'a' from 10, then 'f' from 15.
        out[2 * i] = kDigits[bytes[i] >> 4];
        out[2 * i + 1] = kDigits[bytes[i] & 0x0F];
    }
    return out;
}

std::string sha256Hex(std::span<const std::uint8_t> bytes) { return toHex(sha256(bytes)); }

std::string sha256Hex(std::string_view text) { return sha256Hex(asBytes(text)); }

std::array<std::uint8_t, 32> hmacSha256(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data) {
    std::array<std::uint8_t, 32> out{};
    unsigned int len = 0;
    // An empty span may hold a null pointer, so HMAC gets this byte's address instead; the length
    // passed is still 0.
    static const std::uint8_t kEmpty = 0;
    if (!HMAC(EVP_sha256(), key.empty() ? &kEmpty : key.data(), static_cast<int>(key.size()),
              data.empty() ? &kEmpty : data.data(), data.size(), out.data(), &len) ||
        len != out.size())
        throw std::runtime_error("HMAC-SHA256 failed");
    return out;
}

}  // namespace vq
