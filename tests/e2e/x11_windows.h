#pragma once

// Looks at top-level X11 windows from outside their program, for the end-to-end tests. The test
// display runs no window manager, so a GTK top-level window is a direct child of the root.
// One X connection per object; use it on one thread. Xlib's header stays in the .cpp: its macros
// (None, Bool, Status...) break other headers such as GoogleTest's.

#include <functional>
#include <optional>
#include <string>
#include <vector>

struct _XDisplay;

namespace e2e {

// An X window id (an XID).
using XWindow = unsigned long;

struct WindowInfo {
    bool viewable = false;
    int width = 0;
    int height = 0;
    std::string title;
    std::optional<std::pair<int, int>> min_size;                      // WM_NORMAL_HINTS
    std::optional<std::pair<unsigned long, unsigned long>> icon_size; // first _NET_WM_ICON image
    std::optional<unsigned long> pid;                                 // _NET_WM_PID
};

class X11Windows {
  public:
    // Opens the display named by DISPLAY; is_open() tells whether that worked.
    X11Windows();
    ~X11Windows();
    X11Windows(const X11Windows&) = delete;
    X11Windows& operator=(const X11Windows&) = delete;

    bool is_open() const { return m_display != nullptr; }
    std::vector<XWindow> titled(const std::string& title);
    std::optional<XWindow> viewable_titled(const std::string& title);
    bool is_viewable(XWindow window);
    // Nothing when the window does not exist (any more).
    std::optional<WindowInfo> info(XWindow window);
    // The colour (0xRRGGBB) of the pixel at x, y inside a viewable window, as the X server
    // shows it; nothing when the window is not viewable or the point lies outside it.
    std::optional<unsigned long> pixel(XWindow window, int x, int y);
    // What a window manager sends when the user closes a window: WM_DELETE_WINDOW.
    bool send_close_request(XWindow window);

    // Waits for X events (map, unmap, create, destroy of top-level windows) until `holds` is
    // true or `timeout_ms` passed. For programs whose windows live in another process.
    bool wait_until(const std::function<bool()>& holds, long timeout_ms);

  private:
    std::optional<std::string> title_of(XWindow window);

    _XDisplay* m_display = nullptr;
};

} // namespace e2e
