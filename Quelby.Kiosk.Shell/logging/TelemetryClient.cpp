/*
 * Turns each trace or exception into an item with its own copy of the text and the time of the
 * call, then hands ownership to the channel, which queues and sends it. Context changes edit one
 * working copy under _contextMutex and publish a fresh immutable snapshot of it, so items already
 * queued keep the context they were tracked with. Flushing, shutdown and the counters are
 * forwarded to the channel.
 */
#include "Quelby.Kiosk.Shell/logging/TelemetryClient.h"

#include "Quelby.Kiosk.Shell/logging/EnvelopeSerializer.h"

#include <cxxabi.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <typeinfo>
#include <utility>

namespace Quelby::Kiosk::Shell::Logging {

namespace {

// Longer texts are cut to the protocol's length when sent; cutting the bytes beyond what that
// length can ever need keeps the queue's memory in check.
void Shorten(std::string& text) {
    // A UTF-8 character takes at most four bytes, so this byte limit still leaves room for
    // MaxMessageLength characters.
    constexpr auto maxBytes = EnvelopeSerializer::MaxMessageLength * 4;
    if (text.size() > maxBytes) text.resize(maxBytes);
}

// typeid on a reference to a polymorphic class looks at the actual object, so a std::runtime_error
// caught as std::exception is still named std::runtime_error. The raw name is returned when
// demangling fails.
std::string DemangledTypeName(const std::exception& error) {
    const char* mangled = typeid(error).name();
    int status = 0;
    char* demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
    if (status != 0 || demangled == nullptr) return mangled;
    std::string name(demangled);
    // __cxa_demangle allocates its result with malloc, so it must go back through free, after name
    // has copied it.
    std::free(demangled);
    return name;
}

}  // namespace

TelemetryClient::TelemetryClient(TelemetryConfiguration configuration) : _channel(std::move(configuration)) {}

void TelemetryClient::TrackTrace(std::string message, SeverityLevel severity) {
    Shorten(message);
    auto item = std::make_unique<TelemetryItem>();
    item->ItemKind = TelemetryItem::Kind::Trace;
    item->Time = std::chrono::system_clock::now();
    item->Severity = severity;
    item->Message = std::move(message);
    _channel.Enqueue(std::move(item));
}

void TelemetryClient::TrackException(const std::exception& error, SeverityLevel severity) {
    auto item = std::make_unique<TelemetryItem>();
    item->ItemKind = TelemetryItem::Kind::Exception;
    item->Time = std::chrono::system_clock::now();
    item->Severity = severity;
    item->Message = error.what();
    Shorten(item->Message);
    item->TypeName = DemangledTypeName(error);
    _channel.Enqueue(std::move(item));
}

// A known key keeps its position and takes the new value, a new one is appended, so no key appears
// twice: setting a=1, b=2, a=3 leaves a=3, b=2.
void TelemetryClient::SetContextProperty(std::string key, std::string value) {
    std::lock_guard lock(_contextMutex);
    auto& properties = _context.Properties;
    const auto existing = std::find_if(properties.begin(), properties.end(),
                                       [&](const auto& property) { return property.first == key; });
    if (existing != properties.end()) {
        existing->second = std::move(value);
    } else {
        properties.emplace_back(std::move(key), std::move(value));
    }
    PublishContext();
}

void TelemetryClient::SetSessionId(std::string sessionId) {
    std::lock_guard lock(_contextMutex);
    _context.SessionId = std::move(sessionId);
    PublishContext();
}

// The key is not part of the context snapshot, so _contextMutex is not needed here.
void TelemetryClient::SetInstrumentationKey(std::string key) { _channel.SetInstrumentationKey(std::move(key)); }

// Called with _contextMutex held, so that snapshots reach the channel in the order of the changes.
void TelemetryClient::PublishContext() { _channel.SetContext(std::make_shared<const TelemetryContextValues>(_context)); }

bool TelemetryClient::Flush() { return _channel.Flush(); }

void TelemetryClient::Shutdown() { _channel.Shutdown(); }

std::size_t TelemetryClient::QueuedCount() const { return _channel.QueuedCount(); }

std::uint64_t TelemetryClient::DroppedCount() const { return _channel.DroppedCount(); }

}  // namespace Quelby::Kiosk::Shell::Logging
