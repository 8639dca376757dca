/*
 * Assembles messages as Boost.JSON objects and serializes them, which takes care of quoting and
 * escaping. Members come out in insertion order, so the type tag ends the object.
 */
#include "tools/fake_service/ServiceTexts.h"

#include <boost/json.hpp>

#include <stdexcept>

namespace Quelby::Kiosk::FakeService::Texts {

namespace json = boost::json;

std::string DeviceIdMessage(std::string_view deviceId) {
    json::object message;
    message["DeviceId"] = deviceId;
    message["MessageTypeName"] = DeviceIdMessageType;
    return json::serialize(message);
}

std::string DesiredKioskSettingsMessage(std::string_view settingsJson, bool connectionOk) {
    boost::system::error_code error;
    // Parsing first rejects malformed text and nests the document as JSON rather than as a quoted
    // string. The text "null" gives {"Settings":null,"ConnectionOk":true,...}; an empty text is an
    // error.
    json::value settings = json::parse(settingsJson, error);
    if (error) {
        throw std::invalid_argument("The settings are no JSON text: " + error.message());
    }
    json::object message;
    message["Settings"] = std::move(settings);
    message["ConnectionOk"] = connectionOk;
    message["MessageTypeName"] = DesiredKioskSettingsMessageType;
    return json::serialize(message);
}

std::string TakeScreenshotMessage() {
    json::object message;
    message["MessageTypeName"] = TakeScreenshotMessageType;
    return json::serialize(message);
}

std::string MaintenanceMessage(int action, bool forceAction) {
    json::object message;
    message["ActionRequested"] = action;
    message["ForceAction"] = forceAction;
    message["MessageTypeName"] = MaintenanceMessageType;
    return json::serialize(message);
}

}  // namespace Quelby::Kiosk::FakeService::Texts
