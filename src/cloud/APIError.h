#pragma once
// The one error of every cloud call, with its fixed user-facing texts, and the rule that turns a
// failing HTTP status and its JSON error body into one.

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace vq {

struct ValidationError {
    std::string field;
    std::string message;
};

class APIError : public std::exception {
public:
    enum class Kind {
        forbidden,
        validationError,
        conflict,
        rateLimited,
        serverError,
        networkError,
        decodingError,
        unauthorized,
        notFound,
        invalidURL,
        noData,
        tokenRefreshFailed,
    };

    static APIError forbidden(std::optional<std::string> message = std::nullopt);
    static APIError validation(std::vector<ValidationError> errors);
    static APIError conflict(std::string message);
    static APIError rateLimited(std::optional<int> retryAfter = std::nullopt);
    static APIError server(int statusCode);
    // `cause` is the underlying failure's description (never reply bytes).
    static APIError network(std::string cause);
    static APIError decoding(std::string cause);
    static APIError of(Kind kind);  // the payload-free kinds

    Kind kind() const { return kind_; }
    const std::optional<std::string>& message() const { return message_; }
    const std::vector<ValidationError>& validationErrors() const { return errors_; }
    int statusCode() const { return status_; }
    std::optional<int> retryAfter() const { return retryAfter_; }
    // The user-facing text.
    const std::string& errorDescription() const { return text_; }
    const char* what() const noexcept override { return text_.c_str(); }

private:
    APIError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
    Kind kind_;
    std::string text_;
    std::optional<std::string> message_;
    std::vector<ValidationError> errors_;
    int status_ = 0;
    std::optional<int> retryAfter_;
};

// statusCode is 400 or more; body is the reply body (maybe empty). Never throws.
APIError apiErrorFromResponse(int statusCode, const std::string& body);

}  // namespace vq
