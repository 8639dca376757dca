#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <random>
#include <string_view>
#include <vector>

namespace Quelby::Kiosk::Shell::Logging {

// What the channel does with a batch after the ingestion endpoint (or the network) answered.
// Kept apart from the sending so that every answer can be checked without a server.
struct TransmissionDecision {
    enum class Action {
        Done,        // all accepted
        RetrySome,   // partly accepted: re-send the items at RetryIndices
        RetryAll,    // throttled, server trouble or no answer: re-send the whole batch later
        Drop,        // rejected: the batch is not sent again
    };

    Action What = Action::Drop;
    std::vector<std::size_t> RetryIndices;
};

class TransmissionPolicy {
public:
    // statusCode 0 stands for a network failure (nothing was answered).
    static TransmissionDecision Decide(long statusCode, std::string_view responseBody, std::size_t batchSize);

    // The delay before the next attempt after `consecutiveErrors` failed sends in a row (>= 1):
    // firstDelay after the first, then a random delay whose upper bound doubles with each failure,
    // never below firstDelay nor above maxDelay.
    static std::chrono::milliseconds BackoffDelay(int consecutiveErrors, std::chrono::milliseconds firstDelay,
                                                  std::chrono::milliseconds maxDelay, std::mt19937_64& random);

    // A Retry-After value: delta seconds or an HTTP date. Nothing when it cannot be read.
    static std::optional<std::chrono::milliseconds> ParseRetryAfter(std::string_view value,
                                                                    std::chrono::system_clock::time_point now);
};

}  // namespace Quelby::Kiosk::Shell::Logging
