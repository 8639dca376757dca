/*
 * Registers the package scheme with the web engine and answers its requests from files compiled
 * into the program. A request passes a host and path check, is mapped to a resource, and is
 * answered with the whole file or with UrlNotFound.
 */
#include "Quelby.Kiosk.Shell/platform/qt/QtPackageScheme.h"

#include <QBuffer>
#include <QFile>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>

namespace Quelby::Kiosk::Shell::Platform::Qt {

namespace {

// Judges by the file's ending alone, ignoring case, so "LOGO.PNG" is image/png; an ending not
// listed is served as plain bytes.
QByteArray MimeTypeOf(const QString& path) {
    if (path.endsWith(QLatin1String(".html"), ::Qt::CaseInsensitive)) return "text/html";
    if (path.endsWith(QLatin1String(".css"), ::Qt::CaseInsensitive)) return "text/css";
    if (path.endsWith(QLatin1String(".js"), ::Qt::CaseInsensitive)) return "text/javascript";
    if (path.endsWith(QLatin1String(".svg"), ::Qt::CaseInsensitive)) return "image/svg+xml";
    if (path.endsWith(QLatin1String(".png"), ::Qt::CaseInsensitive)) return "image/png";
    return "application/octet-stream";
}

}  // namespace

void RegisterPackageScheme() {
    QWebEngineUrlScheme scheme(PackageScheme);
    // Host syntax means addresses carry a host and no port, which lets the handler compare the
    // host name.
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
    // Secure, so that a packaged page is a secure context like the https pages around it.
    scheme.setFlags(QWebEngineUrlScheme::SecureScheme);
    QWebEngineUrlScheme::registerScheme(scheme);
}

void QtPackageSchemeHandler::requestStarted(QWebEngineUrlRequestJob* job) {
    const QUrl url = job->requestUrl();
    const QString path = url.path();
    if (url.host().compare(QLatin1String(PackageHost), ::Qt::CaseInsensitive) != 0 || path.contains(QLatin1String(".."))) {
        job->fail(QWebEngineUrlRequestJob::UrlNotFound);
        return;
    }
    QFile file(QStringLiteral(":/assets") + path);
    if (!file.open(QIODevice::ReadOnly)) {
        job->fail(QWebEngineUrlRequestJob::UrlNotFound);
        return;
    }
    // The job reads the reply later; the buffer lives as long as the job.
    auto* body = new QBuffer(job);
    body->setData(file.readAll());
    // The buffer must be open for reading before the job gets it.
    body->open(QIODevice::ReadOnly);
    job->reply(MimeTypeOf(path), body);
}

}  // namespace Quelby::Kiosk::Shell::Platform::Qt
