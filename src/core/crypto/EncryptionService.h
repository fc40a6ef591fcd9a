#pragma once
// Seals local files with the signed-in account's 256-bit key, so a copy of the symbol caches or
// the project metadata is unreadable without that account. One sealed-file format, the combined
// box: 12-byte random nonce, ciphertext (same length as the plaintext), 16-byte tag; AES-256-GCM
// with no additional data, so a box is 28 bytes longer than what it seals.
// The key lives only in this object's memory: never in a file, the secret store or a log.

#include <array>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <string_view>

namespace vq {

enum class EncryptionError { encryptionFailed, decryptionFailed, invalidKeyFromServer };

// The text of an error is its case name, e.g. "invalidKeyFromServer".
class EncryptionException : public std::exception {
public:
    explicit EncryptionException(EncryptionError error) : error_(error) {}
    EncryptionError error() const { return error_; }
    const char* what() const noexcept override;

private:
    EncryptionError error_;
};

class EncryptionService {
public:
    static constexpr std::size_t kNonceSize = 12;
    static constexpr std::size_t kTagSize = 16;
    static constexpr std::size_t kBoxOverhead = kNonceSize + kTagSize;

    // From the key text the cloud sends: strict base64 that must decode to exactly 32 bytes,
    // else EncryptionException(invalidKeyFromServer).
    static std::shared_ptr<const EncryptionService> fromServerKey(std::string_view base64Key);
    explicit EncryptionService(const std::array<std::uint8_t, 32>& key);
    ~EncryptionService();  // wipes the key
    EncryptionService(const EncryptionService&) = delete;
    EncryptionService& operator=(const EncryptionService&) = delete;

    // Seals `plaintext` under a fresh random nonce; returns the combined box.
    // Throws EncryptionException(encryptionFailed) if the cipher or the random source fails.
    std::string encrypt(std::string_view plaintext) const;
    // Opens a combined box. Too short, altered, sealed under another key, or not a box at all:
    // throws EncryptionException(decryptionFailed) and returns no plaintext.
    std::string decrypt(std::string_view box) const;

private:
    std::array<std::uint8_t, 32> key_;
};

}  // namespace vq
