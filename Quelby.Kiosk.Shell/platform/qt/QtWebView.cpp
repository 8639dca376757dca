#include "Quelby.Kiosk.Shell/platform/qt/QtWebView.h"

#include <QApplication>
#include <QFile>
#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QWheelEvent>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPixmap>
#include <QWebChannel>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>
#include <stdexcept>

#include <signal.h>

#include "Quelby.Kiosk.Shell/platform/qt/QtAwait.h"
#include "Quelby.Kiosk.Shell/platform/qt/QtKioskPage.h"
#include "Quelby.Kiosk.Shell/platform/qt/QtPackageScheme.h"

namespace Quelby::Kiosk::Shell::Platform::Qt {

namespace {

// The constructor registers the notifier under this name and the injected script looks it up in
// channel.objects, so both must use the same constant.
constexpr const char* NotifierName = "kioskDocument";

// An answer of the render process, which may come after the view has gone.
void SignOfLife(const std::weak_ptr<RenderProcessWatchdog>& watchdog) {
    if (auto alive = watchdog.lock()) alive->Answered(RenderProcessWatchdog::Clock::now());
}

// Runs when the main frame's document is created, in the shell's own script world: reports the
// document's address, then its DOM content loaded, over one channel so the two keep their order.
// The DOM content is seen by a capture listener on the window, added before any of the page's
// scripts runs, so it is the first to see the event: no listener of the page can stop it, and the
// page's world cannot reach or remove it. The channel answers later; the report waits for it.
QString DocumentScript() {
    QFile channelScript(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
    if (!channelScript.open(QIODevice::ReadOnly)) {
        throw std::runtime_error("The web channel script is missing from the Qt resources.");
    }
    return QString::fromUtf8(channelScript.readAll()) +
           QStringLiteral("\n(function () {"
                          " var href = location.href;"
                          " var notifier = null, loaded = document.readyState !== 'loading', reported = false;"
                          " function reportLoaded() {"
                          "  if (!notifier || !loaded || reported) return;"
                          "  reported = true;"
                          "  notifier.ContentLoaded(href);"
                          " }"
                          " if (!loaded) {"
                          "  window.addEventListener('DOMContentLoaded', function (event) {"
                          "   if (!event.isTrusted || event.target !== document) return;"
                          "   loaded = true;"
                          "   reportLoaded();"
                          "  }, true);"
                          " }"
                          " new QWebChannel(qt.webChannelTransport, function (channel) {"
                          "  notifier = channel.objects.%1;"
                          "  notifier.ContentLoading(href);"
                          "  reportLoaded();"
                          " });"
                          "})();")
               .arg(QLatin1String(NotifierName));
}

// Calls the page's global function with the arguments and reports a missing function or a thrown
// error as {ok: false}; the caller's result as text otherwise.
QString CallScript(const std::string& functionName, const std::vector<std::string>& arguments) {
    // QJsonDocument holds only an array or an object, so the name travels in a one-element array
    // and the script takes it out with [0]. JSON quoting keeps quotes and backslashes in the name
    // or arguments from ending the literal early.
    QJsonArray name{QString::fromStdString(functionName)};
    QJsonArray values;
    for (const auto& argument : arguments) values.append(QString::fromStdString(argument));
    const auto json = [](const QJsonArray& array) {
        return QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact));
    };
    // For "show" with the argument "a" the call ends in (["show"][0], ["a"]). Both placeholders
    // are filled by one arg call; two chained calls would also replace a "%2" occurring inside the
    // name.
    return QStringLiteral(
               "(function (name, args) {"
               " var f = window[name];"
               " if (typeof f !== 'function') return { ok: false, error: 'No function ' + name + ' in the page' };"
               " try { var r = f.apply(window, args);"
               "   return { ok: true, value: (r === undefined || r === null) ? '' : String(r) }; }"
               " catch (e) { return { ok: false, error: String(e) }; }"
               "})(%1[0], %2)")
        .arg(json(name), json(values));
}

const char* TerminationName(QWebEnginePage::RenderProcessTerminationStatus status) {
    switch (status) {
        case QWebEnginePage::NormalTerminationStatus: return "normal";
        case QWebEnginePage::AbnormalTerminationStatus: return "abnormal";
        case QWebEnginePage::CrashedTerminationStatus: return "crashed";
        case QWebEnginePage::KilledTerminationStatus: return "killed";
    }
    return "unknown";
}

bool IsBrowserKey(const QKeyEvent& event) {
    const QKeyCombination pressed = event.keyCombination();
    const auto key = pressed.key();
    const auto modifiers = pressed.keyboardModifiers() & ~::Qt::KeypadModifier;
    switch (key) {
        // Media and browser keys of their own.
        case ::Qt::Key_Back: case ::Qt::Key_Forward: case ::Qt::Key_Refresh: case ::Qt::Key_Reload:
        case ::Qt::Key_Stop: case ::Qt::Key_ZoomIn: case ::Qt::Key_ZoomOut: case ::Qt::Key_Close:
        case ::Qt::Key_HomePage: case ::Qt::Key_OpenUrl: case ::Qt::Key_Search:
        case ::Qt::Key_F5: case ::Qt::Key_F12:
            return true;
        default:
            break;
    }
    if (modifiers == ::Qt::AltModifier) {
        return key == ::Qt::Key_Left || key == ::Qt::Key_Right || key == ::Qt::Key_Home || key == ::Qt::Key_F4;
    }
    if (modifiers & ::Qt::ControlModifier) {
        switch (key) {
            case ::Qt::Key_R: case ::Qt::Key_W: case ::Qt::Key_Q: case ::Qt::Key_U: case ::Qt::Key_F4:
            case ::Qt::Key_Plus: case ::Qt::Key_Equal: case ::Qt::Key_Minus: case ::Qt::Key_0:
            case ::Qt::Key_BracketLeft: case ::Qt::Key_BracketRight:
                return true;
            case ::Qt::Key_I: case ::Qt::Key_J: case ::Qt::Key_C:
                return (modifiers & ::Qt::ShiftModifier) != 0;  // developer tools, not copy
            default:
                return false;
        }
    }
    return false;
}

}  // namespace

