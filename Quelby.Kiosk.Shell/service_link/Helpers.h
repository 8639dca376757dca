#pragma once

// Reading the error document of an HTTP service: an object whose "ERRORS" holds the main error
// text and whose "errorMessage" holds a further detail.

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace Quelby::Kiosk::Shell::ServiceConnectors {

// An error value: a message of its own (none for a JSON null) and an inner error.
class ServiceError : public std::runtime_error {
public:
    ServiceError(std::optional<std::string> message,
                 std::shared_ptr<const ServiceError> innerError = nullptr);

    const std::optional<std::string>& Message() const { return _message; }
    const std::shared_ptr<const ServiceError>& InnerError() const { return _innerError; }

private:
    std::optional<std::string> _message;
    std::shared_ptr<const ServiceError> _innerError;
};

class Helpers {
public:
    // None when the object lacks "ERRORS" or "errorMessage" (names matched exactly); else an error
    // with the text of "ERRORS" whose inner error has the text of "errorMessage". A member's text
    // is a string's characters, a number's digits, or True / False. std::invalid_argument when json
    // is missing, is not one JSON value, is not an object, or one of the two holds an object or an
    // array.
    static std::optional<ServiceError> FromErrorsJson(const std::optional<std::string>& json);
};

}  // namespace Quelby::Kiosk::Shell::ServiceConnectors
