/*
 * Holds the rules for what follows a send: whether a batch is finished, repeated or dropped, and
 * how long to wait before another attempt. Decide maps the status code, and for a partial answer
 * the response body, to an action. BackoffDelay and ParseRetryAfter give the two kinds of waiting
 * time, one computed from the error count and one requested by the server. Nothing is stored
 * between calls; the random generator is the caller's and advances when a delay is drawn.
 */
#include "Quelby.Kiosk.Shell/logging/TransmissionPolicy.h"

#include <boost/json.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <ctime>
#include <string>

namespace Quelby::Kiosk::Shell::Logging {

namespace json = boost::json;

namespace {

// Statuses for which the whole batch is worth repeating. 0 belongs here because no answer came
// back at all.
bool IsRetryable(long statusCode) {
    switch (statusCode) {
    case 0:
    case 408:
    case 429:
    case 500:
    case 502:
    case 503:
    case 504:
        return true;
    default:
        return false;
    }
}

// Per-item statuses worth sending again in a partial answer.
bool IsRetryableItem(std::int64_t statusCode) {
    return statusCode == 408 || statusCode == 429 || statusCode == 500 || statusCode == 503;
}

}  // namespace

// The order of the tests leaves 206 as the one status that reaches the body parsing; a 400, for
// instance, is dropped without its body being read.
TransmissionDecision TransmissionPolicy::Decide(long statusCode, std::string_view responseBody, std::size_t batchSize) {
    if (statusCode == 200) return {TransmissionDecision::Action::Done, {}};
    if (IsRetryable(statusCode)) return {TransmissionDecision::Action::RetryAll, {}};
    if (statusCode != 206) return {TransmissionDecision::Action::Drop, {}};

    // 206: the body lists the items that were not accepted. A body that cannot be read tells us
    // nothing about which items failed; sending them all again could only duplicate, so keep none.
    TransmissionDecision decision{TransmissionDecision::Action::RetrySome, {}};
    boost::system::error_code error;
    const auto body = json::parse(responseBody, error);
    if (error || !body.is_object()) return decision;
    const auto* errors = body.as_object().if_contains("errors");
    if (errors == nullptr || !errors->is_array()) return decision;
    for (const auto& entry : errors->as_array()) {
        if (!entry.is_object()) continue;
        const auto* index = entry.as_object().if_contains("index");
        const auto* status = entry.as_object().if_contains("statusCode");
        if (index == nullptr || status == nullptr || !index->is_number() || !status->is_number()) continue;
        // The conversion must be exact: an index such as 1.5 sets the error and its entry is
        // skipped, while the other entries still count.
        const auto indexValue = index->to_number<std::int64_t>(error);
        if (error) continue;
        const auto statusValue = status->to_number<std::int64_t>(error);
        if (error) continue;
        // The negative test comes first because the cast would turn -1 into a huge unsigned
        // number. The upper bound keeps each index usable on the batch: with batchSize 3, only 0
        // to 2 pass.
        if (indexValue < 0 || static_cast<std::uint64_t>(indexValue) >= batchSize || !IsRetryableItem(statusValue)) continue;
        decision.RetryIndices.push_back(static_cast<std::size_t>(indexValue));
    }
    // unique removes only adjacent repeats, hence the sort: 4, 1, 4 becomes 1, 4, and no item is
    // queued twice.
    std::sort(decision.RetryIndices.begin(), decision.RetryIndices.end());
    decision.RetryIndices.erase(std::unique(decision.RetryIndices.begin(), decision.RetryIndices.end()),
                                decision.RetryIndices.end());
    return decision;
}

// With a firstDelay of 10 s and a maxDelay of 1 h, the third error gives (8 - 1) / 2 = 3.5 slots,
// so the draw lies between 1 ms and 35 s, and anything under 10 s is raised to 10 s. From the
// tenth error on, 511.5 slots exceed the hour and maxDelay becomes the bound.
std::chrono::milliseconds TransmissionPolicy::BackoffDelay(int consecutiveErrors, std::chrono::milliseconds firstDelay,
                                                           std::chrono::milliseconds maxDelay,
                                                           std::mt19937_64& random) {
    using std::chrono::milliseconds;
    // std::clamp below requires its lower limit not to exceed the upper one.
    if (maxDelay < firstDelay) maxDelay = firstDelay;
    if (consecutiveErrors <= 1) return firstDelay;
    // Upper bound of the random delay: (2^n - 1) / 2 slots of firstDelay, kept finite.
    const double slots = (std::pow(2.0, std::min(consecutiveErrors, 62)) - 1.0) / 2.0;
    const double upper = std::min(slots * static_cast<double>(firstDelay.count()),
                                  static_cast<double>(maxDelay.count()));
    // The distribution needs a bound of at least its minimum 1, which a firstDelay of zero would
    // not give.
    const auto upperBound = std::max<std::int64_t>(1, static_cast<std::int64_t>(upper));
    std::uniform_int_distribution<std::int64_t> pick(1, upperBound);
    return std::clamp(milliseconds(pick(random)), firstDelay, maxDelay);
}

std::optional<std::chrono::milliseconds> TransmissionPolicy::ParseRetryAfter(std::string_view value,
                                                                             std::chrono::system_clock::time_point now) {
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\r' || value.back() == '\n')) value.remove_suffix(1);
    if (value.empty()) return std::nullopt;

    std::int64_t seconds = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), seconds);
    // The number must fill the whole value, so "120" gives 120000 ms, while "120 s" goes on to the
    // date parser and fails there.
    if (error == std::errc{} && end == value.data() + value.size()) {
        if (seconds < 0) return std::nullopt;
        // Capping at 100 years of 365 days before multiplying keeps the milliseconds within 64
        // bits.
        return std::chrono::milliseconds(std::min<std::int64_t>(seconds, 100LL * 365 * 24 * 3600) * 1000);
    }

    // HTTP date, e.g. "Sun, 06 Nov 1994 08:49:37 GMT".
    std::tm when{};
    const std::string text(value);
    const char* rest = strptime(text.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &when);
    // Text left over after "GMT" makes the value unreadable.
    if (rest == nullptr || *rest != '\0') return std::nullopt;
    // timegm reads the fields as UTC; mktime would shift them by the machine's time zone.
    const auto at = std::chrono::system_clock::from_time_t(timegm(&when));
    // A date already reached means no wait, which differs from nullopt, where no usable value was
    // given.
    if (at <= now) return std::chrono::milliseconds(0);
    return std::chrono::duration_cast<std::chrono::milliseconds>(at - now);
}

}  // namespace Quelby::Kiosk::Shell::Logging