// Script calls that wait for the engine's answer: each ends once, by the answer, its time limit,
// the render process's death or the view's end, whichever comes first.
class ScriptCalls {
public:
    std::uint64_t Add(Completion<std::string> complete) {
        const auto id = _next++;
        _pending.emplace(id, std::move(complete));
        return id;
    }
    void Complete(std::uint64_t id, std::exception_ptr error, std::string result) {
        const auto call = _pending.find(id);
        if (call == _pending.end()) return;
        auto complete = std::move(call->second);
        _pending.erase(call);
        complete(error, std::move(result));
    }
    void FailAll(const std::string& why) {
        auto pending = std::exchange(_pending, {});
        for (auto& [id, complete] : pending) complete(std::make_exception_ptr(std::runtime_error(why)), {});
    }

private:
    std::uint64_t _next = 0;
    std::map<std::uint64_t, Completion<std::string>> _pending;
};

// Drops the input by which a browser, not the page, would act: zoom by wheel, gesture or key,
// history by mouse buttons or keys, reload, developer tools and close keys. Touch passes: the page's
// own handlers need every touch point, and the engine's pinch zoom is off (PrepareProcess). Watches
// every event of the application (the view's input widget is replaced when the engine needs a new
// one) but acts only on those of the view and its window.
class InputGuard final : public QObject {
public:
    explicit InputGuard(QWebEngineView& view) : _view(&view) { qApp->installEventFilter(this); }
    ~InputGuard() override {
        if (qApp != nullptr) qApp->removeEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
            case QEvent::Wheel:
                return OfView(watched) &&
                       (static_cast<QWheelEvent*>(event)->modifiers() & ::Qt::ControlModifier) != 0;
            case QEvent::NativeGesture: {
                const auto gesture = static_cast<QNativeGestureEvent*>(event)->gestureType();
                return OfView(watched) &&
                       (gesture == ::Qt::ZoomNativeGesture || gesture == ::Qt::SmartZoomNativeGesture);
            }
            case QEvent::MouseButtonPress:
            case QEvent::MouseButtonRelease:
            case QEvent::MouseButtonDblClick: {
                const auto button = static_cast<QMouseEvent*>(event)->button();
                return OfView(watched) && (button == ::Qt::BackButton || button == ::Qt::ForwardButton);
            }
            case QEvent::KeyPress:
            case QEvent::KeyRelease:
            case QEvent::ShortcutOverride:
                return OfView(watched) && IsBrowserKey(*static_cast<QKeyEvent*>(event));
            case QEvent::Close:
                // A close from outside (a window manager's close key) never ends the kiosk.
                if (_view && watched == _view->window() && event->spontaneous()) {
                    event->ignore();
                    return true;
                }
                return false;
            default:
                return false;
        }
    }

