/*
 * Stateless checks and text building over plain values. Password lengths go through characterCount
 * and the two registration passwords through canonicallyEqual, so neither byte length nor byte
 * equality decides; failureText runs an exception's text through masked.
 */
#include "app/account/AuthRules.h"

#include "core/text/UnicodeText.h"

namespace vq::app::auth {

bool emailAcceptable(std::string_view email) { return !email.empty() && email.find('@') != std::string_view::npos; }

bool signInFormValid(std::string_view email, std::string_view password) {
    return emailAcceptable(email) && characterCount(password) >= kSignInMinimumPassword;
}

bool registrationFormValid(std::string_view email, std::string_view password, std::string_view confirmation) {
    return emailAcceptable(email) && characterCount(password) >= kRegistrationMinimumPassword &&
           canonicallyEqual(password, confirmation);  // no trimming, no case folding
}

std::optional<std::string> shownError(const std::optional<std::string>& own,
                                      const std::optional<std::string>& service) {
    if (own) return own;
    return service;
}

std::string masked(std::string text, std::string_view password) {
    // An empty password is found at every position, so without this return the loop below would
    // insert masks without end.
    if (password.empty()) return text;
    // The search resumes behind the inserted mask, so a password made of asterisks is not matched
    // inside it. With password "abc", "abc, abc" becomes "********, ********".
    for (auto at = text.find(password); at != std::string::npos; at = text.find(password, at + kPasswordMask.size()))
        text.replace(at, password.size(), kPasswordMask);
    return text;
}

std::string failureText(const std::exception& error, std::string_view password) {
    return masked(error.what(), password);
}

// An empty thisDevice matches no session, not even one whose identifier is empty too.
bool isThisDevice(const std::optional<std::string>& sessionDeviceId, std::string_view thisDevice) {
    return sessionDeviceId && !thisDevice.empty() && *sessionDeviceId == thisDevice;
}

std::string deviceLabel(const std::optional<std::string>& deviceName) {
    return deviceName ? *deviceName : std::string(kUnknownDevice);
}

std::string deleteTitle(std::string_view name) { return "Delete \"" + std::string(name) + "\"?"; }

}  // namespace vq::app::auth
