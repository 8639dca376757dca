/*
 * Runs the UI framework with a factory that builds the App around the application object it
 * receives.
 */
#include "Quelby.Kiosk.Shell/shell/Program.h"

#include <memory>

namespace Quelby::Kiosk::Shell {

int Program::Main(Platform::IUiFramework& framework, AppOptions options) {
    return framework.Start([&options](Platform::IApplication& application) {
        return std::make_unique<App>(application, options);
    });
}

}  // namespace Quelby::Kiosk::Shell