private:
    bool OfView(QObject* watched) const {
        auto* widget = qobject_cast<QWidget*>(watched);
        return _view && widget != nullptr && (widget == _view || _view->isAncestorOf(widget));
    }

    QPointer<QWebEngineView> _view;
};

QUrl ToEngineUrl(const std::string& uri) {
    QUrl url(QString::fromStdString(uri));
    // An address with another scheme, or one that already names a host, passes unchanged.
    if (url.scheme().compare(QLatin1String(PackageScheme), ::Qt::CaseInsensitive) == 0 && url.host().isEmpty()) {
        url.setHost(QLatin1String(PackageHost));
    }
    return url;
}

// Gives the percent-encoded form, so a space in a path reads as %20. A packaged page comes back
// with its host filled in, which matters when comparing it with the text given to SetSource.
std::string FromEngineUrl(const QUrl& url) {
    return url.toString(QUrl::FullyEncoded).toStdString();
}

QtWebView::QtWebView(QWebEngineView& view, QtDispatcher& dispatcher,
                     std::function<void(std::exception_ptr)> onHandlerError, EngineLog log)
    : _view(&view),
      _dispatcher(dispatcher),
      _onHandlerError(std::move(onHandlerError)),
      _log(std::move(log)),
      _scriptCalls(std::make_shared<ScriptCalls>()),
      _inputGuard(std::make_unique<InputGuard>(view)),
      _watchdog(std::make_shared<RenderProcessWatchdog>()) {
    QWebEnginePage* page = view.page();
    _connections.push_back(QObject::connect(page, &QWebEnginePage::loadingChanged, &view,
                                            [this](const QWebEngineLoadingInfo& info) { OnLoadingChanged(info); }));
    _connections.push_back(QObject::connect(
        page, &QWebEnginePage::renderProcessTerminated, &view,
        [this](QWebEnginePage::RenderProcessTerminationStatus status, int exitCode) {
            OnRenderProcessTerminated(status, exitCode);
        }));

    // Handled and shown nowhere: neither the engine's menu nor any other.
    view.setContextMenuPolicy(::Qt::CustomContextMenu);
    _connections.push_back(QObject::connect(&view, &QWidget::customContextMenuRequested, &view,
                                            [this](const QPoint&) {
                                                ReportRefusal(_view->page(), RefusalKind::ContextMenu, "Context menu refused.", _log);
                                            }));

    _recovery.setSingleShot(true);
    QObject::connect(&_recovery, &QTimer::timeout, &view, [this] { LoadAgainAfterRenderProcessEnded(); });
    QObject::connect(&_watchdogTicks, &QTimer::timeout, &view, [this] { WatchRenderProcess(); });
    _watchdogTicks.start(1000);

    // The engine's error page lives at an address of its own; the view shows it for the failed one.
    auto documentUrl = [this](const QString& href) {
        QUrl url(href);
        if (url.scheme() == QLatin1String("chrome-error") && _view) url = _view->url();
        return url;
    };
    auto* notifier = new DocumentNotifier(
        [this, documentUrl](const QString& href) { OnEngineReport(EngineReport::DocumentCreated, documentUrl(href)); },
        [this, documentUrl](const QString& href) { OnEngineReport(EngineReport::DomContentLoaded, documentUrl(href)); },
        &view);
    _channel = new QWebChannel(&view);
    _channel->registerObject(QLatin1String(NotifierName), notifier);
    page->setWebChannel(_channel, QWebEngineScript::ApplicationWorld);

    QWebEngineScript document;
    document.setName(QStringLiteral("kiosk-document"));
    document.setInjectionPoint(QWebEngineScript::DocumentCreation);
    document.setWorldId(QWebEngineScript::ApplicationWorld);
    document.setRunsOnSubFrames(false);
    document.setSourceCode(DocumentScript());
    page->scripts().insert(document);
}

QtWebView::~QtWebView() {
    for (const auto& connection : _connections) QObject::disconnect(connection);
    _recovery.stop();
    _watchdogTicks.stop();
    _scriptCalls->FailAll("The web view is gone.");
}

