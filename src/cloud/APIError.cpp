/*
 * Builds the errors the cloud client throws: each factory pairs a kind with the text for the user
 * and keeps the details a caller may want to read. apiErrorFromResponse chooses the factory from
 * the HTTP status and uses the server's own wording for 403, 409 and 422 when readErrorBody
 * accepts the body. That reader is all or nothing, so one field of the wrong type brings back the
 * general texts.
 */
#include "cloud/APIError.h"

#include <nlohmann/json.hpp>

namespace vq {

APIError APIError::forbidden(std::optional<std::string> message) {
    APIError e(Kind::forbidden, message ? *message : "You don't have permission to perform this action.");
    // Without a server message the general sentence is only the error's text; message_ stays
    // absent, so the two cases can be told apart.
    e.message_ = std::move(message);
    return e;
}

// Joins the messages without their field names: "A" and "B" give "Validation failed: A, B". An
// empty list leaves just the prefix.
APIError APIError::validation(std::vector<ValidationError> errors) {
    std::string text = "Validation failed: ";
    for (std::size_t i = 0; i < errors.size(); ++i) {
        if (i) text += ", ";
        text += errors[i].message;
    }
    APIError e(Kind::validationError, text);
    e.errors_ = std::move(errors);
    return e;
}

APIError APIError::conflict(std::string message) {
    // The text is copied from message here, so the move into message_ has to come after it.
    APIError e(Kind::conflict, message);
    e.message_ = std::move(message);
    return e;
}

APIError APIError::rateLimited(std::optional<int> retryAfter) {
    APIError e(Kind::rateLimited,
               retryAfter ? "Too many requests. Please try again in " + std::to_string(*retryAfter) + " seconds."
                          : "Too many requests. Please try again later.");
    e.retryAfter_ = retryAfter;
    return e;
}

APIError APIError::server(int statusCode) {
    APIError e(Kind::serverError, "Server error (" + std::to_string(statusCode) + "). Please try again later.");
    e.status_ = statusCode;
    return e;
}

APIError APIError::network(std::string cause) { return APIError(Kind::networkError, "Network error: " + cause); }

APIError APIError::decoding(std::string cause) {
    return APIError(Kind::decodingError, "Failed to process response: " + cause);
}

// Kinds that normally carry details get neutral ones here, such as status 0 or an empty cause.
APIError APIError::of(Kind kind) {
    switch (kind) {
        case Kind::unauthorized:
            return APIError(kind, "Session expired. Please sign in again.");
        case Kind::notFound:
            return APIError(kind, "The requested resource was not found.");
        case Kind::invalidURL:
            return APIError(kind, "Invalid URL");
        case Kind::noData:
            return APIError(kind, "No data received from server");
        case Kind::tokenRefreshFailed:
            return APIError(kind, "Failed to refresh session. Please sign in again.");
        case Kind::forbidden:
            return forbidden();
        case Kind::validationError:
            return validation({});
        case Kind::conflict:
            return conflict("Conflict occurred");
        case Kind::rateLimited:
            return rateLimited();
        case Kind::serverError:
            return server(0);
        case Kind::networkError:
            return network("");
        case Kind::decodingError:
            return decoding("");
    }
    // Reached only by a value outside the listed kinds. With no default label in the switch, a
    // compiler can warn when a new kind is not handled.
    return server(0);
}

namespace {

// The error body {statusCode, message, error?, errors?}; absent when the body is not one.
struct ErrorBody {
    std::string message;
    std::optional<std::vector<ValidationError>> errors;
};

std::optional<ErrorBody> readErrorBody(const std::string& body) {
    if (body.empty()) return std::nullopt;
    // With exceptions turned off, a syntax error yields a discarded value, which the next check
    // turns into absence.
    const auto j = nlohmann::json::parse(body, nullptr, false);
    if (j.is_discarded() || !j.is_object()) return std::nullopt;
    const auto status = j.find("statusCode");
    const auto message = j.find("message");
    // statusCode only has to be an integer; its value is not compared with the HTTP status.
    if (status == j.end() || !status->is_number_integer() || message == j.end() || !message->is_string())
        return std::nullopt;
    ErrorBody out;
    out.message = message->get<std::string>();
    // error may be missing, null or a string, and its text is not kept.
    if (const auto error = j.find("error"); error != j.end() && !error->is_null() && !error->is_string())
        return std::nullopt;
    if (const auto errors = j.find("errors"); errors != j.end() && !errors->is_null()) {
        if (!errors->is_array()) return std::nullopt;
        std::vector<ValidationError> list;
        for (const auto& e : *errors) {
            if (!e.is_object()) return std::nullopt;
            const auto f = e.find("field");
            const auto m = e.find("message");
            // One bad element rejects the whole body: a 409 with a good message but a malformed
            // errors list reads "Conflict occurred".
            if (f == e.end() || !f->is_string() || m == e.end() || !m->is_string()) return std::nullopt;
            list.push_back({f->get<std::string>(), m->get<std::string>()});
        }
        out.errors = std::move(list);
    }
    return out;
}

}  // namespace

// The HTTP status alone picks the kind; the body can only refine the wording or the list of field
// errors.
APIError apiErrorFromResponse(int statusCode, const std::string& body) {
    const auto parsed = readErrorBody(body);
    switch (statusCode) {
        case 401:
            return APIError::of(APIError::Kind::unauthorized);
        case 403:
            return APIError::forbidden(parsed ? std::optional<std::string>(parsed->message) : std::nullopt);
        case 404:
            return APIError::of(APIError::Kind::notFound);
        case 409:
            return APIError::conflict(parsed ? parsed->message : "Conflict occurred");
        case 422:
            // An accepted body without an errors list gives an empty list, and its message is not
            // used.
            return APIError::validation(parsed && parsed->errors ? *parsed->errors : std::vector<ValidationError>{});
        case 429:
            return APIError::rateLimited();
        default:
            // Statuses without a case of their own, such as 400 or 500, keep their number in the
            // text and in status_.
            return APIError::server(statusCode);
    }
}

}  // namespace vq
