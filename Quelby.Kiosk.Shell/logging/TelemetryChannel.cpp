/*
 * Queues telemetry items in a bounded ring and sends them in batches from one thread of its own.
 * Enqueue stamps an item with the current context, stores it and wakes the sender when a batch is
 * full; Run otherwise sends at each interval, on a flush request or when a retry is due. SendBatch
 * takes items out, releases the lock for the network call, and puts back what must be retried.
 * Ring, counters, key and flags are shared under one lock. Shutdown lets the sender make a last
 * bounded pass and joins it.
 */
#include "Quelby.Kiosk.Shell/logging/TelemetryChannel.h"

#include "Quelby.Kiosk.Shell/logging/TransmissionPolicy.h"

#include <unistd.h>

#include <algorithm>
#include <iterator>
#include <utility>

namespace Quelby::Kiosk::Shell::Logging {

namespace {

std::string HostName() {
    // One byte less is offered to gethostname, so a name that is cut short still ends in a zero.
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0) return {};
    return name;
}

TelemetryConfiguration Sanitized(TelemetryConfiguration configuration) {
    // Must come first: it is the upper bound of the clamp below, which needs a bound of at least
    // 2. A queue of 1 with batches of 500 becomes 2 and 2.
    configuration.MaxQueuedItems = std::max<std::size_t>(configuration.MaxQueuedItems, 2);
    // One slot of a batch may carry the drop report, and a batch must fit in the queue.
    configuration.MaxBatchSize = std::clamp<std::size_t>(configuration.MaxBatchSize, 2, configuration.MaxQueuedItems);
    return configuration;
}

}  // namespace

TelemetryChannel::TelemetryChannel(TelemetryConfiguration configuration)
    : _configuration(Sanitized(std::move(configuration))),
      _trackUrl(_configuration.TrackUrl()),
      _serializer(HostName()),
      _ring(_configuration.MaxQueuedItems),
      _contexts{std::make_shared<const TelemetryContextValues>()},
      _context(_contexts.back().get()),
      _instrumentationKey(_configuration.InstrumentationKey),
      _random(std::random_device{}()) {
    // Started in the body, once the members are initialized, because Run uses them immediately.
    _sender = std::thread([this] { Run(); });
}

TelemetryChannel::~TelemetryChannel() { Shutdown(); }

void TelemetryChannel::Enqueue(std::unique_ptr<TelemetryItem> item) {
    // Declared outside the locked block, so that a displaced item is freed after the lock is
    // released.
    ItemPointer dropped;
    bool wakeSender;
    {
        std::lock_guard lock(_lock);
        // A bare pointer, set under the lock; _contexts keeps the object alive for as long as the
        // item may need it.
        item->Context = _context;
        dropped = PushBack(std::move(item));
        // Equality rather than >=, so that the queue growing past a full batch does not notify the
        // sender at each push.
        wakeSender = _count == _configuration.MaxBatchSize;
    }
    if (wakeSender) _wake.notify_one();
}

// Appends at the tail and returns the item that had to make way, or null. With 10 slots, 6 queued
// and 4 in flight, the oldest queued item goes.
TelemetryChannel::ItemPointer TelemetryChannel::PushBack(ItemPointer item) {
    ItemPointer dropped;
    // Room for the batch in flight is kept, so that it fits when it comes back for a retry.
    if (_count > 0 && _count + _inFlight >= _ring.size()) {
        dropped = PopFront();
        ++_dropped;
    }
    // With head 8, 3 queued and 10 slots, the new item lands in slot 1.
    _ring[(_head + _count) % _ring.size()] = std::move(item);
    ++_count;
    return dropped;
}

void TelemetryChannel::PushFront(std::vector<ItemPointer>& items) {
    // Walks from last to first, so A, B, C end up with A at the head again. If four items come
    // back to two free slots, the last two are kept and two are added to the drop count.
    for (auto item = items.rbegin(); item != items.rend(); ++item) {
        if (_count == _ring.size()) {
            // Full: the oldest of what is left to put back would be dropped first anyway.
            _dropped += static_cast<std::uint64_t>(items.rend() - item);
            break;
        }
        // The size is added before subtracting, so head 0 moves to the last slot instead of
        // wrapping below zero.
        _head = (_head + _ring.size() - 1) % _ring.size();
        _ring[_head] = std::move(*item);
        ++_count;
    }
}

