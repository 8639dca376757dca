// demo_site [--port N] [--root DIR]
//
// Serves the demo ordering web application on 127.0.0.1 (a free port unless one is given) and
// prints "Demo site listening on http://127.0.0.1:PORT" once it accepts connections. Runs until
// SIGINT or SIGTERM.

#include "tools/demo_site/DemoSite.h"

#include <csignal>
#include <iostream>
#include <string>

#include <pthread.h>

int main(int argc, char** argv) {
    std::uint16_t port = 0;
    std::filesystem::path root = KIOSK_DEMO_SITE_ROOT;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string argument = argv[i];
        if (argument == "--port") {
            port = static_cast<std::uint16_t>(std::stoi(argv[i + 1]));
        } else if (argument == "--root") {
            root = argv[i + 1];
        } else {
            std::cerr << "usage: demo_site [--port N] [--root DIR]\n";
            return 2;
        }
    }
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    try {
        Quelby::Kiosk::DemoSite::DemoSite site(root, port);
        std::cout << "Demo site listening on " << site.BaseUrl() << std::endl;
        int signal = 0;
        sigwait(&stopSignals, &signal);
    } catch (const std::exception& error) {
        std::cerr << "demo_site: " << error.what() << "\n";
        return 1;
    }
    return 0;
}
