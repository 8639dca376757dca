#include "Quelby.Kiosk.Shell/platform/qt/QtKioskPage.h"

#include <QCoreApplication>
#include <QMetaEnum>
#include <QWebEngineCertificateError>
#include <QWebEngineFileSystemAccessRequest>
#include <QWebEngineNewWindowRequest>
#include <QWebEngineRegisterProtocolHandlerRequest>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QUuid>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "Quelby.Kiosk.Shell/platform/ServiceTrust.h"

namespace Quelby::Kiosk::Shell::Platform::Qt {

namespace {

// A page's text in a log line: quoted and cut, so that a page cannot flood the log with one call.
QString Quoted(const QString& text) {
    constexpr int longest = 200;
    return QLatin1Char('"') + (text.size() > longest ? text.left(longest) + QStringLiteral("...") : text) +
           QLatin1Char('"');
}

QString Origin(const QUrl& url) {
    return url.toString(QUrl::FullyEncoded | QUrl::RemoveUserInfo);
}

QString FeatureName(QWebEnginePage::Feature feature) {
    const char* name = QMetaEnum::fromType<QWebEnginePage::Feature>().valueToKey(feature);
    return name != nullptr ? QString::fromLatin1(name) : QString::number(static_cast<int>(feature));
}

// The text the engine asks a leave-page prompt with; the engine translates it the same way.
QString LeavePageQuestion() {
    return QCoreApplication::translate(
        "QWebEnginePage", "Are you sure you want to leave this page? Changes that you made may not be saved.");
}

}  // namespace

bool AcceptCertificateError(const QWebEngineCertificateError& error, const std::optional<std::string>& serviceCaPem) {
    if (!serviceCaPem || !error.isOverridable()) return false;
    std::vector<std::vector<std::uint8_t>> chain;
    for (const QSslCertificate& certificate : error.certificateChain()) {
        const QByteArray der = certificate.toDer();
        chain.emplace_back(der.begin(), der.end());
    }
    return IsTrustedServiceCertificate(error.url().host().toStdString(), chain, *serviceCaPem);
}

KioskPage::KioskPage(QWebEngineProfile* profile, const std::optional<std::string>& serviceCaPem, EngineLog log,
                     QObject* parent)
    : QWebEnginePage(profile, parent),
      _refusals(std::move(log)),
      _documentToken(QUuid::createUuid().toString(QUuid::WithoutBraces)) {
    // A new document starts its refusals afresh. The view learns of a document only once its web
    // channel has answered, after the document's first scripts may have been refused something; a
    // console line said at the document's creation, in the shell's own world, comes before any of
    // them, on the same channel as the engine's questions about dialogs and windows.
    QWebEngineScript document;
    document.setName(QStringLiteral("kiosk-refusals-document"));
    document.setInjectionPoint(QWebEngineScript::DocumentCreation);
    document.setWorldId(QWebEngineScript::ApplicationWorld);
    document.setRunsOnSubFrames(false);
    document.setSourceCode(QStringLiteral("console.info('%1');").arg(_documentToken));
    scripts().insert(document);

    _counts.setSingleShot(true);
    connect(&_counts, &QTimer::timeout, this, [this] {
        _refusals.Flush(RefusalLog::Clock::now());
        CountLater();
    });
    connect(this, &QWebEnginePage::certificateError, this, [&serviceCaPem](QWebEngineCertificateError error) {
        if (AcceptCertificateError(error, serviceCaPem)) {
            error.acceptCertificate();
        } else {
            error.rejectCertificate();
        }
    });
    // Refused explicitly rather than left to the engine's defaults, which an update may change.
    connect(this, &QWebEnginePage::featurePermissionRequested, this,
            [this](const QUrl& securityOrigin, QWebEnginePage::Feature feature) {
                const QString name = FeatureName(feature);
                Refused({RefusalKind::Permission, name.toStdString()},
                        QStringLiteral("Refused the page's request for the permission %1 from %2.")
                            .arg(name, Origin(securityOrigin))
                            .toStdString());
                setFeaturePermission(securityOrigin, feature, QWebEnginePage::PermissionDeniedByUser);
            });
    // Handled, and not opened: the request fails and the page stays where it is.
    connect(this, &QWebEnginePage::newWindowRequested, this, [this](QWebEngineNewWindowRequest& request) {
        Refused(RefusalKind::NewWindow, QStringLiteral("Refused the page's new window for %1.")
                                            .arg(Origin(request.requestedUrl()))
                                            .toStdString());
    });
    connect(this, &QWebEnginePage::fileSystemAccessRequested, this,
            [this](QWebEngineFileSystemAccessRequest request) {
                Refused(RefusalKind::FileSystemAccess,
                        QStringLiteral("Refused the page's file system access from %1.")
                            .arg(Origin(request.origin()))
                            .toStdString());
                request.reject();
            });
    connect(this, &QWebEnginePage::registerProtocolHandlerRequested, this,
            [this](QWebEngineRegisterProtocolHandlerRequest request) {
                Refused(RefusalKind::ProtocolHandler,
                        QStringLiteral("Refused the page's handler for %1 links from %2.")
                            .arg(request.scheme(), Origin(request.origin()))
                            .toStdString());
                request.reject();
            });
}

KioskPage::~KioskPage() {
    EndDocument();
}

void KioskPage::EndDocument() {
    _counts.stop();
    _refusals.DocumentEnded();
}

void KioskPage::Refused(const RefusalKind& kind, const std::string& line) {
    _refusals.Refused(kind, line, RefusalLog::Clock::now());
    CountLater();
}

void KioskPage::javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message, int lineNumber,
                                         const QString& sourceId) {
    if (message == _documentToken) {
        EndDocument();
        return;
    }
    QWebEnginePage::javaScriptConsoleMessage(level, message, lineNumber, sourceId);
}

