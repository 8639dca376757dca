/*
 * Turns telemetry items into the JSON array that is posted to the ingestion endpoint.
 * SerializeBatch builds one envelope per item, in the order given, with a trace or an exception as
 * its data. Text from the items, the key and the host name goes through CleanText, which repairs
 * UTF-8 and cuts to the field's limit in one pass. The object keeps no state but the role
 * instance, so one call does not affect the next.
 */
#include "Quelby.Kiosk.Shell/logging/EnvelopeSerializer.h"

#include <boost/json.hpp>

#include <cstdint>
#include <ctime>
#include <utility>

namespace Quelby::Kiosk::Shell::Logging {

namespace json = boost::json;

namespace {

// Length of the UTF-8 sequence starting at text[i], or 0 when it is not a valid one.
std::size_t Utf8SequenceLength(std::string_view text, std::size_t i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    std::size_t length;
    std::uint32_t codePoint;
    if (byte < 0x80) return 1;
    // The leading bits of the first byte give the length, and its remaining bits start the code
    // point: 0xE2 announces three bytes and contributes 0x02.
    if ((byte & 0xE0) == 0xC0) {
        length = 2;
        codePoint = byte & 0x1F;
    } else if ((byte & 0xF0) == 0xE0) {
        length = 3;
        codePoint = byte & 0x0F;
    } else if ((byte & 0xF8) == 0xF0) {
        length = 4;
        codePoint = byte & 0x07;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text is invalid; this also keeps the loop below within
    // bounds.
    if (i + length > text.size()) return 0;
    for (std::size_t k = 1; k < length; ++k) {
        const auto next = static_cast<unsigned char>(text[i + k]);
        if ((next & 0xC0) != 0x80) return 0;
        codePoint = (codePoint << 6) | (next & 0x3F);
    }
    constexpr std::uint32_t minimum[] = {0, 0, 0x80, 0x800, 0x10000};
    // Rejects what the bit patterns alone let through: overlong forms (C0 80 decodes to 0, below
    // the two-byte minimum 0x80), values past U+10FFFF (F4 90 80 80) and surrogates (ED A0 80 is
    // U+D800).
    if (codePoint < minimum[length] || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) return 0;
    return length;
}

void AddProperty(json::object& properties, std::string_view key, std::string_view value) {
    // Assignment replaces an existing entry, so two keys that are equal once cleaned and cut leave
    // only the later value.
    properties[EnvelopeSerializer::CleanText(key, EnvelopeSerializer::MaxPropertyKeyLength)] =
        EnvelopeSerializer::CleanText(value, EnvelopeSerializer::MaxPropertyValueLength);
}

json::object Properties(const TelemetryItem& item) {
    json::object properties;
    if (item.Context) {
        for (const auto& [key, value] : item.Context->Properties) AddProperty(properties, key, value);
    }
    // Added after the context's properties, so the item's own value wins when both use a key.
    for (const auto& [key, value] : item.Properties) AddProperty(properties, key, value);
    return properties;
}

}  // namespace

EnvelopeSerializer::EnvelopeSerializer(std::string roleInstance) : _roleInstance(std::move(roleInstance)) {}

std::string EnvelopeSerializer::FormatTime(std::chrono::system_clock::time_point time) {
    using namespace std::chrono;
    // Ticks of 100 ns, which is what gives the fraction its seven digits.
    const auto ticks = duration_cast<duration<std::int64_t, std::ratio<1, 10000000>>>(time.time_since_epoch()).count();
    auto seconds = static_cast<std::time_t>(ticks / 10000000);
    auto fraction = ticks % 10000000;
    // Division rounds toward zero, so times before 1970 need a borrow: tick -1 gives second 0 and
    // fraction -1, which become second -1 and 9999999, printed as 1969-12-31T23:59:59.9999999Z.
    if (fraction < 0) {
        fraction += 10000000;
        --seconds;
    }
    std::tm utc{};
    // The variant with a caller's buffer, because gmtime shares one between threads.
    gmtime_r(&seconds, &utc);
    char text[96];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%07lldZ", utc.tm_year + 1900, utc.tm_mon + 1,
                  utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<long long>(fraction));
    return text;
}

std::string EnvelopeSerializer::CleanText(std::string_view text, std::size_t maxLength) {
    std::string clean;
    // No UTF-16 unit needs more than three bytes of UTF-8, so maxLength * 3 bounds the output.
    // Replacements can make it longer than the input; the string then grows.
    clean.reserve(std::min(text.size(), maxLength * 3));
    std::size_t units = 0;
    for (std::size_t i = 0; i < text.size();) {
        const auto length = Utf8SequenceLength(text, i);
        // Four UTF-8 bytes are a character beyond the basic plane: two UTF-16 code units.
        const std::size_t width = length == 4 ? 2 : 1;
        // With a limit of 2, "a" followed by an emoji stops after "a", since 1 + 2 exceeds it.
        // Cutting ends there, even if a narrower character follows.
        if (units + width > maxLength) break;
        units += width;
        if (length == 0) {
            clean += "\xEF\xBF\xBD";
            // Only one byte is skipped, so that valid text right after it survives: E2 82 41
            // becomes two replacement characters and "A".
            ++i;
        } else {
            clean.append(text.substr(i, length));
            i += length;
        }
    }
    return clean;
}

std::string EnvelopeSerializer::SerializeBatch(std::span<const TelemetryItem* const> items,
                                               std::string_view instrumentationKey) const {
    // Only the envelope name uses the key without dashes, so "ab-cd" gives
    // "Microsoft.ApplicationInsights.abcd.Message"; the iKey field keeps them.
    std::string keyWithoutDashes;
    for (const char c : instrumentationKey) {
        if (c != '-') keyWithoutDashes += c;
    }
    const std::string namePrefix = "Microsoft.ApplicationInsights." + CleanText(keyWithoutDashes, MaxMessageLength);

    json::array envelopes;
    envelopes.reserve(items.size());
    // Pointers must not be null. The order matters as well: the channel takes the retry indices
    // from the answer as positions in this batch.
    for (const TelemetryItem* each : items) {
        const auto& item = *each;
        const bool isTrace = item.ItemKind == TelemetryItem::Kind::Trace;
        json::object baseData;
        baseData["ver"] = 2;
        if (isTrace) {
            baseData["message"] = CleanText(item.Message, MaxMessageLength);
            baseData["severityLevel"] = static_cast<int>(item.Severity);
        } else {
            json::object exception;
            exception["typeName"] = CleanText(item.TypeName, MaxExceptionTypeNameLength);
            exception["message"] = CleanText(item.Message, MaxMessageLength);
            exception["hasFullStack"] = false;
            // The protocol expects a list of exceptions; an item supplies exactly one.
            baseData["exceptions"] = json::array{std::move(exception)};
            baseData["severityLevel"] = static_cast<int>(item.Severity);
        }
        baseData["properties"] = Properties(item);

        json::object envelope;
        envelope["ver"] = 1;
        envelope["name"] = CleanText(namePrefix + (isTrace ? ".Message" : ".Exception"), MaxEnvelopeNameLength);
        envelope["time"] = FormatTime(item.Time);
        envelope["sampleRate"] = 100;
        envelope["iKey"] = CleanText(instrumentationKey, MaxMessageLength);
        // The tags are present in each envelope; an item without a context gets an empty session
        // id.
        envelope["tags"] = json::object{
            {"ai.session.id", item.Context ? CleanText(item.Context->SessionId, MaxSessionIdLength) : std::string()},
            {"ai.cloud.roleInstance", CleanText(_roleInstance, MaxRoleInstanceLength)},
            {"ai.internal.sdkVersion", CleanText(SdkVersion, MaxSdkVersionLength)},
        };
        envelope["data"] = json::object{
            {"baseType", isTrace ? "MessageData" : "ExceptionData"},
            {"baseData", std::move(baseData)},
        };
        envelopes.push_back(std::move(envelope));
    }
    // An empty batch serializes to "[]".
    return json::serialize(envelopes);
}

}  // namespace Quelby::Kiosk::Shell::Logging
