/*
 * Adapts a QWebEngineView to the shell's web view interface. Load signals and a script injected
 * into each main-frame document both end in RaiseEvent, which hands handlers the address as text.
 * Calls go the other way: addresses are rewritten for the engine, and script calls are packed into
 * one self-contained expression whose outcome object becomes a string or an exception. The view is
 * held through a QPointer, so each operation checks that it still exists: navigation then does
 * nothing, while script calls and rendering fail with an error.
 */
#include "Quelby.Kiosk.Shell/platform/qt/QtWebView.h"

#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPixmap>
#include <QWebChannel>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>

#include <cstring>
#include <stdexcept>

#include "Quelby.Kiosk.Shell/platform/qt/QtAwait.h"
#include "Quelby.Kiosk.Shell/platform/qt/QtPackageScheme.h"

namespace Quelby::Kiosk::Shell::Platform::Qt {

namespace {

// The constructor registers the notifier under this name and the injected script looks it up in
// channel.objects, so both must use the same constant.
constexpr const char* NotifierName = "kioskDocument";

QString DocumentReadyScript() {
    QFile channelScript(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
    if (!channelScript.open(QIODevice::ReadOnly)) {
        throw std::runtime_error("The web channel script is missing from the Qt resources.");
    }
    // The library text comes first because the appended line needs QWebChannel defined in the same
    // script world. The arg call binds to the literal alone, so a percent sign in the library is
    // left as it is.
    return QString::fromUtf8(channelScript.readAll()) +
           QStringLiteral("\nnew QWebChannel(qt.webChannelTransport, function (channel) {"
                          " channel.objects.%1.ContentLoaded(); });")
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

}  // namespace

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
                     std::function<void(std::exception_ptr)> onHandlerError)
    : _view(&view), _dispatcher(dispatcher), _onHandlerError(std::move(onHandlerError)) {
    QWebEnginePage* page = view.page();
    _connections.push_back(QObject::connect(page, &QWebEnginePage::loadingChanged, &view,
                                            [this](const QWebEngineLoadingInfo& info) { OnLoadingChanged(info); }));

    auto* notifier = new DocumentNotifier(
        [this] {
            if (_view) RaiseEvent(DOMContentLoaded, _view->url());
        },
        &view);
    _channel = new QWebChannel(&view);
    _channel->registerObject(QLatin1String(NotifierName), notifier);
    page->setWebChannel(_channel, QWebEngineScript::ApplicationWorld);

    QWebEngineScript documentReady;
    documentReady.setName(QStringLiteral("kiosk-document-ready"));
    documentReady.setInjectionPoint(QWebEngineScript::DocumentReady);
    // Must be the world the channel was set for, since qt.webChannelTransport exists only there.
    documentReady.setWorldId(QWebEngineScript::ApplicationWorld);
    // With subframes included, every embedded frame would raise DOMContentLoaded as well.
    documentReady.setRunsOnSubFrames(false);
    documentReady.setSourceCode(DocumentReadyScript());
    page->scripts().insert(documentReady);
}

QtWebView::~QtWebView() {
    // The connections' context object is the view, which may outlive this adapter, and their
    // lambda captures this.
    for (const auto& connection : _connections) QObject::disconnect(connection);
}

void QtWebView::OnLoadingChanged(const QWebEngineLoadingInfo& info) {
    switch (info.status()) {
        case QWebEngineLoadingInfo::LoadStartedStatus:
            RaiseEvent(ContentLoading, info.url());
            break;
        // Success and failure raise the same event, and its arguments carry only the address, so a
        // handler cannot tell them apart from these.
        case QWebEngineLoadingInfo::LoadSucceededStatus:
        case QWebEngineLoadingInfo::LoadFailedStatus:
            RaiseEvent(NavigationCompleted, info.url());
            break;
        // A stopped load raises nothing, so a ContentLoading is not always followed by a
        // NavigationCompleted.
        case QWebEngineLoadingInfo::LoadStoppedStatus:
            break;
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
    if (_view) _view->setUrl(ToEngineUrl(uri));
}

void QtWebView::Navigate(const std::string& uri) {
    if (_view) _view->load(ToEngineUrl(uri));
}

boost::asio::awaitable<std::string> QtWebView::InvokeScriptAsync(std::string functionName,
                                                                 std::vector<std::string> arguments) {
    // Named, not temporaries of the co_await expression: GCC 12 destroys those twice.
    auto start = [view = QPointer<QWebEngineView>(_view),
                  script = CallScript(functionName, arguments)](Completion<std::string> complete) {
        // Checked when the operation starts, as the view may have been deleted since the lambda
        // was built.
        if (!view) {
            complete(std::make_exception_ptr(std::runtime_error("The web view is gone.")), {});
            return;
        }
        // The page's own global functions are visible only in the main world, not in the one the
        // notifier script uses.
        view->page()->runJavaScript(script, QWebEngineScript::MainWorld, [complete](const QVariant& result) {
            // A result that is not an object gives an empty map, which has neither "ok" nor
            // "error" and so ends in the general message below.
            const QVariantMap outcome = result.toMap();
            if (outcome.value(QStringLiteral("ok")).toBool()) {
                complete(nullptr, outcome.value(QStringLiteral("value")).toString().toStdString());
                return;
            }
            const QString error = outcome.contains(QStringLiteral("error"))
                                      ? outcome.value(QStringLiteral("error")).toString()
                                      : QStringLiteral("The web view could not run the script.");
            complete(std::make_exception_ptr(std::runtime_error(error.toStdString())), {});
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