void QtWebView::OnEngineReport(EngineReport report, const QUrl& url) {
    if (report != EngineReport::LoadStarted) _watchdog->Answered(RenderProcessWatchdog::Clock::now());
    switch (report) {
        case EngineReport::LoadStarted:
            RaiseEvent(NavigationStarting, url);
            return;
        case EngineReport::DocumentCreated:
            _requestShown = true;
            if (std::exchange(_contentLoadingRaisedAtLoadEnd, false) && url == _documentUrl) return;
            _documentUrl = url;
            RaiseEvent(ContentLoading, url);
            return;
        case EngineReport::DomContentLoaded:
            RaiseEvent(DOMContentLoaded, url);
            return;
        case EngineReport::LoadShown:
            _requestShown = true;
            if (url != _documentUrl) {
                // Ended before its document's report came: the end raises ContentLoading first.
                _documentUrl = url;
                _contentLoadingRaisedAtLoadEnd = true;
                RaiseEvent(ContentLoading, url);
            }
            RaiseEvent(NavigationCompleted, url);
            return;
    }
}

void QtWebView::OnLoadingChanged(const QWebEngineLoadingInfo& info) {
    if (info.status() == QWebEngineLoadingInfo::LoadStartedStatus) {
        OnEngineReport(EngineReport::LoadStarted, info.url());
        return;
    }
    // The engine reports loading per busy period, not per navigation: a navigation started while
    // another one loads shares its start and its end, and that end names the older address. So the
    // documents' own reports carry ContentLoading, and an end whose address is no longer the one the
    // view is on is left out.
    const bool shown = info.status() == QWebEngineLoadingInfo::LoadSucceededStatus ||
                       (info.status() == QWebEngineLoadingInfo::LoadFailedStatus && info.isErrorPage());
    if (!shown || !_view || info.url() != _view->url()) return;
    OnEngineReport(EngineReport::LoadShown, info.url());
}

void QtWebView::OnRenderProcessTerminated(QWebEnginePage::RenderProcessTerminationStatus status, int exitCode) {
    if (status == QWebEnginePage::NormalTerminationStatus) return;
    _scriptCalls->FailAll("The web engine's render process ended.");
    const auto delay = _backoff.OnTerminated(RenderProcessBackoff::Clock::now());
    Report(_log, Logging::LogLevel::Error, std::string("The web engine's render process ended: ") + TerminationName(status) +
                                      ", exit code " + std::to_string(exitCode) + ".");
    // A page the shell asked for while the process was stuck has not been shown: that one, not the old.
    _recoveryTarget = (_requestShown && _view && !_view->url().isEmpty()) ? _view->url() : _requested;
    if (_recoveryTarget.isEmpty()) {
        Report(_log, Logging::LogLevel::Warning, "No page to load again after the render process ended.");
        return;
    }
    Report(_log, Logging::LogLevel::Info, "Loading " + FromEngineUrl(_recoveryTarget) + " again in " +
                                     std::to_string(delay.count()) + " ms (try " + std::to_string(_backoff.Try()) +
                                     ").");
    _recovery.start(delay);
}

void QtWebView::LoadAgainAfterRenderProcessEnded() {
    if (!_view || _recoveryTarget.isEmpty()) return;
    _backoff.OnReloading(RenderProcessBackoff::Clock::now());
    _view->setUrl(_recoveryTarget);
}

void QtWebView::WatchRenderProcess() {
    if (!_view) return;
    const auto now = RenderProcessWatchdog::Clock::now();
    const auto waited = _watchdog->Unanswered(now);
    const qint64 processId = _view->page()->renderProcessPid();
    switch (_watchdog->Tick(now, processId)) {
        case RenderProcessWatchdog::Step::Wait:
            return;
        case RenderProcessWatchdog::Step::Ask:
            _watchdog->Asked(now);
            // In the shell's own world: nothing of the page's can answer for the process.
            _view->page()->runJavaScript(QStringLiteral("0"), QWebEngineScript::ApplicationWorld,
                                         [watchdog = std::weak_ptr(_watchdog)](const QVariant&) { SignOfLife(watchdog); });
            return;
        case RenderProcessWatchdog::Step::End:
            break;
    }
    Report(_log, Logging::LogLevel::Error,
           "The web engine's render process does not answer (no answer for " +
               std::to_string(std::chrono::duration_cast<std::chrono::seconds>(waited).count()) + " s); ending it.");
    // The engine has no call to end a stuck process; its death then takes the path of any other.
    if (::kill(static_cast<pid_t>(processId), SIGKILL) != 0) {
        Report(_log, Logging::LogLevel::Error,
               std::string("The web engine's render process could not be ended: ") + std::strerror(errno) + ".");
    }
}

