#include "platform/opener/opener.h"

#include "platform/shell/scripts/scripts.h"

#include <gio/gio.h>

namespace platform::opener {

Opener::Opener(Options options) : m_options(options) {}

Result<void> Opener::start(shell::App&) {
    return {};
}

std::vector<std::string> Opener::page_scripts() const {
    if (!m_options.link_click_script)
        return {};
    return {std::string(shell::scripts::opener_links)};
}

Result<void> Opener::open_url(const std::string& url) const {
    g_autoptr(GError) error = nullptr;
    if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error))
        return fail(ErrorCode::Unavailable,
                    "opening " + url + " failed: " + (error ? error->message : "unknown error"));
    return {};
}

} // namespace platform::opener
