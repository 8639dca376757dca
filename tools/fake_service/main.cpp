// fake_service --port 1337 [--settings FILE] [--device-id ID] [--save-screenshots DIR]
//
// Runs the fake peripheral service until SIGINT/SIGTERM or "quit" on standard input. It writes its
// run-time CA certificate to a file and prints the path, so that a kiosk can be told to trust it
// (e.g. SSL_CERT_FILE). Commands on standard input push requests to every connected kiosk:
//   screenshot | maintenance N | settings FILE | close | drop | quit
// With --save-screenshots, each screenshot reply is written to DIR/kiosk-screenshot.jpg and the
// line "saved screenshot PATH" is printed.

#include "tools/fake_service/FakeService.h"
#include "tools/fake_service/ServiceTexts.h"

#include <boost/beast/core/detail/base64.hpp>
#include <boost/json.hpp>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include <pthread.h>
#include <unistd.h>

namespace {

using namespace Quelby::Kiosk::FakeService;

std::string ReadFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        throw std::runtime_error("Cannot read " + path);
    }
    std::ostringstream content;
    content << file.rdbuf();
    return content.str();
}

// The JPEG of a ReturnScreenshotMessage, written to the folder; the path, or nothing.
std::optional<std::filesystem::path> SaveScreenshot(const std::string& text, const std::filesystem::path& folder) {
    if (MessageTypeNameOf(text) != Texts::ReturnScreenshotMessageType) return std::nullopt;
    boost::system::error_code error;
    const auto message = boost::json::parse(text, error);
    const auto* bytes = error ? nullptr : message.get_object().if_contains("ImageBytes");
    if (bytes == nullptr || !bytes->is_string()) return std::nullopt;
    const auto& base64 = bytes->get_string();
    std::string jpeg(boost::beast::detail::base64::decoded_size(base64.size()), '\0');
    const auto written = boost::beast::detail::base64::decode(jpeg.data(), base64.data(), base64.size()).first;
    jpeg.resize(written);
    const auto path = folder / "kiosk-screenshot.jpg";
    std::ofstream(path, std::ios::binary | std::ios::trunc) << jpeg;
    return path;
}

int Usage() {
    std::cerr << "usage: fake_service [--port N] [--settings FILE] [--device-id ID] [--save-screenshots DIR]\n";
    return 2;
}

void RunCommand(FakeService& service, const std::string& line) {
    std::istringstream words(line);
    std::string command;
    words >> command;
    if (command == "screenshot") {
        service.SendText(Texts::TakeScreenshotMessage());
    } else if (command == "maintenance") {
        int action = 0;
        words >> action;
        service.SendText(Texts::MaintenanceMessage(action));
    } else if (command == "settings") {
        std::string path;
        words >> path;
        service.SendText(Texts::DesiredKioskSettingsMessage(ReadFile(path), true));
    } else if (command == "close") {
        service.CloseConnections();
    } else if (command == "drop") {
        service.DropConnections();
    } else if (command == "quit") {
        kill(getpid(), SIGTERM);
    } else if (!command.empty()) {
        std::cerr << "unknown command: " << command << "\n";
    }
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    options.Port = 1337;
    std::string settingsJson(Texts::DefaultSettingsJson);
    std::string deviceId(Texts::DefaultDeviceId);
    std::optional<std::filesystem::path> screenshotFolder;
    try {
        for (int i = 1; i < argc; ++i) {
            const std::string argument = argv[i];
            if (i + 1 >= argc) {
                return Usage();
            }
            const std::string value = argv[++i];
            if (argument == "--port") {
                options.Port = static_cast<std::uint16_t>(std::stoi(value));
            } else if (argument == "--settings") {
                settingsJson = ReadFile(value);
            } else if (argument == "--device-id") {
                deviceId = value;
            } else if (argument == "--save-screenshots") {
                screenshotFolder = value;
            } else {
                return Usage();
            }
        }
        options.DeviceIdReply = Reply{{Texts::DeviceIdMessage(deviceId)}, {}};
        options.SettingsReply = Reply{{Texts::DesiredKioskSettingsMessage(settingsJson, true)}, {}};
        options.OnReceived = [screenshotFolder](const std::string& text) {
            constexpr std::size_t shown = 300;
            std::cout << "received: " << text.substr(0, shown) << (text.size() > shown ? "..." : "") << std::endl;
            if (screenshotFolder) {
                if (const auto saved = SaveScreenshot(text, *screenshotFolder)) {
                    std::cout << "saved screenshot " << saved->string() << std::endl;
                }
            }
        };

        // Signals are taken by sigwait below, so every other thread must have them blocked.
        sigset_t stopSignals;
        sigemptyset(&stopSignals);
        sigaddset(&stopSignals, SIGINT);
        sigaddset(&stopSignals, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

        FakeService service(options);
        service.Start();
        const auto caPath = std::filesystem::temp_directory_path() /
                            ("fake_service_ca_" + std::to_string(service.Port()) + ".pem");
        {
            std::ofstream caFile(caPath, std::ios::binary | std::ios::trunc);
            caFile << service.CaPem();
        }
        std::cout << "Fake peripheral service listening on " << service.Url() << std::endl;
        std::cout << "CA certificate: " << caPath.string() << std::endl;

        std::thread([&service] {
            std::string line;
            while (std::getline(std::cin, line)) {
                try {
                    RunCommand(service, line);
                } catch (const std::exception& error) {
                    std::cerr << error.what() << "\n";
                }
            }
        }).detach();

        int signal = 0;
        sigwait(&stopSignals, &signal);
        std::filesystem::remove(caPath);
        std::cout << "Fake peripheral service stopped" << std::endl;
        // The input thread may still block in a read; leave without waiting for it.
        // Not fflush(nullptr): that also takes the lock of stdin, which the blocked reader holds.
        std::cout.flush();
        std::fflush(stdout);
        std::_Exit(0);
    } catch (const std::exception& error) {
        std::cerr << "fake_service: " << error.what() << "\n";
        return 1;
    }
}
