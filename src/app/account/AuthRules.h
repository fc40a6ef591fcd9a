#pragma once
// The rules and texts of the sign-in and account screens, in plain C++: when a form may be sent,
// which error a form shows, how a failure becomes a text, which session is this machine's, and the
// fixed texts the models hand to the screens. Pure functions: any thread.

#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "core/text/Date.h"

namespace vq::app::auth {

// Texts the models produce (the screens' fixed labels live in their QML files, each written once).
inline constexpr std::string_view kPasswordsDontMatch = "Passwords don't match";
inline constexpr std::string_view kRegisteredMessagePrefix = "We've sent a verification link to ";
inline constexpr std::string_view kUnknownDevice = "Unknown Device";
inline constexpr std::string_view kLocalDeleteMessage =
    "This will stop the MCP server and permanently delete the local index. This cannot be undone.";
inline constexpr std::string_view kCloudDeleteMessage =
    "This will permanently delete the cloud index and its vectors. This cannot be undone.";
// Stands for the password wherever a text from elsewhere repeats it.
inline constexpr std::string_view kPasswordMask = "********";

inline constexpr std::size_t kSignInMinimumPassword = 6;
inline constexpr std::size_t kRegistrationMinimumPassword = 8;

// Not empty and holding "@" somewhere; nothing is trimmed or lower-cased.
bool emailAcceptable(std::string_view email);
// Passwords are measured in user-perceived characters (grapheme clusters), not bytes.
bool signInFormValid(std::string_view email, std::string_view password);
bool registrationFormValid(std::string_view email, std::string_view password, std::string_view confirmation);

// A form's own error wins; without one, the account service's last error; else none.
std::optional<std::string> shownError(const std::optional<std::string>& own, const std::optional<std::string>& service);

// What a failed account call shows: the error's own description (the fixed texts of the account
// and API errors), with every occurrence of `password` masked, so a server that echoes what it was
// sent can never put the password on screen.
std::string failureText(const std::exception& error, std::string_view password = {});
std::string masked(std::string text, std::string_view password);

// A session is this machine's when it carries exactly this machine's device identifier.
bool isThisDevice(const std::optional<std::string>& sessionDeviceId, std::string_view thisDevice);
std::string deviceLabel(const std::optional<std::string>& deviceName);

// "Delete "NAME"?"
std::string deleteTitle(std::string_view name);

}  // namespace vq::app::auth
