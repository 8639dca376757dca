#pragma once

// The embedded web view that shows the ordering web application. Every operation and every event
// runs on the UI thread (the view's dispatcher); awaitables complete there too.

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>
#include <vector>

#include "Quelby.Kiosk.Shell/platform/Event.h"
#include "Quelby.Kiosk.Shell/platform/ICoreDispatcher.h"
#include "Quelby.Kiosk.Shell/platform/WriteableBitmap.h"

namespace Quelby::Kiosk::Shell::Platform {

class IWebView;

// The address that the view reports with an event, as the view gives it (not normalised), except
// that a packaged page, loaded as `ms-appx-web:///<file>`, is reported under the package's host as
// `ms-appx-web://quelby.kiosk.shell/<file>` (the start-page tracking counts those as start pages).
struct WebViewEventArgs {
    std::string Uri;
};

using WebViewEvent = Event<IWebView& /*sender*/, const WebViewEventArgs&>;

class IWebView {
public:
    virtual ~IWebView() = default;

    // The address shown now, in the form the events report it (packaged pages under the package's
    // host); empty when the view shows nothing yet.
    virtual std::optional<std::string> Source() const = 0;
    // Loads the address (also when it is the one shown now: that reloads it).
    virtual void SetSource(const std::string& uri) = 0;
    virtual void Navigate(const std::string& uri) = 0;

    // Asks the page to call its global function `functionName` with the text arguments. Completes
    // with the call's result as text, or fails when the view cannot run the call (no document, no
    // such function, the script threw).
    virtual boost::asio::awaitable<std::string> InvokeScriptAsync(std::string functionName,
                                                                   std::vector<std::string> arguments) = 0;

    // Clears the view's temporary web data (HTTP cache and other temporary site data; cookies stay).
    virtual boost::asio::awaitable<void> ClearTemporaryWebDataAsync() = 0;

    // Renders what the view shows at its own pixel size. Fails when the view cannot be rendered.
    virtual boost::asio::awaitable<WriteableBitmap> RenderAsync() = 0;

    virtual ICoreDispatcher& Dispatcher() = 0;

    // The view has started to load an address (the shell's navigation or the page's); the address
    // asked for, before any redirect. Nothing may be shown of it yet, or ever.
    WebViewEvent NavigationStarting;
    // A navigation has ended (successfully or not); the address it ended at.
    WebViewEvent NavigationCompleted;
    // A new document has started to load its content; its address.
    WebViewEvent ContentLoading;
    // The document's DOM content has loaded; its address.
    WebViewEvent DOMContentLoaded;
};

}  // namespace Quelby::Kiosk::Shell::Platform
