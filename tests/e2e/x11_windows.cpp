/*
 * Looks at top-level X windows through a connection of its own: finds them by title, reads their
 * map state, size, normal hints, icon and pid properties, samples single pixels, and sends
 * WM_DELETE_WINDOW as a window manager would. The constructor replaces Xlib's error handler, so a
 * query on a window that has just vanished returns a failed status to its caller instead of ending
 * the process. It also selects substructure events on the root, which is what lets wait_until
 * sleep until a top-level window changes rather than poll. titled scans only the root's direct
 * children; viewable_titled, info and pixel build on the ids it returns.
 */
#include "x11_windows.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <sys/select.h>

#include <chrono>

namespace e2e {

namespace {

// Windows come and go while we look at them; a vanished window is not an error here.
int ignore_errors(Display*, XErrorEvent*) {
    // The return value is ignored by Xlib; the request that failed still reports failure through
    // its own status, which the callers below check.
    return 0;
}

} // namespace

X11Windows::X11Windows() {
    m_display = XOpenDisplay(nullptr);
    if (!m_display)
        return;
    // The handler is process-wide, not tied to this connection.
    XSetErrorHandler(ignore_errors);
    // Creating, destroying, mapping or unmapping any child of the root now sends an event to this
    // connection, and that event is what wakes the select in wait_until.
    XSelectInput(m_display, DefaultRootWindow(m_display), SubstructureNotifyMask);
    // Sends the selection now, so that changes made before the first wait_until still produce
    // events.
    XFlush(m_display);
}

X11Windows::~X11Windows() {
    if (m_display)
        XCloseDisplay(m_display);
}

// Returns true as soon as `holds` is true; the condition is checked before any wait, so one that
// already holds returns at once even with a zero timeout.
bool X11Windows::wait_until(const std::function<bool()>& holds, long timeout_ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        // Only the arrival of events matters, not their content; draining the queue keeps XPending
        // from reporting the same events again.
        while (XPending(m_display)) {
            XEvent event;
            XNextEvent(m_display, &event);
        }
        if (holds())
            return true;
        const auto left = std::chrono::duration_cast<std::chrono::microseconds>(
            deadline - std::chrono::steady_clock::now());
        // Checked after `holds`, so a condition that becomes true at the last moment still counts.
        if (left.count() <= 0)
            return false;
        const int fd = ConnectionNumber(m_display);
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(fd, &readable);
        // Splits the remaining microseconds for select: 1,250,000 left becomes 1 s and 250,000 µs.
        timeval wait{static_cast<time_t>(left.count() / 1000000),
                     static_cast<suseconds_t>(left.count() % 1000000)};
        // Returns when the connection has data or the time is up; either way the loop drains the
        // queue and checks `holds` again.
        select(fd + 1, &readable, nullptr, nullptr, &wait);
    }
}

// Prefers the UTF-8 _NET_WM_NAME and falls back to the older WM_NAME; nothing when the window has
// neither or no longer exists.
std::optional<std::string> X11Windows::title_of(Window window) {
    Atom type = None;
    int format = 0;
    unsigned long items = 0;
    unsigned long remaining = 0;
    unsigned char* data = nullptr;
    // The length is counted in 32-bit units, so at most 4096 bytes of the title are read.
    if (XGetWindowProperty(m_display, window, XInternAtom(m_display, "_NET_WM_NAME", False), 0,
                           1024, False, XInternAtom(m_display, "UTF8_STRING", False), &type,
                           &format, &items, &remaining, &data) == Success &&
        data) {
        // For 8-bit data `items` is the byte count, so the title is cut at its real length rather
        // than at a terminating zero.
        std::string title(reinterpret_cast<char*>(data), items);
        XFree(data);
        return title;
    }
    char* name = nullptr;
    if (XFetchName(m_display, window, &name) && name) {
        std::string title(name);
        XFree(name);
        return title;
    }
    return std::nullopt;
}

// Only direct children of the root are looked at, which is where top-level windows sit on a
// display with no window manager.
std::vector<XWindow> X11Windows::titled(const std::string& title) {
    std::vector<XWindow> found;
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(m_display, DefaultRootWindow(m_display), &root, &parent, &children, &count))
        return found;
    for (unsigned int i = 0; i < count; ++i) {
        // An empty optional never equals a string, so windows without a title are skipped.
        if (title_of(children[i]) == title)
            found.push_back(children[i]);
    }
    if (children)
        XFree(children);
    return found;
}

