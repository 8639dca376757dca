#pragma once

#include "Quelby.Kiosk.Shell/logging/TelemetryConfiguration.h"
#include "tests/logging/HttpSink.h"

#include <boost/json.hpp>

#include <chrono>
#include <string>
#include <string_view>
#include <thread>

namespace Quelby::Kiosk::Shell::Logging::Testing {

using namespace std::chrono_literals;

// A client configuration aimed at the sink: nothing is sent on a timer (tests flush or fill a
// batch), retries come quickly, and the bounds are generous for slow sanitizer runs.
inline TelemetryConfiguration TestConfiguration(const HttpSink& sink, std::string_view key = "test-key") {
    auto configuration = TelemetryConfiguration::FromConnectionString(sink.ConnectionString(key));
    configuration.SendInterval = std::chrono::hours(1);
    configuration.FirstRetryDelay = 20ms;
    configuration.MaxRetryDelay = 100ms;
    configuration.FlushTimeout = 30s;
    configuration.ConnectTimeout = 10s;
    configuration.RequestTimeout = 20s;
    return configuration;
}

// Polls a condition that nothing signals, until a deadline.
template <typename Condition>
bool Eventually(Condition condition, std::chrono::milliseconds timeout = 30s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

inline const boost::json::object& BaseData(const boost::json::object& envelope) {
    return envelope.at("data").at("baseData").as_object();
}

// The text of a trace, or the message of an exception.
inline std::string MessageOf(const boost::json::object& envelope) {
    const auto& baseData = BaseData(envelope);
    if (const auto* message = baseData.if_contains("message")) return std::string(message->as_string());
    return std::string(baseData.at("exceptions").at(0).at("message").as_string());
}

}  // namespace Quelby::Kiosk::Shell::Logging::Testing
