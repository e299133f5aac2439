/*
 * Finds windows on a named X display by exact title, as a separate X client, and closes, destroys,
 * counts, clicks or reads them. Each public function opens its own connection and closes it before
 * returning, so no state is kept between calls, and a display that cannot be opened gives 0, false
 * or nothing. Closing, destroying and counting go through forEachTitled and reach every match. The
 * other functions use find and act on the first match alone.
 */
#include "ProgramWindow.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string_view>
#include <vector>

namespace programwindow {

namespace {

// The top-level windows titled `title`.
std::vector<::Window> titled(Display* display, const std::string& title) {
    ::Window rootReturn = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    std::vector<::Window> found;
    // Only direct children of the root are listed, so a window that a window manager has put
    // inside a frame of its own is not found here.
    if (XQueryTree(display, DefaultRootWindow(display), &rootReturn, &parent, &children, &count)) {
        for (unsigned i = 0; i < count; ++i) {
            char* name = nullptr;
            // The whole title must be equal, not just a part of it. A window without a name leaves
            // the pointer null, which must be tested before the comparison.
            if (XFetchName(display, children[i], &name) && name && title == name)
                found.push_back(children[i]);
            if (name) XFree(name);
        }
        if (children) XFree(children);
    }
    return found;
}

// The top-level window titled `title`; 0 when there is none.
::Window find(Display* display, const std::string& title) {
    // XQueryTree lists children from the bottom of the stack up, so of several windows with this
    // title the lowest one is taken.
    const auto found = titled(display, title);
    return found.empty() ? 0 : found.front();
}

// What `act` does to each top-level window titled `title` on `name`; how many there were.
int forEachTitled(const char* name, const std::string& title, const std::function<void(Display*, ::Window)>& act) {
    Display* display = XOpenDisplay(name);
    if (!display) return 0;
    // The list is complete before the first action, so an action may destroy windows without
    // disturbing the loop, and the result counts those found before it.
    const auto found = titled(display, title);
    for (::Window window : found) act(display, window);
    // Waits until the server has handled the requests. It does not wait for the program to react
    // to them, so a caller has to watch for that itself.
    XSync(display, False);
    XCloseDisplay(display);
    return static_cast<int>(found.size());
}

} // namespace

// Sends WM_DELETE_WINDOW, as a window manager's close button does, to the
// top-level windows titled `title` on `name`. How many were found.
int closeWindows(const char* name, const std::string& title) {
    return forEachTitled(name, title, [](Display* display, ::Window window) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
        // Format 32 means the data is read as longs, which is why both atom and time are stored in
        // data.l.
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
        event.xclient.data.l[1] = CurrentTime;
        // With no event mask the server delivers the event to the client that created the window,
        // whatever events that client selected.
        XSendEvent(display, window, False, NoEventMask, &event);
    });
}

int destroyWindows(const char* name, const std::string& title) {
    return forEachTitled(name, title, [](Display* display, ::Window window) { XDestroyWindow(display, window); });
}

// The action does nothing; the answer is the number of matches forEachTitled returns.
int countWindows(const char* name, const std::string& title) {
    return forEachTitled(name, title, [](Display*, ::Window) {});
}

bool windowShown(const char* name) {
    Display* display = XOpenDisplay(name);
    if (!display) return false;
    XWindowAttributes attributes{};
    const ::Window window = find(display, "Pictora");
    // The tests run in this order because 0 is no valid window to ask about. IsViewable also needs
    // every ancestor to be mapped, so a window that exists but is not yet mapped counts as not
    // shown.
    const bool shown = window && XGetWindowAttributes(display, window, &attributes) && attributes.map_state == IsViewable;
    XCloseDisplay(display);
    return shown;
}

std::optional<std::pair<int, int>> windowSize(const char* name, const std::string& title) {
    Display* display = XOpenDisplay(name);
    if (!display) return std::nullopt;
    XWindowAttributes attributes{};
    std::optional<std::pair<int, int>> size;
    // The size is that of the content without the border, and it is given for an unmapped window
    // too.
    if (const ::Window window = find(display, title); window && XGetWindowAttributes(display, window, &attributes))
        size = std::pair{attributes.width, attributes.height};
    XCloseDisplay(display);
    return size;
}

std::optional<std::size_t> pixelsAround(const char* name, const std::string& title, int x, int y, int half) {
    Display* display = XOpenDisplay(name);
    if (!display) return std::nullopt;
    std::optional<std::size_t> digest;
    XWindowAttributes attributes{};
    if (const ::Window window = find(display, title);
        window && XGetWindowAttributes(display, window, &attributes) && attributes.map_state == IsViewable) {
        // The square is cut to the window and keeps at least one pixel each way. In a window 800
        // wide with half 40, x = 10 gives columns 0 to 50, and x = 900 gives left 799 and right
        // 800. Limiting left to width - 1 also keeps the lower bound of the next clamp from
        // passing its upper one.
        const int left = std::clamp(x - half, 0, attributes.width - 1), top = std::clamp(y - half, 0, attributes.height - 1);
        const int right = std::clamp(x + half, left + 1, attributes.width), bottom = std::clamp(y + half, top + 1, attributes.height);
        if (XImage* image = XGetImage(display, window, left, top, static_cast<unsigned>(right - left),
                                      static_cast<unsigned>(bottom - top), AllPlanes, ZPixmap)) {
            // The length is given because pixel data may hold zero bytes. std::hash promises equal
            // results only within one run of a program, so digests are for comparing with each
            // other, not for storing.
            digest = std::hash<std::string_view>{}(
                std::string_view(image->data, static_cast<std::size_t>(image->bytes_per_line) * image->height));
            // Frees the pixel data along with the image, so the digest has to be taken first.
            XDestroyImage(image);
        }
    }
    XCloseDisplay(display);
    return digest;
}

bool click(const char* name, const std::string& title, int x, int y) {
    Display* display = XOpenDisplay(name);
    if (!display) return false;
    const ::Window window = find(display, title);
    if (window) {
        // The pointer comes in first: the toolkit takes a button's place from the last motion.
        for (int type : {MotionNotify, ButtonPress, ButtonRelease}) {
            XEvent event{};
            if (type == MotionNotify) {
                event.xmotion = {};
                event.xmotion.type = MotionNotify;
                event.xmotion.window = window;
                event.xmotion.root = DefaultRootWindow(display);
                event.xmotion.x = x;
                event.xmotion.y = y;
                event.xmotion.same_screen = True;
                event.xmotion.time = CurrentTime;
                // Propagation is on: if no client selected this kind of event on the window, it
                // goes up to an ancestor where one did.
                XSendEvent(display, window, True, PointerMotionMask, &event);
            } else {
                event.xbutton.type = type;
                event.xbutton.window = window;
                event.xbutton.root = DefaultRootWindow(display);
                event.xbutton.x = x;
                event.xbutton.y = y;
                event.xbutton.button = Button1;
                // The state field tells which buttons were down just before the event: none for
                // the press, the first button for the release.
                event.xbutton.state = type == ButtonRelease ? Button1Mask : 0;
                event.xbutton.same_screen = True;
                event.xbutton.time = CurrentTime;
                XSendEvent(display, window, True, type == ButtonPress ? ButtonPressMask : ButtonReleaseMask, &event);
            }
            XFlush(display);
        }
    }
    XCloseDisplay(display);
    // True means that the window was found and the events were sent, not that the program acted on
    // them.
    return window != 0;
}

} // namespace programwindow