void KioskPage::CountLater() {
    if (_counts.isActive()) return;
    const auto next = _refusals.NextCountAt();
    if (!next) return;
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*next - RefusalLog::Clock::now());
    _counts.start(std::max(wait, std::chrono::milliseconds::zero()));
}

void KioskPage::javaScriptAlert(const QUrl& securityOrigin, const QString& msg) {
    Refused(RefusalKind::Alert, QStringLiteral("Page alert from %1 not shown: %2")
                                    .arg(Origin(securityOrigin), Quoted(msg))
                                    .toStdString());
}

bool KioskPage::javaScriptConfirm(const QUrl& securityOrigin, const QString& msg) {
    // The engine asks its leave-page prompt through here too. Leaving is always confirmed: neither
    // the shell's own navigations nor the page's may be held by a page that does not want to go.
    if (msg == LeavePageQuestion()) {
        Refused(RefusalKind::LeavePagePrompt,
                QStringLiteral("Leave-page prompt of %1 not shown; the navigation goes ahead.")
                    .arg(Origin(securityOrigin))
                    .toStdString());
        return true;
    }
    Refused(RefusalKind::Confirm, QStringLiteral("Page confirm from %1 not shown, answered no: %2")
                                      .arg(Origin(securityOrigin), Quoted(msg))
                                      .toStdString());
    return false;
}

bool KioskPage::javaScriptPrompt(const QUrl& securityOrigin, const QString& msg, const QString& /*defaultValue*/,
                                 QString* /*result*/) {
    Refused(RefusalKind::Prompt,
            QStringLiteral("Page prompt from %1 not shown, answered with no value: %2")
                .arg(Origin(securityOrigin), Quoted(msg))
                .toStdString());
    return false;
}

QStringList KioskPage::chooseFiles(FileSelectionMode /*mode*/, const QStringList& /*oldFiles*/,
                                   const QStringList& /*acceptedMimeTypes*/) {
    Refused(RefusalKind::FileChooser, QStringLiteral("Refused the page's file chooser on %1: no file given.")
                                          .arg(Origin(url()))
                                          .toStdString());
    return {};
}

QWebEnginePage* KioskPage::createWindow(WebWindowType /*type*/) {
    // Reached only when no handler took the request above; refused all the same.
    return nullptr;
}

void ReportRefusal(QWebEnginePage* page, const RefusalKind& kind, const std::string& line,
                   const EngineLog& log) {
    if (auto* kioskPage = dynamic_cast<KioskPage*>(page)) {
        kioskPage->Refused(kind, line);
    } else {
        Report(log, RefusalLog::LevelOf(kind), line);
    }
}

}  // namespace Quelby::Kiosk::Shell::Platform::Qt
