#pragma once

// The UI framework as the shell's application object sees it: the event loop's life, the window,
// the launch window mode, the package version, the lock-screen host, suspension and the last-resort
// error path.

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "Quelby.Kiosk.Shell/platform/Event.h"
#include "Quelby.Kiosk.Shell/platform/ICookieManager.h"
#include "Quelby.Kiosk.Shell/platform/ICoreDispatcher.h"
#include "Quelby.Kiosk.Shell/platform/IHttpClient.h"
#include "Quelby.Kiosk.Shell/platform/IWebView.h"

namespace Quelby::Kiosk::Shell::Platform {

struct PackageVersion {
    std::uint16_t Major = 0;
    std::uint16_t Minor = 0;
    std::uint16_t Build = 0;
    std::uint16_t Revision = 0;
};

enum class ApplicationViewWindowingMode { Auto = 0, PreferredLaunchViewSize = 1, FullScreen = 2 };

enum class ApplicationExecutionState { NotRunning = 0, Running = 1, Suspended = 2, Terminated = 3, ClosedByUser = 4 };

struct LaunchActivatedEventArgs {
    std::string Arguments;
    ApplicationExecutionState PreviousExecutionState = ApplicationExecutionState::NotRunning;
};

// Suspension: the handler takes the deferral and completes it when its work is done.
class SuspendingDeferral {
public:
    explicit SuspendingDeferral(std::function<void()> complete) : _complete(std::move(complete)) {}
    void Complete() {
        if (auto complete = std::exchange(_complete, nullptr)) complete();
    }

private:
    std::function<void()> _complete;
};

struct SuspendingEventArgs {
    std::function<SuspendingDeferral()> GetDeferral;
};

struct UnhandledExceptionEventArgs {
    std::exception_ptr Exception;
    std::string Message;
    // Left false, the application ends once the handlers have run.
    bool Handled = false;
};

// The lock-screen application host, when the shell runs as the lock-screen application.
class ILockApplicationHost {
public:
    virtual ~ILockApplicationHost() = default;
    Event<> Unlocking;
};

// What a page's markup connects: element 1 is the page's web view.
class IComponentConnector {
public:
    virtual ~IComponentConnector() = default;
    virtual void Connect(int connectionId, IWebView& target) = 0;
};

// A page shown by a frame.
class IPage {
public:
    virtual ~IPage() = default;
};

struct NavigationFailedEventArgs {
    std::exception_ptr Exception;
    // The full type name of the page that failed to load.
    std::string SourcePageType;
    bool Handled = false;
};

// Shows one page; the window's content.
class Frame {
public:
    using PageFactory = std::function<std::unique_ptr<IPage>(const std::string& parameter)>;

    int CacheSize = 0;
    Event<Frame& /*sender*/, NavigationFailedEventArgs&> NavigationFailed;

    const IPage* Content() const { return _content.get(); }

    // Creates the page with the parameter and shows it. When the page cannot be created, raises
    // NavigationFailed (its handler errors go to onError) and returns false.
    bool Navigate(std::string_view pageTypeName, const PageFactory& create, const std::string& parameter,
                  const std::function<void(std::exception_ptr)>& onError) {
        try {
            _content = create(parameter);
            return true;
        } catch (...) {
            NavigationFailedEventArgs args{std::current_exception(), std::string(pageTypeName)};
            NavigationFailed.Raise(onError, *this, args);
            return false;
        }
    }

private:
    std::unique_ptr<IPage> _content;
};

class IWindow {
public:
    virtual ~IWindow() = default;
    // The frame that the window shows, or nullptr before one is set.
    virtual Frame* Content() = 0;
    virtual void SetContent(std::unique_ptr<Frame> frame) = 0;
    // Shows the window in the preferred launch mode and gives it the focus.
    virtual void Activate() = 0;
};

class IApplication {
public:
    virtual ~IApplication() = default;

    // Ends the event loop once the current work item returns; the process then exits with code 0.
    // Any thread.
    virtual void Exit() = 0;

    // The last-resort path for an error that nobody handled: raises UnhandledException on the UI
    // thread and, unless a handler sets Handled, ends the application with a failure exit code.
    // Any thread; never throws.
    virtual void ReportUnhandledError(std::exception_ptr error) noexcept = 0;

    virtual ICoreDispatcher& Dispatcher() = 0;
    virtual IWindow& Window() = 0;
    virtual ICookieManager& CookieManager() = 0;
    // The HTTP client of the start-page check; it sends the cookies of CookieManager().
    virtual IHttpClient& HttpClient() = 0;

    virtual bool IsDebuggerAttached() const = 0;
    virtual void SetPreferredLaunchWindowingMode(ApplicationViewWindowingMode mode) = 0;
    // In device-independent pixels.
    virtual void SetPreferredLaunchViewSize(double width, double height) = 0;
    virtual PackageVersion GetPackageVersion() const = 0;

    // The lock-screen host of the current view, or nullptr when the shell does not run as the
    // lock-screen application (always on platforms without one).
    virtual ILockApplicationHost* GetLockApplicationHost() = 0;

    // Loads a page's markup from the resource: creates its web view in the window and connects it
    // to the page as element 1.
    virtual void LoadComponent(IComponentConnector& component, std::string_view resourceLocator) = 0;

    Event<IApplication& /*sender*/, SuspendingEventArgs&> Suspending;
    Event<IApplication& /*sender*/, UnhandledExceptionEventArgs&> UnhandledException;
};

// Starts the UI framework: creates the application object with the factory on the UI thread, calls
// its launch with the activation, runs the event loop and returns the exit code when it ends.
class IApplicationObject {
public:
    virtual ~IApplicationObject() = default;
    virtual void OnLaunched(const LaunchActivatedEventArgs& args) = 0;
};

class IUiFramework {
public:
    virtual ~IUiFramework() = default;
    using ApplicationFactory = std::function<std::unique_ptr<IApplicationObject>(IApplication& application)>;
    virtual int Start(const ApplicationFactory& createApplication) = 0;
};

}  // namespace Quelby::Kiosk::Shell::Platform
