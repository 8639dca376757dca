#pragma once

// The web engine page of the kiosk: an embedded control on a customer-facing screen, not a browser.
// Everything a browser adds around a page is refused here and logged: JavaScript dialogs (an alert
// returns, a confirm answers no, a prompt gives no value), the leave-page prompt (the navigation
// always goes ahead), file choosers, new windows, permission requests, protocol handlers and file
// system access. Certificate errors are accepted only for the local service (see ServiceTrust.h).
// Made and used on the Qt thread.

#include <QWebEnginePage>

#include <optional>
#include <string>

#include "Quelby.Kiosk.Shell/platform/EngineLog.h"

class QWebEngineCertificateError;

namespace Quelby::Kiosk::Shell::Platform::Qt {

// The web engine's answer to a certificate it does not trust: accepted only for the local service
// with the CA of KIOSK_SERVICE_CA_FILE.
bool AcceptCertificateError(const QWebEngineCertificateError& error, const std::optional<std::string>& serviceCaPem);

class KioskPage final : public QWebEnginePage {
public:
    // `serviceCaPem` must outlive the page.
    KioskPage(QWebEngineProfile* profile, const std::optional<std::string>& serviceCaPem, EngineLog log,
              QObject* parent);

protected:
    void javaScriptAlert(const QUrl& securityOrigin, const QString& msg) override;
    bool javaScriptConfirm(const QUrl& securityOrigin, const QString& msg) override;
    bool javaScriptPrompt(const QUrl& securityOrigin, const QString& msg, const QString& defaultValue,
                          QString* result) override;
    QStringList chooseFiles(FileSelectionMode mode, const QStringList& oldFiles,
                            const QStringList& acceptedMimeTypes) override;
    QWebEnginePage* createWindow(WebWindowType type) override;

private:
    void Log(Logging::LogLevel level, const QString& text) const;

    EngineLog _log;
};

}  // namespace Quelby::Kiosk::Shell::Platform::Qt
