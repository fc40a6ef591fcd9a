#include "core/text/Base64.h"

#include <openssl/evp.h>

namespace vq {
namespace {

bool inAlphabet(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

}  // namespace

std::string encodeBase64(std::string_view bytes) {
    // The coder writes a terminating NUL after the text.
    std::string out((bytes.size() + 2) / 3 * 4 + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

std::optional<std::string> decodeBase64(std::string_view text) {
    // OpenSSL's decoder forgives what this one must not (blanks around the text, padding anywhere
    // a group ends), so the text is checked here first and only well-formed text reaches it.
    if (text.size() % 4 != 0) return std::nullopt;
    std::size_t padding = 0;
    if (!text.empty() && text.back() == '=') padding = text.size() >= 2 && text[text.size() - 2] == '=' ? 2 : 1;
    for (std::size_t i = 0; i + padding < text.size(); ++i)
        if (!inAlphabet(text[i])) return std::nullopt;  // includes a '=' anywhere but the end
    if (text.empty()) return std::string();
    std::string out(text.size() / 4 * 3, '\0');
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    if (n < 0 || static_cast<std::size_t>(n) != out.size()) return std::nullopt;
    // The decoder writes the padding as zero bytes; they are not part of the data.
    out.resize(out.size() - padding);
    return out;
}

}  // namespace vq