TelemetryChannel::ItemPointer TelemetryChannel::PopFront() {
    ItemPointer item = std::move(_ring[_head]);
    _head = (_head + 1) % _ring.size();
    --_count;
    return item;
}

void TelemetryChannel::SetContext(std::shared_ptr<const TelemetryContextValues> context) {
    std::lock_guard lock(_lock);
    _context = context.get();
    // Earlier contexts stay in the list, because queued items may still point to them.
    _contexts.push_back(std::move(context));
}

void TelemetryChannel::SetInstrumentationKey(std::string key) {
    {
        std::lock_guard lock(_lock);
        _instrumentationKey = std::move(key);
    }
    // Items wait while the key is empty, so the sender must check again.
    _wake.notify_one();
}

bool TelemetryChannel::Flush() {
    Lock lock(_lock);
    // The sender has left its loop by then and would not answer a ticket.
    if (_stopped) return _count == 0;
    // Each caller gets its own number and waits until the sender has completed a pass that began
    // after the request.
    const auto ticket = ++_flushRequested;
    _wake.notify_one();
    _flushed.wait_for(lock, _configuration.FlushTimeout, [&] { return _flushCompleted >= ticket || _stopped; });
    // True only if nothing is left, including lines that were queued during the wait.
    return _count == 0 && _inFlight == 0;
}

void TelemetryChannel::Shutdown() {
    {
        std::lock_guard lock(_lock);
        if (_stopping) {
            // Already stopped (or stopping on another thread, which joins).
            return;
        }
        _stopping = true;
    }
    // A send in flight may go on only until the flush bound.
    _transmitter.SetDeadline(Clock::now() + _configuration.FlushTimeout);
    _wake.notify_one();
    if (_sender.joinable()) _sender.join();
}

std::size_t TelemetryChannel::QueuedCount() const {
    std::lock_guard lock(_lock);
    // Items in flight count as queued, since they may come back.
    return _count + _inFlight;
}

std::uint64_t TelemetryChannel::DroppedCount() const {
    std::lock_guard lock(_lock);
    return _dropped;
}

bool TelemetryChannel::ReadyToSend(Clock::time_point now, Clock::time_point nextTick) const {
    if (_instrumentationKey.empty() || _count == 0) return false;
    // A pending retry overrides both other triggers: even a full batch waits until the delay is
    // over.
    if (_retryPending) return now >= _retryAt;
    return _count >= _configuration.MaxBatchSize || now >= nextTick;
}

void TelemetryChannel::Run() {
    Lock lock(_lock);
    auto nextTick = Clock::now() + _configuration.SendInterval;
    while (!_stopping) {
        if (_flushRequested > _flushCompleted) {
            // Noted before sending: a request numbered 5 that arrives during the pass for 4 is not
            // marked complete with it and gets a pass of its own.
            const auto ticket = _flushRequested;
            // Goes on until the queue is empty or a batch needs a retry; a pending retry delay
            // does not hold a flush back.
            while (!_stopping && SendBatch(lock) == SendOutcome::Handled) {
            }
            _flushCompleted = ticket;
            _flushed.notify_all();
            nextTick = Clock::now() + _configuration.SendInterval;
            continue;
        }
        const auto now = Clock::now();
        if (ReadyToSend(now, nextTick)) {
            SendBatch(lock);
            nextTick = Clock::now() + _configuration.SendInterval;
            continue;
        }
        // The interval passed with nothing to send. Without a new tick the wait below would return
        // at once, again and again.
        if (now >= nextTick) nextTick = now + _configuration.SendInterval;
        const auto wakeAt = _retryPending ? std::min(_retryAt, nextTick) : nextTick;
        // Gives up the lock while waiting. An early wakeup does no harm, as the loop checks each
        // condition anew.
        _wake.wait_until(lock, wakeAt);
    }

    // The process is ending: one last pass, bounded by the deadline given to the transmitter.
    const auto deadline = Clock::now() + _configuration.FlushTimeout;
    while (Clock::now() < deadline && SendBatch(lock) == SendOutcome::Handled) {
    }
    _stopped = true;
    _flushed.notify_all();
}

