/*
 * Turns a service's JSON error body into a two-level error value. FromErrorsJson parses the text,
 * rejects what is not an object, and looks up both members before it converts either. MemberText
 * then makes a text of each, and the detail becomes the inner error of the main one.
 */
#include "Quelby.Kiosk.Shell/service_link/Helpers.h"

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>
#include <charconv>

namespace Quelby::Kiosk::Shell::ServiceConnectors {

namespace {

// An integer keeps its digits, so 404 gives "404"; a fraction gets the shortest form that reads
// back as the same double, so 1.50 gives "1.5".
std::optional<std::string> MemberText(const boost::json::value& value, const char* name) {
    switch (value.kind()) {
        case boost::json::kind::string:
            return std::string(value.get_string());
        case boost::json::kind::int64:
            return std::to_string(value.get_int64());
        case boost::json::kind::uint64:
            return std::to_string(value.get_uint64());
        case boost::json::kind::double_: {
            // The shortest form of a double takes at most 24 characters, so this cannot run out of
            // room.
            char buffer[32];
            const auto end = std::to_chars(buffer, buffer + sizeof buffer, value.get_double()).ptr;
            return std::string(buffer, end);
        }
        case boost::json::kind::bool_:
            return value.get_bool() ? "True" : "False";
        case boost::json::kind::null:
            return std::nullopt;
        default:
            throw std::invalid_argument(std::string("The member \"") + name +
                                        "\" of an error document holds " +
                                        (value.is_object() ? "an object" : "an array") + ", not a text");
    }
}

}  // namespace

// The base is built first and copies the text, so message is still whole when _message takes it
// over.
ServiceError::ServiceError(std::optional<std::string> message, std::shared_ptr<const ServiceError> innerError)
    : std::runtime_error(message.value_or("An error without a message of its own.")),
      _message(std::move(message)),
      _innerError(std::move(innerError)) {}

std::optional<ServiceError> Helpers::FromErrorsJson(const std::optional<std::string>& json) {
    if (!json) throw std::invalid_argument("Value cannot be null. (Parameter 'json')");
    boost::system::error_code error;
    const boost::json::value document = boost::json::parse(*json, error);
    if (error) throw std::invalid_argument("The error document is not one JSON value: " + error.message());
    if (!document.is_object()) throw std::invalid_argument("The error document is not a JSON object");
    const auto& object = document.get_object();
    const auto* errors = object.if_contains("ERRORS");
    // A null pointer means the member is absent; a member holding JSON null is found and gives an
    // error without a message.
    if (errors == nullptr) return std::nullopt;
    const auto* errorMessage = object.if_contains("errorMessage");
    if (errorMessage == nullptr) return std::nullopt;
    auto inner = std::make_shared<const ServiceError>(MemberText(*errorMessage, "errorMessage"));
    return ServiceError(MemberText(*errors, "ERRORS"), std::move(inner));
}

}  // namespace Quelby::Kiosk::Shell::ServiceConnectors
