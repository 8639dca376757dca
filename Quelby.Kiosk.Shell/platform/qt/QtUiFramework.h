#pragma once

// IUiFramework on Qt: prepares the process for the web engine, makes the QApplication (given only
// the program's name: the command line is not read), the application object, then runs the loop.

#include <memory>
#include <string>

#include "Quelby.Kiosk.Shell/platform/EngineLog.h"
#include "Quelby.Kiosk.Shell/platform/IApplication.h"

namespace Quelby::Kiosk::Shell::Platform::Qt {

struct QtUiOptions {
    std::string ProgramName = "quelby-kiosk-shell";
    // Where the web engine's refusals and recoveries are logged.
    EngineLog Log;
};

// What must happen before the QApplication exists: the packaged-page scheme, the shared GL
// contexts the web engine needs, its sandbox off when (and only when) the process runs as root,
// where the sandbox cannot start, and its touch pinch zoom off. Once per process.
void PrepareProcess();

class QtUiFramework final : public IUiFramework {
public:
    explicit QtUiFramework(QtUiOptions options = {});

    // The loop's exit code: 0 after Exit, 1 after an unhandled error nobody handled.
    int Start(const ApplicationFactory& createApplication) override;

private:
    QtUiOptions _options;
};

}  // namespace Quelby::Kiosk::Shell::Platform::Qt
