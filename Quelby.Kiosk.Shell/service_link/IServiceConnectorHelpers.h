#pragma once

// Service messages over a transport's texts: the typed stream of one message type and the typed send.
//
// A text is matched to a type by its MessageTypeName alone, by exact (ordinal, case-sensitive)
// equality with the type's full name. Each subscription reads every received text itself, so two
// subscribers get two separate records. A text that cannot be read (no JSON, not an object, invalid
// UTF-8, a member of the wrong kind) is passed over for that subscription only: it ends nothing.
//
// Thread safety: both operations keep no state of their own; decoding and delivery happen on the
// thread that publishes the received text.

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "Quelby.Kiosk.Shell/service_link/IServiceConnector.h"
#include "reactive/Observable.h"
#include "contracts/Json.h"
#include "contracts/ServiceMessages.h"

namespace Quelby::Kiosk::Shell::ServiceConnectors {

namespace Detail {

// The record of type T held by the text, or nothing when the text holds another type or cannot be
// read as T.
template <typename T>
std::optional<T> ReadMessageIf(const std::string& text) {
    using Parvel::Contracts::Json::JsonReadError;
    try {
        const auto base = Parvel::Contracts::Json::Read<Parvel::Contracts::Service::Messages::KioskMessageBase>(text);
        if (!base.MessageTypeName || *base.MessageTypeName != T::FullTypeName) {
            return std::nullopt;
        }
        return Parvel::Contracts::Json::Read<T>(text);
    } catch (const JsonReadError&) {
        return std::nullopt;
    }
}

}  // namespace Detail

// The stream of T records among the transport's received texts. Reads IncomingMessages() now, so it
// throws the transport's not-initialised error before the transport has connected.
template <typename T>
Reactive::Observable<T> GetConnectorMessageObservable(IServiceConnector& serviceConnector) {
    auto incomingMessages = serviceConnector.IncomingMessages();
    return Reactive::Observable<T>([incomingMessages](std::function<void(const T&)> onNext) {
        return incomingMessages.Subscribe([onNext = std::move(onNext)](const std::string& text) {
            if (auto message = Detail::ReadMessageIf<T>(text)) {
                onNext(*message);
            }
        });
    });
}

// Writes the message as JSON and hands the text to the transport now (so it leaves in call order
// even if the result is never awaited); the transport's operation is returned unchanged.
template <typename T>
boost::asio::awaitable<void> SendMessage(IServiceConnector& serviceConnector, const T& message) {
    return serviceConnector.SendMessage(Parvel::Contracts::Json::Write(message));
}

}  // namespace Quelby::Kiosk::Shell::ServiceConnectors
