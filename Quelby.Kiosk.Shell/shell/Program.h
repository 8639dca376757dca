#pragma once

#include "Quelby.Kiosk.Shell/platform/IApplication.h"
#include "Quelby.Kiosk.Shell/shell/App.h"

namespace Quelby::Kiosk::Shell {

// The process entry: starts the UI framework with the one App and returns when its loop ends.
// The command line is not read.
class Program {
public:
    static int Main(Platform::IUiFramework& framework, AppOptions options = {});
};

}  // namespace Quelby::Kiosk::Shell
