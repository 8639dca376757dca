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
    // Normalised and checked before the engine's store is written: both stores get the same cookie,
    // and one that the jar would refuse reaches neither, so the web view and the check never send
    // different cookies.
    const HttpCookie kept = CookieJar::Normalize(cookie);
    QNetworkCookie engineCookie(QByteArray::fromStdString(kept.Name), QByteArray::fromStdString(kept.Value));
    engineCookie.setDomain(QString::fromStdString(kept.Domain));
    engineCookie.setPath(QString::fromStdString(kept.Path));
    engineCookie.setSecure(kept.Secure);
    engineCookie.setHttpOnly(kept.HttpOnly);
    if (kept.ExpiresUnixSeconds) {
        engineCookie.setExpirationDate(QDateTime::fromSecsSinceEpoch(*kept.ExpiresUnixSeconds));
    }
    // The origin the engine checks the cookie against: the cookie's own host (a leading "." would
    // make it no address at all, and the engine drop the cookie).
    QUrl origin;
    origin.setScheme(kept.Secure ? QStringLiteral("https") : QStringLiteral("http"));
    origin.setHost(QString::fromStdString(kept.Domain));
    origin.setPath(QStringLiteral("/"));
    auto setInEngine = [&store = _store, engineCookie, origin] { store.setCookie(engineCookie, origin); };
    if (_dispatcher.HasThreadAccess()) {
        setInEngine();
    } else {
        boost::asio::post(_dispatcher.Executor(), setInEngine);
    }
    return _jar ? _jar->SetCookie(kept, thirdParty) : false;
}

}  // namespace Quelby::Kiosk::Shell::Platform::Qt