// IsViewable needs the window and all its ancestors to be mapped; a window that no longer exists
// counts as not viewable.
bool X11Windows::is_viewable(Window window) {
    XWindowAttributes attributes;
    return XGetWindowAttributes(m_display, window, &attributes) &&
           attributes.map_state == IsViewable;
}

// Returns the first viewable match in the order XQueryTree lists the children.
std::optional<XWindow> X11Windows::viewable_titled(const std::string& title) {
    for (XWindow window : titled(title))
        if (is_viewable(window))
            return window;
    return std::nullopt;
}

std::optional<unsigned long> X11Windows::pixel(Window window, int x, int y) {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(m_display, window, &attributes) ||
        attributes.map_state != IsViewable || x < 0 || y < 0 || x >= attributes.width ||
        y >= attributes.height)
        return std::nullopt;
    // Reads a single pixel at x, y as a 1×1 image.
    XImage* image = XGetImage(m_display, window, x, y, 1, 1, AllPlanes, ZPixmap);
    if (!image)
        return std::nullopt;
    const unsigned long value = XGetPixel(image, 0, 0);
    // The channels' places come from the visual; scale each to 8 bits.
    auto channel = [&](unsigned long mask) {
        if (mask == 0)
            return 0ul;
        // Finds the channel's lowest bit; the loop ends because the mask is not zero.
        int shift = 0;
        while (!((mask >> shift) & 1))
            ++shift;
        const unsigned long max = mask >> shift;
        // Scales the channel to 0–255: for a 5-bit mask of 0xf800, shift is 11 and max is 31, so a
        // raw 31 becomes 255 and a raw 16 becomes 131.
        return ((value & mask) >> shift) * 255 / max;
    };
    const unsigned long rgb = channel(image->red_mask) << 16 | channel(image->green_mask) << 8 |
                              channel(image->blue_mask);
    XDestroyImage(image);
    return rgb;
}

std::optional<WindowInfo> X11Windows::info(Window window) {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(m_display, window, &attributes))
        return std::nullopt;
    WindowInfo info;
    info.viewable = attributes.map_state == IsViewable;
    info.width = attributes.width;
    info.height = attributes.height;
    info.title = title_of(window).value_or("");

    XSizeHints hints{};
    long supplied = 0;
    // min_size is set only when the hints carry the PMinSize flag.
    if (XGetWMNormalHints(m_display, window, &hints, &supplied) && (hints.flags & PMinSize))
        info.min_size = std::pair{hints.min_width, hints.min_height};

    // Format-32 properties come back as arrays of long.
    auto cardinals = [&](const char* name, long count) {
        std::vector<unsigned long> values;
        Atom type = None;
        int format = 0;
        unsigned long items = 0;
        unsigned long remaining = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(m_display, window, XInternAtom(m_display, name, False), 0, count,
                               False, XA_CARDINAL, &type, &format, &items, &remaining,
                               &data) == Success &&
            data) {
            const auto* longs = reinterpret_cast<const unsigned long*>(data);
            values.assign(longs, longs + items);
            XFree(data);
        }
        return values;
    };
    // _NET_WM_ICON starts with the width and height of its first image; asking for two items reads
    // just those.
    if (auto icon = cardinals("_NET_WM_ICON", 2); icon.size() == 2)
        info.icon_size = std::pair{icon[0], icon[1]};
    if (auto pid = cardinals("_NET_WM_PID", 1); pid.size() == 1)
        info.pid = pid[0];
    return info;
}

bool X11Windows::send_close_request(Window window) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(m_display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    // The window decides what to do with the request; nothing here destroys it.
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(m_display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the event goes to the client that created the window, which is the
    // program that owns it.
    if (!XSendEvent(m_display, window, False, NoEventMask, &event))
        return false;
    // Waits until the server has taken the request, so the target can receive it as soon as this
    // returns.
    XSync(m_display, False);
    return true;
}

} // namespace e2e
