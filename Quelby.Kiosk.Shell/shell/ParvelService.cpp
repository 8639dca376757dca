/*
 * Sends one of three notices to the service and logs the outcome. Each public function gives Start
 * a lambda that picks the message, along with the texts to log. Start runs that lambda at once and
 * wraps the resulting awaitable in Notify, whose steps run only when the caller awaits it. An
 * error raised while starting the send is turned into an awaitable that throws, so it reaches the
 * same handling in Notify as one raised during the send.
 */
#include "Quelby.Kiosk.Shell/shell/ParvelService.h"

#include <exception>
#include <stdexcept>
#include <string>

#include "Quelby.Kiosk.Shell/shell/App.h"

namespace Quelby::Kiosk::Shell::ParvelService {

namespace asio = boost::asio;

namespace Detail {

// The views in texts are not copied into strings, so their characters must outlive this coroutine;
// the callers here pass literals.
asio::awaitable<void> Notify(asio::awaitable<void> send, NoticeTexts texts) {
    std::exception_ptr error;
    try {
        co_await std::move(send);
        App::Logger().LogInfo(std::string(texts.SuccessLine));
    } catch (...) {
        // Kept for later because C++ forbids co_await inside a catch handler, and the report below
        // has to be awaited.
        error = std::current_exception();
    }
    if (error) {
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& caught) {
            App::Logger().LogError(caught);
        } catch (...) {
            App::Logger().LogError(std::runtime_error("Unknown error"));
        }
        // Looked up afresh: with no link, Start's logic_error is logged locally and the report is
        // skipped.
        if (auto* connector = App::GuiToServiceConnector()) {
            auto report = connector->LogError(std::string(texts.ErrorSentence) +
                                              ServiceConnectors::FullErrorText(error));
            co_await std::move(report);
        }
    }
    App::Logger().LogDebug(std::string(texts.ClosingLine));
}

}  // namespace Detail

namespace {

// The co_return makes this a coroutine, so the rethrow happens when Notify awaits it, not at the
// call.
asio::awaitable<void> Fail(std::exception_ptr error) {
    std::rethrow_exception(error);
    co_return;
}

// The notice is handed to the message layer at the call, so that notices leave in call order.
template <typename Send>
asio::awaitable<void> Start(Send send, Detail::NoticeTexts texts) {
    try {
        auto* connector = App::GuiToServiceConnector();
        if (connector == nullptr) throw std::logic_error("The link to the service has not been made yet.");
        return Detail::Notify(send(*connector), texts);
    } catch (...) {
        return Detail::Notify(Fail(std::current_exception()), texts);
    }
}

}  // namespace

asio::awaitable<void> SendPurchaseStartedToParvelService() {
    return Start([](auto& connector) { return connector.SendPurchaseStartedMessage(); },
                          {"Sent SendPurchaseStartedMessage to Parvel.",
                           "An exception occured while trying to inform the PARVEL that we have a purchase started: ",
                           "SendPurchaseStartedToParvelService done successfully"});
}

asio::awaitable<void> SendNoPurchaseOngoingToParvelService() {
    return Start(
        [](auto& connector) { return connector.SendPurchaseStoppedMessage(); },
        {"Sent SendPurchaseStoppedMessage to Parvel.",
         "An exception occured while trying to inform the PARVEL that we do not have any purchase ongoing: ",
         "SendNoPurchaseOngoingToParvelService done successfully"});
}

asio::awaitable<void> SendRestartKioskToParvelService() {
    return Start([](auto& connector) { return connector.SendRestartKioskMessage(); },
                          {"Sent SendRestartKioskMessage to Parvel.",
                           "An exception occured while trying to inform the PARVEL that we need a restart: ",
                           "SendRestartKioskToParvelService done successfully"});
}

}  // namespace Quelby::Kiosk::Shell::ParvelService
