#include "Quelby.Kiosk.Shell/logging/TelemetryChannel.h"

#include "Quelby.Kiosk.Shell/logging/TransmissionPolicy.h"

#include <unistd.h>

#include <algorithm>
#include <iterator>
#include <utility>

namespace Quelby::Kiosk::Shell::Logging {

namespace {

std::string HostName() {
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0) return {};
    return name;
}

TelemetryConfiguration Sanitized(TelemetryConfiguration configuration) {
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
      _context(std::make_shared<const TelemetryContextValues>()),
      _instrumentationKey(_configuration.InstrumentationKey),
      _random(std::random_device{}()) {
    _sender = std::thread([this] { Run(); });
}

TelemetryChannel::~TelemetryChannel() { Shutdown(); }

void TelemetryChannel::Enqueue(TelemetryItem item) {
    bool wakeSender;
    {
        std::lock_guard lock(_mutex);
        item.Context = _context;
        _queue.push_back(std::move(item));
        TrimToBound();
        wakeSender = _queue.size() == _configuration.MaxBatchSize;
    }
    if (wakeSender) _wake.notify_one();
}

void TelemetryChannel::TrimToBound() {
    while (!_queue.empty() && _queue.size() + _inFlight > _configuration.MaxQueuedItems) {
        _queue.pop_front();
        ++_dropped;
    }
}

void TelemetryChannel::SetContext(std::shared_ptr<const TelemetryContextValues> context) {
    std::lock_guard lock(_mutex);
    _context = std::move(context);
}

void TelemetryChannel::SetInstrumentationKey(std::string key) {
    {
        std::lock_guard lock(_mutex);
        _instrumentationKey = std::move(key);
    }
    _wake.notify_one();
}

bool TelemetryChannel::Flush() {
    std::unique_lock lock(_mutex);
    if (_stopped) return _queue.empty();
    const auto ticket = ++_flushRequested;
    _wake.notify_one();
    _flushed.wait_for(lock, _configuration.FlushTimeout, [&] { return _flushCompleted >= ticket || _stopped; });
    return _queue.empty() && _inFlight == 0;
}

void TelemetryChannel::Shutdown() {
    {
        std::lock_guard lock(_mutex);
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
    std::lock_guard lock(_mutex);
    return _queue.size() + _inFlight;
}

std::uint64_t TelemetryChannel::DroppedCount() const {
    std::lock_guard lock(_mutex);
    return _dropped;
}

bool TelemetryChannel::ReadyToSend(Clock::time_point now, Clock::time_point nextTick) const {
    if (_instrumentationKey.empty() || _queue.empty()) return false;
    if (_retryPending) return now >= _retryAt;
    return _queue.size() >= _configuration.MaxBatchSize || now >= nextTick;
}

void TelemetryChannel::Run() {
    std::unique_lock lock(_mutex);
    auto nextTick = Clock::now() + _configuration.SendInterval;
    while (!_stopping) {
        if (_flushRequested > _flushCompleted) {
            const auto ticket = _flushRequested;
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
        if (now >= nextTick) nextTick = now + _configuration.SendInterval;
        const auto wakeAt = _retryPending ? std::min(_retryAt, nextTick) : nextTick;
        _wake.wait_until(lock, wakeAt);
    }

    // The process is ending: one last pass, bounded by the deadline given to the transmitter.
    const auto deadline = Clock::now() + _configuration.FlushTimeout;
    while (Clock::now() < deadline && SendBatch(lock) == SendOutcome::Handled) {
    }
    _stopped = true;
    _flushed.notify_all();
}

TelemetryChannel::SendOutcome TelemetryChannel::SendBatch(std::unique_lock<std::mutex>& lock) {
    if (_instrumentationKey.empty() || _queue.empty()) return SendOutcome::NothingToSend;

    const std::uint64_t reportedDrops = _dropped;
    const std::size_t count = std::min(_queue.size(), _configuration.MaxBatchSize - (reportedDrops > 0 ? 1 : 0));
    std::vector<TelemetryItem> batch;
    batch.reserve(count + 1);
    std::move(_queue.begin(), _queue.begin() + static_cast<std::ptrdiff_t>(count), std::back_inserter(batch));
    _queue.erase(_queue.begin(), _queue.begin() + static_cast<std::ptrdiff_t>(count));
    _inFlight = batch.size();
    if (reportedDrops > 0) {
        TelemetryItem report;
        report.Time = std::chrono::system_clock::now();
        report.Severity = SeverityLevel::Warning;
        report.Message = "Telemetry items dropped because the queue was full: " + std::to_string(reportedDrops);
        report.Context = _context;
        batch.push_back(std::move(report));
    }
    const std::string key = _instrumentationKey;

    lock.unlock();
    TransmissionResult result;
    {
        const auto body = _serializer.SerializeBatch(batch, key);
        result = _transmitter.Send(_trackUrl, body, _configuration.ConnectTimeout, _configuration.RequestTimeout);
    }
    const auto decision = TransmissionPolicy::Decide(result.StatusCode, result.Body, batch.size());
    lock.lock();

    _inFlight = 0;
    // The drop report is never queued again: a fresh one, with the count of the moment, goes with a
    // later batch.
    if (reportedDrops > 0) batch.pop_back();
    const std::size_t reportIndex = batch.size();

    std::vector<TelemetryItem> retry;
    bool reported = false;
    switch (decision.What) {
    case TransmissionDecision::Action::Done:
        reported = true;
        break;
    case TransmissionDecision::Action::RetrySome:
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
    if (reported && reportedDrops > 0) _dropped -= std::min(_dropped, reportedDrops);

    if (retry.empty()) {
        _consecutiveErrors = 0;
        _retryPending = false;
        return SendOutcome::Handled;
    }

    // Retried items are the oldest: they go back to the front, and the bound applies to them too.
    _queue.insert(_queue.begin(), std::make_move_iterator(retry.begin()), std::make_move_iterator(retry.end()));
    TrimToBound();
    ++_consecutiveErrors;
    auto delay = TransmissionPolicy::BackoffDelay(_consecutiveErrors, _configuration.FirstRetryDelay,
                                                  _configuration.MaxRetryDelay, _random);
    if (const auto retryAfter = TransmissionPolicy::ParseRetryAfter(result.RetryAfter, std::chrono::system_clock::now())) {
        delay = std::min(*retryAfter, std::max(_configuration.MaxRetryDelay, _configuration.FirstRetryDelay));
    }
    _retryPending = true;
    _retryAt = Clock::now() + delay;
    return SendOutcome::Retrying;
}

}  // namespace Quelby::Kiosk::Shell::Logging
