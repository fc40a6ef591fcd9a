#include "app/account/AuthRules.h"

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include "core/text/UnicodeText.h"

namespace vq::app::auth {

bool emailAcceptable(std::string_view email) { return !email.empty() && email.find('@') != std::string_view::npos; }

bool signInFormValid(std::string_view email, std::string_view password) {
    return emailAcceptable(email) && characterCount(password) >= kSignInMinimumPassword;
}

bool registrationFormValid(std::string_view email, std::string_view password, std::string_view confirmation) {
    return emailAcceptable(email) && characterCount(password) >= kRegistrationMinimumPassword &&
           canonicallyEqual(password, confirmation);
}

bool canonicallyEqual(std::string_view a, std::string_view b) {
    if (a == b) return true;
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status)) return false;
    const icu::UnicodeString na = nfc->normalize(
        icu::UnicodeString::fromUTF8(icu::StringPiece(a.data(), static_cast<int32_t>(a.size()))), status);
    const icu::UnicodeString nb = nfc->normalize(
        icu::UnicodeString::fromUTF8(icu::StringPiece(b.data(), static_cast<int32_t>(b.size()))), status);
    return U_SUCCESS(status) && na == nb;
}

std::optional<std::string> shownError(const std::optional<std::string>& own,
                                      const std::optional<std::string>& service) {
    if (own) return own;
    return service;
}

std::string masked(std::string text, std::string_view password) {
    if (password.empty()) return text;
    for (auto at = text.find(password); at != std::string::npos; at = text.find(password, at + kPasswordMask.size()))
        text.replace(at, password.size(), kPasswordMask);
    return text;
}

std::string failureText(const std::exception& error, std::string_view password) {
    return masked(error.what(), password);
}

bool isThisDevice(const std::optional<std::string>& sessionDeviceId, std::string_view thisDevice) {
    return sessionDeviceId && !thisDevice.empty() && *sessionDeviceId == thisDevice;
}

std::string deviceLabel(const std::optional<std::string>& deviceName) {
    return deviceName ? *deviceName : std::string(kUnknownDevice);
}

std::string deleteTitle(std::string_view name) { return "Delete \"" + std::string(name) + "\"?"; }

}  // namespace vq::app::auth
