// The kiosk program: the shell on the Qt web engine. The command line is not read; Qt gets only
// the program's name.

#include "Quelby.Kiosk.Shell/platform/qt/QtUiFramework.h"
#include "Quelby.Kiosk.Shell/shell/Program.h"

int main(int argc, char** argv) {
    Quelby::Kiosk::Shell::Platform::Qt::QtUiOptions options;
    if (argc > 0 && argv[0] != nullptr) options.ProgramName = argv[0];
    Quelby::Kiosk::Shell::Platform::Qt::QtUiFramework framework(options);
    return Quelby::Kiosk::Shell::Program::Main(framework);
}
