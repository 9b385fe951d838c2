// Command-line access to X11Windows for the program's end-to-end script (app_test.sh).
//
//   x11_tool wait-viewable TITLE TIMEOUT_MS   prints the window id once a window titled TITLE is
//                                             viewable
//   x11_tool wait-unmapped ID TIMEOUT_MS      returns once window ID is not viewable
//   x11_tool viewable TITLE                   status 0 (and the id) when such a window is viewable
//   x11_tool info ID                          key=value lines: exists, viewable, size, title,
//                                             min_size, icon, pid
//   x11_tool pixel ID X Y                     prints the colour at X, Y in the window as RRGGBB
//   x11_tool close ID                         sends WM_DELETE_WINDOW, as a window manager does
//                                             (xdotool's windowclose destroys the window instead)
//
// Status 0 on success, 1 when a wait timed out or a condition does not hold, 2 on usage errors.

#include "x11_windows.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

e2e::XWindow parse_window(const char* text) {
    return static_cast<e2e::XWindow>(std::strtoul(text, nullptr, 0));
}

int usage() {
    std::fprintf(stderr, "usage: x11_tool wait-viewable TITLE MS | wait-unmapped ID MS | "
                         "viewable TITLE | info ID | pixel ID X Y | close ID\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3)
        return usage();
    e2e::X11Windows x11;
    if (!x11.is_open()) {
        std::fprintf(stderr, "x11_tool: cannot open the display\n");
        return 2;
    }
    const std::string command = argv[1];
    if (command == "wait-viewable" && argc == 4) {
        std::optional<e2e::XWindow> found;
        if (!x11.wait_until([&] { return (found = x11.viewable_titled(argv[2])).has_value(); },
                            std::atol(argv[3])))
            return 1;
        std::printf("0x%lx\n", *found);
        return 0;
    }
    if (command == "wait-unmapped" && argc == 4) {
        const e2e::XWindow window = parse_window(argv[2]);
        return x11.wait_until([&] { return !x11.is_viewable(window); }, std::atol(argv[3])) ? 0 : 1;
    }
    if (command == "viewable" && argc == 3) {
        auto found = x11.viewable_titled(argv[2]);
        if (!found)
            return 1;
        std::printf("0x%lx\n", *found);
        return 0;
    }
    if (command == "info" && argc == 3) {
        auto info = x11.info(parse_window(argv[2]));
        std::printf("exists=%d\n", info ? 1 : 0);
        if (!info)
            return 0;
        std::printf("viewable=%d\nsize=%dx%d\ntitle=%s\n", info->viewable ? 1 : 0, info->width,
                    info->height, info->title.c_str());
        if (info->min_size)
            std::printf("min_size=%dx%d\n", info->min_size->first, info->min_size->second);
        if (info->icon_size)
            std::printf("icon=%lux%lu\n", info->icon_size->first, info->icon_size->second);
        if (info->pid)
            std::printf("pid=%lu\n", *info->pid);
        return 0;
    }
    if (command == "pixel" && argc == 5) {
        auto rgb = x11.pixel(parse_window(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]));
        if (!rgb)
            return 1;
        std::printf("%06lx\n", *rgb);
        return 0;
    }
    if (command == "close" && argc == 3)
        return x11.send_close_request(parse_window(argv[2])) ? 0 : 1;
    return usage();
}
