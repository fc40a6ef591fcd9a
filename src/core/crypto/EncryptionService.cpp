/*
 * Turns a base64 key into an immutable sealing object and runs AES-256-GCM over whole strings in
 * memory through OpenSSL's EVP interface. encrypt and decrypt mirror each other, addressing one
 * buffer by fixed offsets: nonce at 0, ciphertext at 12, tag in the last 16 bytes. The key does
 * not change after construction and each call makes its own cipher context, so no cipher state
 * carries over between calls. A failing OpenSSL step surfaces as one error per direction, without
 * saying which step it was.
 */
#include "core/crypto/EncryptionService.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <algorithm>

#include "core/text/Base64.h"

namespace vq {
namespace {

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

CipherCtx newCtx() { return CipherCtx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free); }

const unsigned char* bytes(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }
unsigned char* bytes(std::string& s) { return reinterpret_cast<unsigned char*>(s.data()); }

}  // namespace

const char* EncryptionException::what() const noexcept {
    switch (error_) {
        case EncryptionError::encryptionFailed:
            return "encryptionFailed";
        case EncryptionError::decryptionFailed:
            return "decryptionFailed";
        case EncryptionError::invalidKeyFromServer:
            return "invalidKeyFromServer";
    }
    return "encryptionError";
}

std::shared_ptr<const EncryptionService> EncryptionService::fromServerKey(std::string_view base64Key) {
    auto decoded = decodeBase64(base64Key);
    if (!decoded || decoded->size() != 32) {
        // A result of the wrong length may still be key material, so it is wiped before the throw.
        if (decoded) OPENSSL_cleanse(decoded->data(), decoded->size());
        throw EncryptionException(EncryptionError::invalidKeyFromServer);
    }
    std::array<std::uint8_t, 32> key{};
    std::copy(decoded->begin(), decoded->end(), key.begin());
    OPENSSL_cleanse(decoded->data(), decoded->size());
    // The service keeps its own copy in key_, so the local array can be wiped before returning.
    auto service = std::make_shared<const EncryptionService>(key);
    OPENSSL_cleanse(key.data(), key.size());
    return service;
}

EncryptionService::EncryptionService(const std::array<std::uint8_t, 32>& key) : key_(key) {}

EncryptionService::~EncryptionService() { OPENSSL_cleanse(key_.data(), key_.size()); }

std::string EncryptionService::encrypt(std::string_view plaintext) const {
    const auto fail = [] { return EncryptionException(EncryptionError::encryptionFailed); };
    // EVP takes lengths as int. Leaving room for the 28 extra bytes keeps the box itself within
    // the limit decrypt checks: at most 2147483619 bytes in, 2147483647 out.
    if (plaintext.size() > static_cast<std::size_t>(INT32_MAX) - kBoxOverhead) throw fail();
    // Sized once, so pointers into it stay valid. Five bytes of plaintext give 33: nonce 0-11,
    // ciphertext 12-16, tag 17-32.
    std::string box(kNonceSize + plaintext.size() + kTagSize, '\0');
    unsigned char* nonce = bytes(box);
    if (RAND_bytes(nonce, static_cast<int>(kNonceSize)) != 1) throw fail();
    auto ctx = newCtx();
    int len = 0, finalLen = 0;
    // The order matters: cipher, nonce length, then key and nonce. The tag exists only after the
    // final step, so it is fetched last.
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceSize), nullptr) != 1 ||
        EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key_.data(), nonce) != 1 ||
        EVP_EncryptUpdate(ctx.get(), bytes(box) + kNonceSize, &len, bytes(plaintext),
                          static_cast<int>(plaintext.size())) != 1 ||
        EVP_EncryptFinal_ex(ctx.get(), bytes(box) + kNonceSize + len, &finalLen) != 1 ||
        static_cast<std::size_t>(len + finalLen) != plaintext.size() ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize),
                            bytes(box) + kNonceSize + plaintext.size()) != 1)
        throw fail();
    return box;
}

std::string EncryptionService::decrypt(std::string_view box) const {
    const auto fail = [] { return EncryptionException(EncryptionError::decryptionFailed); };
    // Exactly 28 bytes is a valid box of an empty plaintext; anything shorter would make the
    // subtraction below wrap.
    if (box.size() < kBoxOverhead || box.size() > static_cast<std::size_t>(INT32_MAX)) throw fail();
    const std::size_t n = box.size() - kBoxOverhead;
    std::string plain(n, '\0');
    // The tag is handed to OpenSSL through a non-const pointer; give it a copy.
    std::array<unsigned char, kTagSize> tag{};
    std::copy_n(bytes(box) + kNonceSize + n, kTagSize, tag.begin());
    auto ctx = newCtx();
    int len = 0, finalLen = 0;
    // EVP_DecryptUpdate writes plaintext before anything is authenticated. The tag must be set
    // before EVP_DecryptFinal_ex, which compares it; until that returns 1, `plain` must not be
    // used.
    const bool ok =
        ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceSize), nullptr) == 1 &&
        EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key_.data(), bytes(box)) == 1 &&
        EVP_DecryptUpdate(ctx.get(), bytes(plain), &len, bytes(box) + kNonceSize, static_cast<int>(n)) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize), tag.data()) == 1 &&
        EVP_DecryptFinal_ex(ctx.get(), bytes(plain) + len, &finalLen) == 1;
    if (!ok) {
        OPENSSL_cleanse(plain.data(), plain.size());
        throw fail();
    }
    return plain;
}

}  // namespace vq
