#pragma once

// A stream layer under the web socket that lets the shell choose what it answers to the service's
// close frame. Beast's read answers a received close by itself, echoing the peer's code with no
// reason, and no frame may be sent from the control callback that reports it. Armed from that
// callback, this layer swaps the next close frame the web socket writes for one of its own, then
// reports the original frame as written, so the web socket's write completes as usual.
//
// Only that one frame changes: the layer follows the client frames it passes (header, then
// payload), so a payload byte that happens to look like a close header is never taken for one.
// Every other byte, our own closes included, passes unchanged.
//
// Not thread safe: used on the web socket's strand, as the web socket itself is.

#include <boost/asio/async_result.hpp>
#include <boost/asio/compose.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/stream_traits.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/beast/websocket/teardown.hpp>

#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

namespace Quelby::Kiosk::Shell::ServiceConnectors {

namespace CloseFrames {

// The masked client close frame with this code and reason (at most 123 bytes); nothing when no
// random mask can be had.
inline std::optional<std::string> MaskedClientClose(std::uint16_t code, const std::string& reason) {
    if (reason.size() > 123) throw std::invalid_argument("A close reason is at most 123 bytes");
    std::array<unsigned char, 4> mask{};
    if (RAND_bytes(mask.data(), static_cast<int>(mask.size())) != 1) return std::nullopt;
    std::string payload;
    payload.push_back(static_cast<char>(code >> 8));
    payload.push_back(static_cast<char>(code & 0xff));
    payload += reason;
    std::string frame;
    frame.push_back(static_cast<char>(0x88));                          // FIN, close
    frame.push_back(static_cast<char>(0x80 | payload.size()));         // masked, length
    frame.append(reinterpret_cast<const char*>(mask.data()), mask.size());
    for (std::size_t i = 0; i < payload.size(); ++i)
        frame.push_back(static_cast<char>(static_cast<unsigned char>(payload[i]) ^ mask[i % 4]));
    return frame;
}

// Follows the frame boundaries of what a client writes. The header bytes of the frame under way
// are kept until the header is whole; then its payload is counted off.
class FrameTracker {
public:
    bool AtFrameStart() const { return _headerSize == 0 && _payloadLeft == 0; }

    void Consume(const unsigned char* bytes, std::size_t count) {
        while (count > 0) {
            if (_payloadLeft > 0) {
                const std::size_t skipped = static_cast<std::size_t>(std::min<std::uint64_t>(_payloadLeft, count));
                _payloadLeft -= skipped;
                bytes += skipped;
                count -= skipped;
                continue;
            }
            _header[_headerSize++] = *bytes++;
            --count;
            if (auto payload = PayloadLength(_header.data(), _headerSize)) {
                _payloadLeft = *payload;
                _headerSize = 0;
            }
        }
    }

    // The frame's whole size when `size` bytes hold its whole header, else 0.
    static std::size_t HeaderSize(const unsigned char* bytes, std::size_t size) {
        if (size < 2) return 0;
        const unsigned length7 = bytes[1] & 0x7f;
        const std::size_t header = 2 + (length7 == 126 ? 2 : length7 == 127 ? 8 : 0) + ((bytes[1] & 0x80) ? 4 : 0);
        return size >= header ? header : 0;
    }

    // The payload length once `size` header bytes make a whole header.
    static std::optional<std::uint64_t> PayloadLength(const unsigned char* bytes, std::size_t size) {
        const std::size_t header = HeaderSize(bytes, size);
        if (header == 0 || header != size) return std::nullopt;
        const unsigned length7 = bytes[1] & 0x7f;
        if (length7 < 126) return length7;
        const std::size_t lengthBytes = length7 == 126 ? 2 : 8;
        std::uint64_t length = 0;
        for (std::size_t i = 0; i < lengthBytes; ++i) length = (length << 8) | bytes[2 + i];
        return length;
    }

private:
    std::array<unsigned char, 14> _header{};
    std::size_t _headerSize = 0;
    std::uint64_t _payloadLeft = 0;
};

}  // namespace CloseFrames

template <class Next>
class CloseReplyStream {
public:
    using executor_type = typename Next::executor_type;
    using next_layer_type = Next;

    template <class... Args>
    explicit CloseReplyStream(Args&&... args) : _next(std::forward<Args>(args)...) {}

    executor_type get_executor() noexcept { return _next.get_executor(); }
    Next& next_layer() noexcept { return _next; }
    const Next& next_layer() const noexcept { return _next; }

    // From here on the bytes written are web socket frames (before: the HTTP upgrade request).
    void StartFraming() { _framing = true; }

