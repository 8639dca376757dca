#pragma once

// IWebView on a QWebEngineView. Every operation runs on the Qt thread.
//
// Events carry the address whose content the view shows: ContentLoading when a new document of the
// main frame is created (after redirects; reported by a script of the shell's own script world over
// a web channel that the page's own scripts cannot reach), DOMContentLoaded from the same script,
// NavigationCompleted when the load has ended with a document shown (the page or the engine's error
// page) that the view still shows. A navigation that shows nothing new (a download, an aborted or
// refused load) raises no event: the view stays on its page. A load that ends before the script has
// reported its document raises ContentLoading first.
//
// The view is an embedded control, not a browser: no context menu, no zoom (by wheel, gesture or
// key here; by touch pinch the engine's own is off, see PrepareProcess), no history keys or mouse
// buttons, no reload or close keys (see KioskPage for dialogs, windows and permissions).
// When the render process dies, the view loads its address again, later each time it keeps dying
// (RenderProcessBackoff), and every script call pending then fails at once; no script call waits
// longer than the script call time limit.

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <chrono>
#include <functional>
#include <memory>

#include "Quelby.Kiosk.Shell/platform/EngineLog.h"
#include "Quelby.Kiosk.Shell/platform/IWebView.h"
#include "Quelby.Kiosk.Shell/platform/RenderProcessBackoff.h"
#include "Quelby.Kiosk.Shell/platform/qt/QtDispatcher.h"

class QWebChannel;
class QWebEngineLoadingInfo;

namespace Quelby::Kiosk::Shell::Platform::Qt {

// The address form the shell uses for the packaged pages: ms-appx-web:///closed.html is shown as
// ms-appx-web://quelby.kiosk.shell/closed.html.
QUrl ToEngineUrl(const std::string& uri);
std::string FromEngineUrl(const QUrl& url);

// What the document script calls, with the document's address.
class DocumentNotifier final : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<void(const QString& href)>;
    DocumentNotifier(Handler onContentLoading, Handler onContentLoaded, QObject* parent = nullptr)
        : QObject(parent), _onContentLoading(std::move(onContentLoading)), _onContentLoaded(std::move(onContentLoaded)) {}
    Q_INVOKABLE void ContentLoading(const QString& href) { _onContentLoading(href); }
    Q_INVOKABLE void ContentLoaded(const QString& href) { _onContentLoaded(href); }

private:
    Handler _onContentLoading;
    Handler _onContentLoaded;
};

class ScriptCalls;
class InputGuard;

class QtWebView final : public IWebView {
public:
    static constexpr std::chrono::milliseconds DefaultScriptCallTimeout{10'000};

    // The view belongs to its parent widget; this adapter only watches it.
    // A handler's error goes to onHandlerError (the application's unhandled-error path).
    QtWebView(QWebEngineView& view, QtDispatcher& dispatcher, std::function<void(std::exception_ptr)> onHandlerError,
              EngineLog log = {});
    ~QtWebView() override;

    std::optional<std::string> Source() const override;
    void SetSource(const std::string& uri) override;
    void Navigate(const std::string& uri) override;
    boost::asio::awaitable<std::string> InvokeScriptAsync(std::string functionName,
                                                           std::vector<std::string> arguments) override;
    boost::asio::awaitable<void> ClearTemporaryWebDataAsync() override;
    boost::asio::awaitable<WriteableBitmap> RenderAsync() override;
    ICoreDispatcher& Dispatcher() override { return _dispatcher; }

    QWebEngineView* View() const { return _view; }
    void SetScriptCallTimeout(std::chrono::milliseconds timeout) { _scriptCallTimeout = timeout; }

private:
    void OnLoadingChanged(const QWebEngineLoadingInfo& info);
    void OnRenderProcessTerminated(QWebEnginePage::RenderProcessTerminationStatus status, int exitCode);
    void LoadAgainAfterRenderProcessEnded();
    void OnDocumentCreated(const QUrl& url);
    void RaiseEvent(WebViewEvent& event, const QUrl& url);

    QPointer<QWebEngineView> _view;
    QtDispatcher& _dispatcher;
    std::function<void(std::exception_ptr)> _onHandlerError;
    EngineLog _log;
    QWebChannel* _channel = nullptr;
    std::vector<QMetaObject::Connection> _connections;
    std::shared_ptr<ScriptCalls> _scriptCalls;
    std::chrono::milliseconds _scriptCallTimeout = DefaultScriptCallTimeout;
    std::unique_ptr<InputGuard> _inputGuard;
    // The address of the last ContentLoading, and whether a load's end raised it before the
    // document's own report.
    QUrl _lastContentUrl;
    bool _contentLoadingAtLoadEnd = false;
    // The address the shell last asked for: what is loaded again when the view shows none.
    QUrl _requested;
    RenderProcessBackoff _backoff;
    QTimer _recovery;
    QUrl _recoveryTarget;
};

}  // namespace Quelby::Kiosk::Shell::Platform::Qt
