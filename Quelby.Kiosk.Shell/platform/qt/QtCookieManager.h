#pragma once

// The shared cookie store on Qt: one call sets the cookie in the web engine's store and in the
// cookie jar of the start-page check, so the web view and the check both send it. Any thread: off
// the Qt thread the engine's part is posted to it, ahead of any navigation posted after the call.

#include <memory>

#include "Quelby.Kiosk.Shell/platform/ICookieManager.h"
#include "Quelby.Kiosk.Shell/platform/qt/QtDispatcher.h"

class QWebEngineCookieStore;

namespace Quelby::Kiosk::Shell::Platform::Qt {

class QtCookieManager final : public ICookieManager {
public:
    // jar: the start-page check's cookies; may be null (then only the engine gets the cookie).
    QtCookieManager(QWebEngineCookieStore& store, QtDispatcher& dispatcher, std::shared_ptr<ICookieManager> jar);

    // Whether the jar replaced a cookie (the engine's store does not say); false without a jar.
    // Both stores get the cookie as CookieJar::Normalize gives it; throws as that does, before
    // either store is written.
    bool SetCookie(const HttpCookie& cookie, bool thirdParty) override;

private:
    QWebEngineCookieStore& _store;
    QtDispatcher& _dispatcher;
    std::shared_ptr<ICookieManager> _jar;
};

}  // namespace Quelby::Kiosk::Shell::Platform::Qt
