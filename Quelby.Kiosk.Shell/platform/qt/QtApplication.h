#pragma once

// IApplication and IWindow on QApplication: one top-level window that holds the one web view, the
// web engine's profile (in memory: the kiosk keeps no state on disk), the packaged-page scheme, the
// shared cookie store and the start-page check's HTTP client, which reads the same cookies. Made and used on the Qt thread, after the QApplication exists; Exit and
// ReportUnhandledError may be called from any thread.

#include <QPointer>
#include <QWidget>

#include <memory>

#include "Quelby.Kiosk.Shell/platform/CookieJar.h"
#include "Quelby.Kiosk.Shell/platform/CurlHttpClient.h"
#include "Quelby.Kiosk.Shell/platform/EngineLog.h"
#include "Quelby.Kiosk.Shell/platform/IApplication.h"
#include "Quelby.Kiosk.Shell/platform/qt/QtCookieManager.h"
#include "Quelby.Kiosk.Shell/platform/qt/QtDispatcher.h"
#include "Quelby.Kiosk.Shell/platform/qt/QtKioskPage.h"
#include "Quelby.Kiosk.Shell/platform/qt/QtPackageScheme.h"
#include "Quelby.Kiosk.Shell/platform/qt/QtWebView.h"

class QWebEngineProfile;

namespace Quelby::Kiosk::Shell::Platform::Qt {

class QtWindow final : public IWindow {
public:
    QtWindow();
    ~QtWindow() override;

    Frame* Content() override { return _frame.get(); }
    void SetContent(std::unique_ptr<Frame> frame) override { _frame = std::move(frame); }
    void Activate() override;

    void SetMode(ApplicationViewWindowingMode mode) { _mode = mode; }
    void SetPreferredSize(QSize size) { _preferredSize = size; }
    QWidget& Widget() { return *_widget; }
    // Ends the page before the view it uses.
    void ReleaseContent() { _frame.reset(); }

private:
    std::unique_ptr<QWidget> _widget;
    std::unique_ptr<Frame> _frame;
    ApplicationViewWindowingMode _mode = ApplicationViewWindowingMode::Auto;
    QSize _preferredSize;
};

class QtApplication final : public IApplication {
public:
    // `log` receives what the web engine refused or recovered from.
    explicit QtApplication(std::shared_ptr<CookieJar> jar = std::make_shared<CookieJar>(), EngineLog log = {});
    ~QtApplication() override;

    void Exit() override;
    void ReportUnhandledError(std::exception_ptr error) noexcept override;
    ICoreDispatcher& Dispatcher() override { return _dispatcher; }
    IWindow& Window() override { return _window; }
    ICookieManager& CookieManager() override { return *_cookieManager; }
    IHttpClient& HttpClient() override { return _httpClient; }
    bool IsDebuggerAttached() const override;
    void SetPreferredLaunchWindowingMode(ApplicationViewWindowingMode mode) override { _window.SetMode(mode); }
    void SetPreferredLaunchViewSize(double width, double height) override;
    PackageVersion GetPackageVersion() const override;
    ILockApplicationHost* GetLockApplicationHost() override { return nullptr; }
    void LoadComponent(IComponentConnector& component, std::string_view resourceLocator) override;

    QtDispatcher& QtDispatcherObject() { return _dispatcher; }
    // The view made by LoadComponent, or null before.
    QtWebView* WebView() { return _webView.get(); }

    // After the loop: drops pending work, then ends the page, the view and the profile, in that order.
    void Shutdown();

private:
    QtDispatcher _dispatcher;
    EngineLog _log;
    std::optional<std::string> _serviceCaPem;
    QtWindow _window;
    QWebEngineProfile* _profile;
    std::unique_ptr<QtPackageSchemeHandler> _schemeHandler;
    std::shared_ptr<CookieJar> _jar;
    CurlHttpClient _httpClient;
    std::unique_ptr<QtCookieManager> _cookieManager;
    QPointer<QWebEngineView> _view;
    std::unique_ptr<QtWebView> _webView;
};

}  // namespace Quelby::Kiosk::Shell::Platform::Qt
