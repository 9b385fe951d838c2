#include "platform/opener/opener.h"

#include "platform/shell/scripts/scripts.h"

#include <gio/gio.h>

#include <exception>
#include <utility>

namespace platform::opener {

namespace {

constexpr const char* file_manager_name = "org.freedesktop.FileManager1";
constexpr const char* file_manager_path = "/org/freedesktop/FileManager1";
constexpr const char* file_manager_interface = "org.freedesktop.FileManager1";

std::string error_text(const GError* error) {
    return error ? error->message : "unknown error";
}

Result<void> launch_default(const std::string& uri) {
    g_autoptr(GError) error = nullptr;
    if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error))
        return fail(ErrorCode::Unavailable, "opening " + uri + " failed: " + error_text(error));
    return {};
}

// The folder holding the file, as a file URI; empty when it cannot be written as one.
std::string folder_uri(const std::string& path) {
    g_autofree char* folder = g_path_get_dirname(path.c_str());
    g_autofree char* uri = g_filename_to_uri(folder, nullptr, nullptr);
    return uri ? std::string(uri) : std::string();
}

void open_folder(const std::string& path) {
    const std::string uri = folder_uri(path);
    if (uri.empty())
        return;
    if (auto opened = launch_default(uri); !opened)
        g_warning("%s", opened.error().message.c_str());
}

void on_show_items_done(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<std::string> path(static_cast<std::string*>(data));
    try {
        g_autoptr(GError) error = nullptr;
        g_autoptr(GVariant) reply =
            g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        // No file manager on the bus, or one that refused: the folder is the next best thing.
        if (!reply)
            open_folder(*path);
    } catch (const std::exception& error) {
        g_warning("revealing a file: %s", error.what());
    }
}

class GioDesktop final : public Desktop {
  public:
    Result<void> open_url(const std::string& url) override { return launch_default(url); }

    Result<void> reveal(const std::string& path) override {
        if (!g_path_is_absolute(path.c_str()))
            return fail(ErrorCode::InvalidInput,
                        "cannot reveal " + path + ": not an absolute path");
        if (!g_file_test(path.c_str(), G_FILE_TEST_EXISTS))
            return fail(ErrorCode::NotFound, "cannot reveal " + path + ": it does not exist");
        g_autoptr(GError) error = nullptr;
        g_autofree char* uri = g_filename_to_uri(path.c_str(), nullptr, &error);
        if (!uri)
            return fail(ErrorCode::InvalidInput,
                        "cannot reveal " + path + ": " + error_text(error));

        g_autoptr(GDBusConnection) bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        if (!bus) {
            const std::string uri_of_folder = folder_uri(path);
            if (uri_of_folder.empty())
                return fail(ErrorCode::Unavailable, "cannot reveal " + path + ": no session bus");
            return launch_default(uri_of_folder);
        }
        // The shared session connection would end the process when the bus goes away.
        g_dbus_connection_set_exit_on_close(bus, FALSE);

        const char* uris[] = {uri, nullptr};
        // Asynchronous: a file manager that is slow to start must not stall the main loop.
        g_dbus_connection_call(bus, file_manager_name, file_manager_path, file_manager_interface,
                               "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
                               G_DBUS_CALL_FLAGS_NONE, -1, nullptr, on_show_items_done,
                               new std::string(path));
        return {};
    }
};

} // namespace

std::shared_ptr<Desktop> make_desktop() {
    return std::make_shared<GioDesktop>();
}

Opener::Opener(Options options, std::shared_ptr<Desktop> desktop)
    : m_options(options), m_desktop(std::move(desktop)) {}

Result<void> Opener::start(shell::App&) {
    return {};
}

std::vector<std::string> Opener::page_scripts() const {
    if (!m_options.link_click_script)
        return {};
    return {std::string(shell::scripts::opener_links)};
}

Result<void> Opener::open_url(const std::string& url) const {
    g_autofree char* scheme = g_uri_parse_scheme(url.c_str());
    if (!scheme)
        return fail(ErrorCode::InvalidInput, "cannot open " + url + ": it has no URL scheme");
    // Pages choose the addresses that reach here. A local file would open in whatever
    // application the desktop gives its type, a file the page may have just downloaded; a
    // browser refuses pages such links as well.
    if (g_ascii_strcasecmp(scheme, "file") == 0)
        return fail(ErrorCode::Refused, "not opening " + url + ": a local file");
    return m_desktop->open_url(url);
}

Result<void> Opener::reveal_item_in_dir(const std::string& path) const {
    return m_desktop->reveal(path);
}

} // namespace platform::opener
