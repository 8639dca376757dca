#pragma once

// The packaged pages keep their addresses: the ms-appx-web scheme, served from the Qt resources
// under :/assets, with the package's host name. Register the scheme before the application object
// exists; install the handler on every profile that shows the shell's pages.

#include <QWebEngineUrlSchemeHandler>

namespace Quelby::Kiosk::Shell::Platform::Qt {

inline constexpr const char* PackageScheme = "ms-appx-web";
inline constexpr const char* PackageHost = "quelby.kiosk.shell";

// Before QApplication; once per process.
void RegisterPackageScheme();

class QtPackageSchemeHandler final : public QWebEngineUrlSchemeHandler {
public:
    using QWebEngineUrlSchemeHandler::QWebEngineUrlSchemeHandler;
    void requestStarted(QWebEngineUrlRequestJob* job) override;
};

}  // namespace Quelby::Kiosk::Shell::Platform::Qt
