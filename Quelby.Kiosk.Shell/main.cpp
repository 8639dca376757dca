// The kiosk program: the shell on the Qt web engine. The command line is not read; Qt gets only
// the program's name.

#include "Quelby.Kiosk.Shell/platform/qt/QtUiFramework.h"
#include "Quelby.Kiosk.Shell/shell/App.h"
#include "Quelby.Kiosk.Shell/shell/Program.h"

int main(int argc, char** argv) {
    using Quelby::Kiosk::Shell::App;
    using Quelby::Kiosk::Shell::Logging::LogLevel;
    Quelby::Kiosk::Shell::Platform::Qt::QtUiOptions options;
    if (argc > 0 && argv[0] != nullptr) options.ProgramName = argv[0];
    options.Log = [](LogLevel level, const std::string& text) {
        auto& logger = App::Logger();
        switch (level) {
            case LogLevel::Debug: logger.LogDebug(text); break;
            case LogLevel::Info: logger.LogInfo(text); break;
            case LogLevel::Warning: logger.LogWarning(text); break;
            default: logger.LogError(text); break;
        }
    };
    Quelby::Kiosk::Shell::Platform::Qt::QtUiFramework framework(options);
    return Quelby::Kiosk::Shell::Program::Main(framework);
}
