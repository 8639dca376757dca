#pragma once

// IWebView on a QWebEngineView. Every operation runs on the Qt thread.
//
// Which engine signal raises which event (all of it in QtWebView::OnEngineReport):
//   the main frame starts a load                      -> NavigationStarting, with the address asked for
//   the document script: a main-frame document exists -> ContentLoading, with its address (after redirects)
//   the document script: its DOM content has loaded   -> DOMContentLoaded
//   a load ends with a document that the view shows   -> NavigationCompleted; ContentLoading before it
//     (the page or the engine's error page)              when that document has not reported itself yet
// The document script runs in the shell's own script world, at the document's creation, before any
// of the page's scripts, and reports over a web channel that the page cannot reach; so the page can
// neither forge these events nor hold them back. A navigation that shows nothing new (a download,
// an aborted or refused load) raises only NavigationStarting: the view stays on its page.
//
// The view is an embedded control, not a browser: no context menu, no zoom (by wheel, gesture or
// key here; by touch pinch the engine's own is off, see PrepareProcess), no history keys or mouse
// buttons, no reload or close keys (see KioskPage for dialogs, windows and permissions).
// When the render process dies, or stops answering (RenderProcessWatchdog) and is ended, the view
// loads again the address it showed, or the one the shell asked for since, later each time the
// process keeps dying (RenderProcessBackoff); every script call pending then fails at once, and no
// script call waits longer than the script call time limit.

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
#include "Quelby.Kiosk.Shell/platform/RenderProcessWatchdog.h"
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
    // What the engine tells of the page; each raises the events the table above says.
    enum class EngineReport { LoadStarted, DocumentCreated, DomContentLoaded, LoadShown };
    void OnEngineReport(EngineReport report, const QUrl& url);
    void OnLoadingChanged(const QWebEngineLoadingInfo& info);
    void OnRenderProcessTerminated(QWebEnginePage::RenderProcessTerminationStatus status, int exitCode);
    void LoadAgainAfterRenderProcessEnded();
    void WatchRenderProcess();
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
    // The document ContentLoading was last raised for, and whether the load's end raised it, ahead
    // of the document's own report.
    QUrl _documentUrl;
    bool _contentLoadingRaisedAtLoadEnd = false;
    // The address the shell last asked for, and whether a document has been shown since.
    QUrl _requested;
    bool _requestShown = true;
    RenderProcessBackoff _backoff;
    QTimer _recovery;
    QUrl _recoveryTarget;
    // Shared with the engine's answers, which may come after the view has gone.
    std::shared_ptr<RenderProcessWatchdog> _watchdog;
    QTimer _watchdogTicks;
};

}  // namespace Quelby::Kiosk::Shell::Platform::Qt
