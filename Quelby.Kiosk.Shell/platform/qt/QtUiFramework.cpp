#include "Quelby.Kiosk.Shell/platform/qt/QtUiFramework.h"

#include <QApplication>

#include <boost/asio/post.hpp>

#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include <unistd.h>

#include "Quelby.Kiosk.Shell/platform/qt/QtApplication.h"
#include "Quelby.Kiosk.Shell/platform/qt/QtPackageScheme.h"

namespace Quelby::Kiosk::Shell::Platform::Qt {

namespace {

// The engine zooms the page by a touch pinch itself, from the touch points that the page must still
// get; only its own switch turns that off. Added to the switches a user may have set.
void DisablePinchZoom() {
    constexpr const char* variable = "QTWEBENGINE_CHROMIUM_FLAGS";
    std::string flags;
    if (const char* set = std::getenv(variable); set != nullptr && *set != '\0') flags = std::string(set) + " ";
    flags += "--disable-pinch";
    setenv(variable, flags.c_str(), 1);
}

}  // namespace

void PrepareProcess() {
    RegisterPackageScheme();
    QCoreApplication::setAttribute(::Qt::AA_ShareOpenGLContexts);
    if (geteuid() == 0) {
        setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
    }
    DisablePinchZoom();
}

QtUiFramework::QtUiFramework(QtUiOptions options) : _options(std::move(options)) {}

int QtUiFramework::Start(const ApplicationFactory& createApplication) {
    PrepareProcess();
    std::vector<char> programName(_options.ProgramName.begin(), _options.ProgramName.end());
    programName.push_back('\0');
    char* argv[] = {programName.data(), nullptr};
    int argc = 1;
    QApplication qtApplication(argc, argv);

    std::unique_ptr<QtApplication> application;
    try {
        application = std::make_unique<QtApplication>(std::make_shared<CookieJar>(), _options.Log);
    } catch (const std::exception& error) {
        std::cerr << _options.ProgramName << ": " << error.what() << std::endl;
        return 1;
    }
    std::unique_ptr<IApplicationObject> applicationObject;
    // Inside the loop, so that an Exit during the launch ends it.
    boost::asio::post(application->QtDispatcherObject().Executor(), [&] {
        try {
            applicationObject = createApplication(*application);
            applicationObject->OnLaunched(LaunchActivatedEventArgs{});
        } catch (...) {
            application->ReportUnhandledError(std::current_exception());
        }
    });
    const int exitCode = QApplication::exec();

    application->QtDispatcherObject().End();
    // The application object first: it holds the link to the service, whose handlers reach the page.
    applicationObject.reset();
    application->Shutdown();
    application.reset();
    return exitCode;
}

}  // namespace Quelby::Kiosk::Shell::Platform::Qt
