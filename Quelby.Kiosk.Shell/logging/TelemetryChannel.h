#pragma once

#include "Quelby.Kiosk.Shell/logging/CurlTransmitter.h"
#include "Quelby.Kiosk.Shell/logging/EnvelopeSerializer.h"
#include "Quelby.Kiosk.Shell/logging/SpinLock.h"
#include "Quelby.Kiosk.Shell/logging/TelemetryConfiguration.h"
#include "Quelby.Kiosk.Shell/logging/TelemetryItem.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace Quelby::Kiosk::Shell::Logging {

// The in-memory queue of items and the sender thread that posts them in batches.
//
// Enqueue only takes a short lock to store a pointer in a ring allocated up front; allocating and
// freeing items, serialising and all network work happen outside it. The queue (with items waiting for a retry and the batch in flight) never holds more
// than MaxQueuedItems: the oldest items are dropped first, and their number is reported in a trace
// of its own with the next successful send. Items wait while no instrumentation key is known.
// Thread-safe; Shutdown (or the destructor) sends what is left within FlushTimeout.
class TelemetryChannel {
public:
    explicit TelemetryChannel(TelemetryConfiguration configuration);
    ~TelemetryChannel();
    TelemetryChannel(const TelemetryChannel&) = delete;
    TelemetryChannel& operator=(const TelemetryChannel&) = delete;

    // Stamps the item with the current context and queues it.
    void Enqueue(std::unique_ptr<TelemetryItem> item);

    void SetContext(std::shared_ptr<const TelemetryContextValues> context);
    void SetInstrumentationKey(std::string key);

    // Sends everything queued now, ignoring any back-off, and waits at most FlushTimeout.
    // True when the queue was emptied.
    bool Flush();
    // Stops the sender after a last bounded flush; later items stay queued (within the bound).
    void Shutdown();

    // Items held, including those waiting for a retry and the batch in flight.
    std::size_t QueuedCount() const;
    // Items dropped for lack of room and not reported yet.
    std::uint64_t DroppedCount() const;

private:
    using Clock = std::chrono::steady_clock;
    // Handled: sent, or rejected for good. Retrying: queued again for a later attempt.
    enum class SendOutcome { Handled, Retrying, NothingToSend };

    void Run();
    using Lock = std::unique_lock<SpinLock>;

    SendOutcome SendBatch(Lock& lock);
    using ItemPointer = std::unique_ptr<TelemetryItem>;

    // Returns the item dropped to make room, if any, for the caller to free outside the lock.
    ItemPointer PushBack(ItemPointer item);
    void PushFront(std::vector<ItemPointer>& items);
    ItemPointer PopFront();
    bool ReadyToSend(Clock::time_point now, Clock::time_point nextTick) const;

    const TelemetryConfiguration _configuration;
    const std::string _trackUrl;
    const EnvelopeSerializer _serializer;
    CurlTransmitter _transmitter;

    mutable SpinLock _lock;
    std::condition_variable_any _wake;
    std::condition_variable_any _flushed;
    // Queued items: _count of them from _head on, in a ring of MaxQueuedItems slots.
    std::vector<std::unique_ptr<TelemetryItem>> _ring;
    std::size_t _head = 0;
    std::size_t _count = 0;
    std::size_t _inFlight = 0;
    std::uint64_t _dropped = 0;
    // Every context given, kept so that queued items may point at theirs; the last one is current.
    std::vector<std::shared_ptr<const TelemetryContextValues>> _contexts;
    const TelemetryContextValues* _context = nullptr;
    std::string _instrumentationKey;
    int _consecutiveErrors = 0;
    bool _retryPending = false;
    Clock::time_point _retryAt{};
    std::uint64_t _flushRequested = 0;
    std::uint64_t _flushCompleted = 0;
    bool _stopping = false;
    bool _stopped = false;
    std::mt19937_64 _random;
    std::thread _sender;
};

}  // namespace Quelby::Kiosk::Shell::Logging
