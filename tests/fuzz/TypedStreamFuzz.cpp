// A received text through the typed streams the shell subscribes to: whatever it holds, dispatch
// neither throws nor delivers a record to a stream of another type.

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <stdexcept>
#include <string>

#include "Quelby.Kiosk.Shell/service_link/IServiceConnectorHelpers.h"
#include "contracts/ServiceMessages.h"
#include "reactive/Observable.h"

namespace {

using namespace Quelby::Kiosk::Shell;
namespace Messages = Parvel::Contracts::Service::Messages;

// Only the received texts matter here; an error escaping a subscriber is a finding.
class TextSource final : public ServiceConnectors::IServiceConnector {
public:
    boost::asio::awaitable<void> SendMessage(std::string) override { throw std::logic_error("not used"); }
    Reactive::Observable<std::string> IncomingMessages() const override { return Texts.AsObservable(); }
    Reactive::Observable<bool> IsConnected() const override { return {}; }

    Reactive::Subject<std::string> Texts{[](std::exception_ptr) { std::abort(); }};
};

template <class T>
Reactive::Subscription Expect(TextSource& source) {
    return ServiceConnectors::GetConnectorMessageObservable<T>(source).Subscribe([](const T& message) {
        if (message.MessageTypeName != T::FullTypeName) std::abort();
    });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static TextSource source;
    static const auto subscriptions = [] {
        struct All {
            Reactive::Subscription deviceId, settings, screenshot, maintenance;
        };
        return new All{Expect<Messages::DeviceIdMessage>(source), Expect<Messages::DesiredKioskSettingsMessage>(source),
                       Expect<Messages::TakeScreenshotMessage>(source), Expect<Messages::MaintenanceMessage>(source)};
    }();
    (void)subscriptions;
    source.Texts.OnNext(std::string(reinterpret_cast<const char*>(data), size));
    return 0;
}
