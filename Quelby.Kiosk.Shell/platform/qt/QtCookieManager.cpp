#include "Quelby.Kiosk.Shell/platform/qt/QtCookieManager.h"

#include <QDateTime>
#include <QNetworkCookie>
#include <QUrl>
#include <QWebEngineCookieStore>

#include <boost/asio/post.hpp>

#include "Quelby.Kiosk.Shell/platform/CookieJar.h"

namespace Quelby::Kiosk::Shell::Platform::Qt {

QtCookieManager::QtCookieManager(QWebEngineCookieStore& store, QtDispatcher& dispatcher,
                                 std::shared_ptr<ICookieManager> jar)
    : _store(store), _dispatcher(dispatcher), _jar(std::move(jar)) {}

bool QtCookieManager::SetCookie(const HttpCookie& cookie, bool thirdParty) {
    // Checked before the engine's store is written: a cookie that the jar would refuse reaches
    // neither, so the web view and the check never send different cookies.
    CookieJar::Validate(cookie);
    QNetworkCookie engineCookie(QByteArray::fromStdString(cookie.Name), QByteArray::fromStdString(cookie.Value));
    engineCookie.setDomain(QString::fromStdString(cookie.Domain));
    engineCookie.setPath(QString::fromStdString(cookie.Path));
    engineCookie.setSecure(cookie.Secure);
    engineCookie.setHttpOnly(cookie.HttpOnly);
    if (cookie.ExpiresUnixSeconds) {
        engineCookie.setExpirationDate(QDateTime::fromSecsSinceEpoch(*cookie.ExpiresUnixSeconds));
    }
    // The origin the engine checks the cookie against: the cookie's own host.
    QUrl origin;
    origin.setScheme(cookie.Secure ? QStringLiteral("https") : QStringLiteral("http"));
    origin.setHost(QString::fromStdString(cookie.Domain));
    origin.setPath(QStringLiteral("/"));
    auto setInEngine = [&store = _store, engineCookie, origin] { store.setCookie(engineCookie, origin); };
    if (_dispatcher.HasThreadAccess()) {
        setInEngine();
    } else {
        boost::asio::post(_dispatcher.Executor(), setInEngine);
    }
    return _jar ? _jar->SetCookie(cookie, thirdParty) : false;
}

}  // namespace Quelby::Kiosk::Shell::Platform::Qt