    // The next close frame written goes out with this code and reason instead (without a random
    // mask, the web socket's own goes out: it runs inside the web socket's read and must not throw).
    void ArmCloseReply(std::uint16_t code, std::string reason) {
        _reply = CloseFrames::MaskedClientClose(code, reason);
    }

    template <class MutableBuffers, class Handler>
    auto async_read_some(const MutableBuffers& buffers, Handler&& handler) {
        return _next.async_read_some(buffers, std::forward<Handler>(handler));
    }

    template <class ConstBuffers, class Handler>
    auto async_write_some(const ConstBuffers& buffers, Handler&& handler) {
        const boost::asio::const_buffer first = FirstBuffer(buffers);
        WriteOp<ConstBuffers> op{*this, buffers, nullptr,
                                 ReplaceableCloseSize(static_cast<const unsigned char*>(first.data()), first.size())};
        if (op.frameSize > 0) {
            op.reply = std::make_shared<std::string>(std::move(*_reply));
            _reply.reset();
        }
        return boost::asio::async_compose<Handler, void(boost::system::error_code, std::size_t)>(
            std::move(op), handler, _next);
    }

private:
    template <class ConstBuffers>
    struct WriteOp {
        CloseReplyStream& stream;
        ConstBuffers buffers;
        std::shared_ptr<std::string> reply;  // set: the close frame that goes out instead
        std::size_t frameSize;                // of the web socket's own, this long
        bool started = false;

        template <class Self>
        void operator()(Self& self, boost::system::error_code error = {}, std::size_t written = 0) {
            if (!started) {
                started = true;
                if (reply) {
                    boost::asio::async_write(stream._next, boost::asio::buffer(*reply), std::move(self));
                } else {
                    stream._next.async_write_some(buffers, std::move(self));
                }
                return;
            }
            if (reply) {
                // The original frame counts as written, so the web socket's own write completes.
                self.complete(error, error ? 0 : frameSize);
                return;
            }
            stream.Track(buffers, written);
            self.complete(error, written);
        }
    };

    template <class ConstBuffers>
    static boost::asio::const_buffer FirstBuffer(const ConstBuffers& buffers) {
        for (auto it = boost::asio::buffer_sequence_begin(buffers); it != boost::asio::buffer_sequence_end(buffers);
             ++it) {
            boost::asio::const_buffer buffer(*it);
            if (buffer.size() > 0) return buffer;
        }
        return {};
    }

    // The size of the close frame at the start of these bytes when it is to be replaced (armed, at
    // a frame boundary, the whole frame at hand, as the web socket writes its closes), else 0.
    std::size_t ReplaceableCloseSize(const unsigned char* bytes, std::size_t size) const {
        if (!_reply || !_framing || !_tracker.AtFrameStart() || size < 2 || bytes[0] != 0x88) return 0;
        const std::size_t header = CloseFrames::FrameTracker::HeaderSize(bytes, size);
        if (header == 0) return 0;
        const auto payload = CloseFrames::FrameTracker::PayloadLength(bytes, header);
        if (!payload || header + *payload > size) return 0;
        return header + static_cast<std::size_t>(*payload);
    }

    template <class ConstBuffers>
    void Track(const ConstBuffers& buffers, std::size_t written) {
        if (!_framing) return;
        for (auto it = boost::asio::buffer_sequence_begin(buffers);
             written > 0 && it != boost::asio::buffer_sequence_end(buffers); ++it) {
            boost::asio::const_buffer buffer(*it);
            const std::size_t count = std::min(written, buffer.size());
            _tracker.Consume(static_cast<const unsigned char*>(buffer.data()), count);
            written -= count;
        }
    }

    Next _next;
    std::optional<std::string> _reply;
    bool _framing = false;
    CloseFrames::FrameTracker _tracker;
};

// The web socket tears its stream down through these (found by argument-dependent lookup); the
// inner stream does the work.
template <class Next>
void teardown(boost::beast::role_type role, CloseReplyStream<Next>& stream, boost::system::error_code& error) {
    using boost::beast::websocket::teardown;
    teardown(role, stream.next_layer(), error);
}

template <class Next, class TeardownHandler>
void async_teardown(boost::beast::role_type role, CloseReplyStream<Next>& stream, TeardownHandler&& handler) {
    using boost::beast::websocket::async_teardown;
    async_teardown(role, stream.next_layer(), std::forward<TeardownHandler>(handler));
}

}  // namespace Quelby::Kiosk::Shell::ServiceConnectors
