#include "Quelby.Kiosk.Shell/platform/qt/QtApplication.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>
#include <QWebEngineCookieStore>
#include <QWebEngineDownloadRequest>
#include <QWebEnginePage>
#include <QWebEngineProfile>

#include <boost/asio/post.hpp>

#include <fstream>
#include <iostream>
#include <string>

#include "Quelby.Kiosk.Shell/platform/ServiceTrust.h"
#include "Quelby.Kiosk.Shell/platform/qt/QtKioskPage.h"

namespace Quelby::Kiosk::Shell::Platform::Qt {

namespace {

// Rethrows the stored exception to read its text. A null pointer, or a thrown object not derived
// from std::exception, gives "Unknown error".
std::string MessageOf(const std::exception_ptr& error) {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const std::exception& exception) {
        return exception.what();
    } catch (...) {
    }
    return "Unknown error";
}

}  // namespace

QtWindow::QtWindow() : _widget(std::make_unique<QWidget>()) {
    // Giving the widget as parent installs the layout and hands over its ownership. LoadComponent
    // later adds the view through it.
    auto* layout = new QVBoxLayout(_widget.get());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
}

QtWindow::~QtWindow() = default;

void QtWindow::Activate() {
    if (_mode == ApplicationViewWindowingMode::FullScreen) {
        // Without a window manager (a bare X server) full screen alone leaves the window at 0 x 0.
        if (QScreen* screen = QGuiApplication::primaryScreen()) _widget->setGeometry(screen->geometry());
        _widget->showFullScreen();
    } else {
        // A default QSize is -1 by -1 and so not valid; until a size is set, the window opens at
        // Qt's own choice.
        if (_mode == ApplicationViewWindowingMode::PreferredLaunchViewSize && _preferredSize.isValid()) {
            _widget->resize(_preferredSize);
        }
        _widget->show();
    }
    _widget->raise();
    _widget->activateWindow();
}

QtApplication::QtApplication(std::shared_ptr<CookieJar> jar, EngineLog log)
    : _log(std::move(log)),
      _serviceCaPem(ReadServiceCaPem()),
      // No storage name: cookies and cache stay in memory for the run.
      _profile(new QWebEngineProfile()),
      _schemeHandler(std::make_unique<QtPackageSchemeHandler>()),
      _jar(std::move(jar)),
      _httpClient(_jar) {
    _profile->installUrlSchemeHandler(PackageScheme, _schemeHandler.get());
    _cookieManager = std::make_unique<QtCookieManager>(*_profile->cookieStore(), _dispatcher, _jar);
    // Refused explicitly, not left to the engine's default: nothing the page links to is saved.
    QObject::connect(_profile, &QWebEngineProfile::downloadRequested, _profile,
                     [log = _log](QWebEngineDownloadRequest* download) {
                         const auto url = download->url().toString(QUrl::FullyEncoded | QUrl::RemoveUserInfo);
                         ReportRefusal(download->page(), RefusalKind::Download,
                                       "Refused the page's download of " + url.toStdString() + ".", log);
                         download->cancel();
                     });
}

QtApplication::~QtApplication() {
    Shutdown();
}

void QtApplication::Shutdown() {
    // Ending the dispatcher first keeps queued work from running against a half-destroyed page.
    // The destructor calls this method again after an explicit call, so each step must tolerate a
    // repeat: by then the pointers are null.
    _dispatcher.End();
    _window.ReleaseContent();
    _webView.reset();
    // The window's widget is the view's parent, but the view has to go now, before the profile its
    // page uses. The QPointer then clears itself.
    delete _view.data();
    if (_profile != nullptr) {
        _profile->removeAllUrlSchemeHandlers();
        delete std::exchange(_profile, nullptr);
    }
}

void QtApplication::Exit() {
    boost::asio::post(_dispatcher.Executor(), [] { QCoreApplication::exit(0); });
}

void QtApplication::ReportUnhandledError(std::exception_ptr error) noexcept {
    try {
        // Post queues even when called on the Qt thread, so handlers run from the loop and not
        // within the code that failed. The captured exception_ptr keeps the exception alive until
        // then.
        boost::asio::post(_dispatcher.Executor(), [this, error] {
            UnhandledExceptionEventArgs args{error, MessageOf(error)};
            // A handler that fails here has nowhere left to report to.
            UnhandledException.Raise([](std::exception_ptr) {}, *this, args);
            if (!args.Handled) {
                std::cerr << "Unhandled error: " << args.Message << std::endl;
                QCoreApplication::exit(1);
            }
        });
    } catch (...) {
        // Posting failed (out of memory): the error cannot be reported.
    }
}

bool QtApplication::IsDebuggerAttached() const {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        constexpr std::string_view tracer = "TracerPid:";
        if (line.compare(0, tracer.size(), tracer) == 0) {
            return std::stol(line.substr(tracer.size())) != 0;
        }
    }
    return false;
}

void QtApplication::SetPreferredLaunchViewSize(double width, double height) {
    // The casts drop the fraction: 1080.9 becomes 1080.
    _window.SetPreferredSize(QSize(static_cast<int>(width), static_cast<int>(height)));
}

PackageVersion QtApplication::GetPackageVersion() const {
    return PackageVersion{KIOSK_VERSION_MAJOR, KIOSK_VERSION_MINOR, KIOSK_VERSION_PATCH, KIOSK_VERSION_TWEAK};
}

void QtApplication::LoadComponent(IComponentConnector& component, std::string_view /*resourceLocator*/) {
    if (!_webView) {
        _view = new QWebEngineView(&_window.Widget());
        _view->setPage(new KioskPage(_profile, _serviceCaPem, _log, _view));
        _window.Widget().layout()->addWidget(_view);
        _webView = std::make_unique<QtWebView>(
            *_view, _dispatcher, [this](std::exception_ptr error) { ReportUnhandledError(error); }, _log);
    }
    component.Connect(1, *_webView);
}

}  // namespace Quelby::Kiosk::Shell::Platform::Qt