TelemetryChannel::SendOutcome TelemetryChannel::SendBatch(Lock& lock) {
    if (_instrumentationKey.empty() || _count == 0) return SendOutcome::NothingToSend;

    const std::uint64_t reportedDrops = _dropped;
    // With batches of 500 and 3 drops to report, 499 items go out along with the report. A batch
    // size of at least 2 leaves room for one real item.
    const std::size_t count = std::min(_count, _configuration.MaxBatchSize - (reportedDrops > 0 ? 1 : 0));
    std::vector<ItemPointer> batch;
    batch.reserve(count + 1);
    for (std::size_t i = 0; i < count; ++i) batch.push_back(PopFront());
    // Set before the lock is released, so that PushBack keeps these slots free during the send.
    // The report is not counted, as it does not return to the queue.
    _inFlight = batch.size();
    if (reportedDrops > 0) {
        auto report = std::make_unique<TelemetryItem>();
        report->Time = std::chrono::system_clock::now();
        report->Severity = SeverityLevel::Warning;
        report->Message = "Telemetry items dropped because the queue was full: " + std::to_string(reportedDrops);
        report->Context = _context;
        batch.push_back(std::move(report));
    }
    // Copied, because the key may be replaced while the lock is released.
    const std::string key = _instrumentationKey;

    // Log calls can queue while the batch is serialized and sent.
    lock.unlock();
    TransmissionResult result;
    {
        std::vector<const TelemetryItem*> items;
        items.reserve(batch.size());
        for (const auto& item : batch) items.push_back(item.get());
        const auto body = _serializer.SerializeBatch(items, key);
        result = _transmitter.Send(_trackUrl, body, _configuration.ConnectTimeout, _configuration.RequestTimeout);
    }
    // The size includes the report, so that indices in the answer match the positions sent.
    const auto decision = TransmissionPolicy::Decide(result.StatusCode, result.Body, batch.size());

    // Sorted out before taking the lock again, so that sent items are freed outside it.
    // The drop report is never queued again: a fresh one, with the count of the moment, goes with a
    // later batch.
    if (reportedDrops > 0) batch.pop_back();
    // With the report removed, the batch's size is the position the report had.
    const std::size_t reportIndex = batch.size();

    std::vector<ItemPointer> retry;
    bool reported = false;
    switch (decision.What) {
    case TransmissionDecision::Action::Done:
        reported = true;
        break;
    case TransmissionDecision::Action::RetrySome:
        // The report counts as delivered unless its own index is among those to retry.
        reported = true;
        for (const auto index : decision.RetryIndices) {
            if (index == reportIndex) {
                reported = false;
            } else if (index < batch.size()) {
                retry.push_back(std::move(batch[index]));
            }
        }
        break;
    case TransmissionDecision::Action::RetryAll:
        retry = std::move(batch);
        break;
    case TransmissionDecision::Action::Drop:
        break;
    }
    batch.clear();

    lock.lock();
    _inFlight = 0;
    // Only the drops that were reported are subtracted: with 5 reported and 2 more during the
    // send, 7 - 5 leaves 2 for the next report.
    if (reported && reportedDrops > 0) _dropped -= std::min(_dropped, reportedDrops);

    // Also the path for a batch that was given up, so a refused batch does not delay the next one.
    if (retry.empty()) {
        _consecutiveErrors = 0;
        _retryPending = false;
        return SendOutcome::Handled;
    }

    // Retried items are the oldest: they go back to the front, and the bound applies to them too.
    PushFront(retry);
    // Raised first, so the first failure asks for the delay of attempt 1.
    ++_consecutiveErrors;
    auto delay = TransmissionPolicy::BackoffDelay(_consecutiveErrors, _configuration.FirstRetryDelay,
                                                  _configuration.MaxRetryDelay, _random);
    if (const auto retryAfter = TransmissionPolicy::ParseRetryAfter(result.RetryAfter, std::chrono::system_clock::now())) {
        // The server's wish replaces the computed delay but is capped: with a maximum of 60 s, a
        // Retry-After of 300 s waits 60 s.
        delay = std::min(*retryAfter, std::max(_configuration.MaxRetryDelay, _configuration.FirstRetryDelay));
    }
    _retryPending = true;
    _retryAt = Clock::now() + delay;
    return SendOutcome::Retrying;
}

}  // namespace Quelby::Kiosk::Shell::Logging
