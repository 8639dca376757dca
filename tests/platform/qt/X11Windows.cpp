#include "tests/platform/qt/X11Windows.h"

#include <X11/Xlib.h>

#include <stdexcept>

namespace Quelby::Kiosk::Tests {

namespace {

Display* Open(const std::string& display) {
    Display* connection = XOpenDisplay(display.c_str());
    if (connection == nullptr) throw std::runtime_error("Cannot open the X display " + display);
    return connection;
}

}  // namespace

void RequestCloseAsAWindowManager(const std::string& display, unsigned long window) {
    Display* connection = Open(display);
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = static_cast<Window>(window);
    event.xclient.message_type = XInternAtom(connection, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(connection, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(connection, static_cast<Window>(window), False, NoEventMask, &event);
    XFlush(connection);
    XCloseDisplay(connection);
}

std::size_t CountViewableTopLevelWindows(const std::string& display) {
    Display* connection = Open(display);
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    std::size_t viewable = 0;
    if (XQueryTree(connection, DefaultRootWindow(connection), &root, &parent, &children, &count) != 0) {
        for (unsigned int i = 0; i < count; ++i) {
            XWindowAttributes attributes{};
            if (XGetWindowAttributes(connection, children[i], &attributes) != 0 &&
                attributes.map_state == IsViewable) {
                ++viewable;
            }
        }
        if (children != nullptr) XFree(children);
    }
    XCloseDisplay(connection);
    return viewable;
}

}  // namespace Quelby::Kiosk::Tests
