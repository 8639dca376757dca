#pragma once

// The web engine page of the kiosk: an embedded control on a customer-facing screen, not a browser.
// Everything a browser adds around a page is refused here and logged: JavaScript dialogs (an alert
// returns, a confirm answers no, a prompt gives no value), the leave-page prompt (the navigation
// always goes ahead), file choosers, new windows, permission requests, protocol handlers and file
// system access. Certificate errors are accepted only for the local service (see ServiceTrust.h).
// Repeats are counted, not logged one by one (RefusalLog), also for the refusals the view and the
// profile report through the page. Made and used on the Qt thread.

#include <QTimer>
#include <QWebEnginePage>

#include <optional>
#include <string>

#include "Quelby.Kiosk.Shell/platform/EngineLog.h"
#include "Quelby.Kiosk.Shell/platform/RefusalLog.h"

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
    // Logs the last counts.
    ~KioskPage() override;

    // A refusal of this page's document, logged or counted.
    void Refused(const RefusalKind& kind, const std::string& line);

protected:
    void javaScriptAlert(const QUrl& securityOrigin, const QString& msg) override;
    bool javaScriptConfirm(const QUrl& securityOrigin, const QString& msg) override;
    bool javaScriptPrompt(const QUrl& securityOrigin, const QString& msg, const QString& defaultValue,
                          QString* result) override;
    QStringList chooseFiles(FileSelectionMode mode, const QStringList& oldFiles,
                            const QStringList& acceptedMimeTypes) override;
    QWebEnginePage* createWindow(WebWindowType type) override;
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message, int lineNumber,
                                  const QString& sourceId) override;

private:
    void CountLater();
    // The last counts of the document that went; the next one starts afresh.
    void EndDocument();

    RefusalLog _refusals;
    // What the shell's own script says when a new main-frame document is created: known to no page.
    QString _documentToken;
    // Runs only while a count is pending: an idle page costs nothing.
    QTimer _counts;
};

// A refusal seen outside the page (the view's context menu, the profile's downloads): counted by the
// page when it is a KioskPage, else logged as it is.
void ReportRefusal(QWebEnginePage* page, const RefusalKind& kind, const std::string& line,
                   const EngineLog& log);

}  // namespace Quelby::Kiosk::Shell::Platform::Qt