void QtWebView::RaiseEvent(WebViewEvent& event, const QUrl& url) {
    const WebViewEventArgs args{FromEngineUrl(url)};
    event.Raise(_onHandlerError, *this, args);
}

std::optional<std::string> QtWebView::Source() const {
    if (!_view || _view->url().isEmpty()) return std::nullopt;
    return FromEngineUrl(_view->url());
}

void QtWebView::SetSource(const std::string& uri) {
    // The shell's own navigation replaces a pending reload after a dead render process.
    _recovery.stop();
    _requested = ToEngineUrl(uri);
    _requestShown = false;
    if (_view) _view->setUrl(_requested);
}

void QtWebView::Navigate(const std::string& uri) {
    _recovery.stop();
    _requested = ToEngineUrl(uri);
    _requestShown = false;
    if (_view) _view->load(_requested);
}

boost::asio::awaitable<std::string> QtWebView::InvokeScriptAsync(std::string functionName,
                                                                 std::vector<std::string> arguments) {
    // Named, not temporaries of the co_await expression: GCC 12 destroys those twice.
    auto start = [view = QPointer<QWebEngineView>(_view), calls = _scriptCalls, timeout = _scriptCallTimeout,
                  watchdog = std::weak_ptr(_watchdog),
                  script = CallScript(functionName, arguments)](Completion<std::string> complete) {
        if (!view) {
            complete(std::make_exception_ptr(std::runtime_error("The web view is gone.")), {});
            return;
        }
        const auto id = calls->Add(std::move(complete));
        // A page that never answers (a dead or hung render process) must not hold the caller.
        QTimer::singleShot(timeout, view, [calls, id, timeout] {
            calls->Complete(id,
                            std::make_exception_ptr(std::runtime_error(
                                "The script call got no answer within " + std::to_string(timeout.count()) + " ms.")),
                            {});
        });
        view->page()->runJavaScript(script, QWebEngineScript::MainWorld, [calls, id, watchdog](const QVariant& result) {
            SignOfLife(watchdog);
            const QVariantMap outcome = result.toMap();
            if (outcome.value(QStringLiteral("ok")).toBool()) {
                calls->Complete(id, nullptr, outcome.value(QStringLiteral("value")).toString().toStdString());
                return;
            }
            const QString error = outcome.contains(QStringLiteral("error"))
                                      ? outcome.value(QStringLiteral("error")).toString()
                                      : QStringLiteral("The web view could not run the script.");
            calls->Complete(id, std::make_exception_ptr(std::runtime_error(error.toStdString())), {});
        });
    };
    auto call = AwaitCallback<std::string>(std::move(start));
    std::string result = co_await std::move(call);
    co_return result;
}

boost::asio::awaitable<void> QtWebView::ClearTemporaryWebDataAsync() {
    if (_view) {
        // The engine clears in the background and reports no end; cookies and storage stay.
        QWebEngineProfile* profile = _view->page()->profile();
        profile->clearHttpCache();
        profile->clearAllVisitedLinks();
    }
    co_return;
}

boost::asio::awaitable<WriteableBitmap> QtWebView::RenderAsync() {
    if (!_view) throw std::runtime_error("The web view is gone.");
    // Fixes the layout at four bytes per pixel whatever format the grab has. Sizes are in device
    // pixels: a 400 by 300 view at scale 2 gives 800 by 600.
    const QImage image = _view->grab().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (image.isNull()) throw std::runtime_error("The web view could not be rendered.");
    WriteableBitmap bitmap;
    bitmap.PixelWidth = image.width();
    bitmap.PixelHeight = image.height();
    // Widened before multiplying so that large images do not overflow int. At 800 by 600 a row is
    // 3200 bytes and the buffer 1,920,000.
    const std::size_t rowBytes = 4 * static_cast<std::size_t>(image.width());
    bitmap.PixelBuffer.resize(rowBytes * static_cast<std::size_t>(image.height()));
    // ARGB32 is one 32-bit word per pixel: blue, green, red, alpha in memory on little-endian hosts.
    static_assert(Q_BYTE_ORDER == Q_LITTLE_ENDIAN);
    // The buffer has no gaps between rows, while constScanLine finds each source row by the
    // image's own stride.
    for (int y = 0; y < image.height(); ++y) {
        std::memcpy(bitmap.PixelBuffer.data() + rowBytes * static_cast<std::size_t>(y), image.constScanLine(y),
                    rowBytes);
    }
    co_return bitmap;
}

}  // namespace Quelby::Kiosk::Shell::Platform::Qt
