#pragma once

// IWebView on a QWebEngineView. Every operation runs on the Qt thread.
//
// Events: ContentLoading when a load starts, NavigationCompleted when it ends (also when it failed),
// each with the address the load reports; DOMContentLoaded from a script of the shell's own script
// world that the engine runs at document-ready, reported over a web channel that the page's own
// scripts cannot reach.

#include <QObject>
#include <QPointer>
#include <QWebEngineView>

#include <memory>

#include "Quelby.Kiosk.Shell/platform/IWebView.h"
#include "Quelby.Kiosk.Shell/platform/qt/QtDispatcher.h"

class QWebChannel;
class QWebEngineLoadingInfo;

namespace Quelby::Kiosk::Shell::Platform::Qt {

// The address form the shell uses for the packaged pages: ms-appx-web:///closed.html is shown as
// ms-appx-web://quelby.kiosk.shell/closed.html.
QUrl ToEngineUrl(const std::string& uri);
std::string FromEngineUrl(const QUrl& url);

// What the document-ready script calls.
class DocumentNotifier final : public QObject {
    Q_OBJECT
public:
    explicit DocumentNotifier(std::function<void()> onContentLoaded, QObject* parent = nullptr)
        : QObject(parent), _onContentLoaded(std::move(onContentLoaded)) {}
    Q_INVOKABLE void ContentLoaded() { _onContentLoaded(); }

private:
    std::function<void()> _onContentLoaded;
};

class QtWebView final : public IWebView {
public:
    // The view belongs to its parent widget; this adapter only watches it.
    // A handler's error goes to onHandlerError (the application's unhandled-error path).
    QtWebView(QWebEngineView& view, QtDispatcher& dispatcher,
              std::function<void(std::exception_ptr)> onHandlerError);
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

private:
    void OnLoadingChanged(const QWebEngineLoadingInfo& info);
    void RaiseEvent(WebViewEvent& event, const QUrl& url);

    QPointer<QWebEngineView> _view;
    QtDispatcher& _dispatcher;
    std::function<void(std::exception_ptr)> _onHandlerError;
    QWebChannel* _channel = nullptr;
    std::vector<QMetaObject::Connection> _connections;
};

}  // namespace Quelby::Kiosk::Shell::Platform::Qt
