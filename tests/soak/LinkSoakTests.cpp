#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/service_link/message_layer/LinkFixture.h"
#include "tests/service_link/transport/Polling.h"
#include "tests/soak/ProcessFigures.h"

namespace Quelby::Kiosk::Tests {
namespace {

using FakeService::ConnectFault;

// The service restarts in every way it can, in turn; each restart must give one reconnect, each
// push after it must reach both subscribers once, and the process must not grow.
TEST(LinkSoak, AThousandRestartsGiveOneReconnectEachAndLeakNothing) {
    const std::size_t restarts = SoakScaled(1000);
    LinkOptions options;
    options.ReconnectPause = 2ms;
    options.HandshakeTimeout = 100ms;
    Link link(options);
    auto& service = link.Service;
    Recorder<std::string> first, second;
    auto firstSubscription = link.Transport->IncomingMessages().Subscribe([&](const auto& text) { first.Add(text); });
    auto secondSubscription = link.Transport->IncomingMessages().Subscribe([&](const auto& text) { second.Add(text); });

    std::size_t residentAt100 = 0, descriptorsAt100 = 0;
    std::vector<std::string> pushes;
    for (std::size_t restart = 1; restart <= restarts; ++restart) {
        const auto statesBefore = link.LinkStates.Values().size();
        const auto faultedBefore = service.FaultedCount();
        switch (restart % 5) {
            case 0:  // closes the connection with a close frame
                service.CloseConnections();
                break;
            case 1:  // crashes: the connection is reset, the service is back at once
                service.DropConnections();
                break;
            case 2:  // stops listening for a while
                link.TakeServiceDown();
                link.BringServiceBack();
                break;
            case 3:  // refuses the web socket upgrade at least once
                service.SetConnectFault(ConnectFault::RefuseUpgrade);
                service.CloseConnections();
                ASSERT_TRUE(service.WaitForFaulted(faultedBefore + 1));
                service.SetConnectFault(ConnectFault::None);
                break;
            case 4:  // accepts TCP and never answers TLS at least once
                service.SetConnectFault(ConnectFault::StallTls);
                service.DropConnections();
                ASSERT_TRUE(service.WaitForFaulted(faultedBefore + 1));
                service.SetConnectFault(ConnectFault::None);
                break;
        }
        ASSERT_TRUE(link.LinkStates.WaitFor([&](const auto& states) {
            return states.size() >= statesBefore + 2 && states.back();
        })) << "restart " << restart;
        ASSERT_TRUE(service.WaitForConnections(1));
        pushes.push_back("push " + std::to_string(restart));
        service.SendText(pushes.back());
        ASSERT_TRUE(first.WaitForCount(pushes.size()));
        ASSERT_TRUE(second.WaitForCount(pushes.size()));
        if (restart == 100 || restart == restarts) {
            // The attempts that met a fault are gone on both sides before counting.
            ASSERT_TRUE(WaitUntil([&] { return service.SessionCount() == 1; }));
            if (restart == 100) {
                residentAt100 = ResidentBytes();
                descriptorsAt100 = OpenDescriptors();
            }
        }
    }
    ASSERT_TRUE(WaitUntil([&] { return OpenDescriptors() <= descriptorsAt100; }));
    const std::size_t residentAtEnd = ResidentBytes();
    const std::size_t descriptorsAtEnd = OpenDescriptors();
    std::printf("restarts %zu (accepted %zu, faulted %zu): resident %.1f MB after the 100th, %.1f MB after the last; "
                "descriptors %zu and %zu\n",
                restarts, service.AcceptedCount(), service.FaultedCount(), residentAt100 / 1e6, residentAtEnd / 1e6,
                descriptorsAt100, descriptorsAtEnd);

    std::vector<bool> expectedStates{true};  // the recorder joined after the first connection
    for (std::size_t i = 0; i < restarts; ++i) expectedStates.insert(expectedStates.end(), {false, true});
    EXPECT_EQ(link.LinkStates.Values(), expectedStates) << "one false and one true per restart";
    EXPECT_EQ(first.Values(), pushes);
    EXPECT_EQ(second.Values(), pushes);
    EXPECT_LE(residentAtEnd, residentAt100 + residentAt100 / 20) << "resident memory within 5 %";
    EXPECT_EQ(descriptorsAtEnd, descriptorsAt100);
}

// The service stops reading while the shell sends 100 MB of screenshots, each awaited as the page
// does, a few at a time: every send completes or fails (the link is given up on when nothing comes
// back), the sending thread keeps going, and the memory stays within what those few sends hold.
TEST(LinkSoak, ScreenshotsToAServiceThatStopsReadingCompleteOrFailWithinBoundedMemory) {
    constexpr std::size_t screenshotBytes = 400 * 1024;
    const std::size_t screenshots = SoakScaled(100) * 1024 * 1024 / screenshotBytes;
    constexpr int inFlight = 4;
    LinkOptions options;
    options.ReconnectPause = 20ms;
    options.IdleTimeout = 600ms;
    Link link(options);
    link.Service.SetReading(false);
    const std::size_t residentBefore = ResidentBytes();

    boost::asio::io_context ui;
    std::atomic<std::size_t> completed{0}, failed{0}, started{0};
    std::atomic<std::size_t> residentPeak{residentBefore};
    std::chrono::nanoseconds longestCall{0};
    const std::vector<std::uint8_t> image(screenshotBytes, 0xAB);
    auto sender = [&]() -> boost::asio::awaitable<void> {
        while (started.fetch_add(1) < screenshots) {
            const auto before = std::chrono::steady_clock::now();
            auto send = link.Layer->SendScreenshot(image);
            longestCall = std::max(longestCall, std::chrono::steady_clock::now() - before);
            try {
                co_await std::move(send);
                ++completed;
            } catch (...) {
                ++failed;
            }
            // The service keeps what it receives; that is not the shell's memory.
            link.Service.ClearReceived();
            const auto resident = ResidentBytes();
            if (resident > residentPeak) residentPeak = resident;
            if ((completed + failed) % 50 == 0) link.Service.SetReading((completed + failed) / 50 % 2 == 0);
        }
    };
    for (int i = 0; i < inFlight; ++i) boost::asio::co_spawn(ui, sender(), boost::asio::detached);
    ui.run();
    link.Service.SetReading(true);

    std::printf("screenshots %zu x %zu KB: %zu completed, %zu failed; resident peak +%.1f MB; longest call %.3f ms\n",
                screenshots, screenshotBytes / 1024, completed.load(), failed.load(),
                (residentPeak - residentBefore) / 1e6, std::chrono::duration<double, std::milli>(longestCall).count());
    EXPECT_EQ(completed + failed, screenshots);
    EXPECT_GT(failed.load(), 0u) << "the link was given up on while the service did not read";
    EXPECT_GT(completed.load(), 0u);
    // Each send holds its image, its Base64 text and the frame buffer; the rest is socket buffers.
    EXPECT_LT(residentPeak - residentBefore, 64u * 1024 * 1024);
}

}  // namespace
}  // namespace Quelby::Kiosk::Tests
