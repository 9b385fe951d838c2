#include "lib/new_windows_downloads.h"

#include "lib/clock_tray.h"
#include "lib/main_window.h"
#include "platform/opener/opener.h"

#include <filesystem>
#include <mutex>
#include <optional>
#include <utility>

namespace velmora {

using platform::shell::DownloadEvent;
using platform::shell::NewWindowResponse;

NewWindowResponse handle_new_window(const platform::shell::App& app,
                                    const platform::shell::NewWindowRequest& request) {
    (void)app.state<platform::opener::Opener>().open_url(
        request.url, {request.user_action, app.window(main_window_label)});
    return NewWindowResponse::Deny;
}

bool handle_download(const platform::shell::App& app, platform::shell::Window& /*webview*/,
                     DownloadEvent& event) {
    auto& slot = app.state<ClockTray>().download_path;
    if (event.kind == DownloadEvent::Kind::Requested) {
        std::optional<std::filesystem::path> destination;
        if (event.path)
            destination = *event.path;
        std::lock_guard lock(slot.mutex);
        slot.value = std::move(destination);
        return true;
    }

    // Overlapping downloads share the slot: the first to finish takes the latest destination.
    std::optional<std::filesystem::path> path;
    if (event.path) {
        path = *event.path;
    } else {
        std::lock_guard lock(slot.mutex);
        path = std::exchange(slot.value, std::nullopt);
    }
    if (event.success && path)
        (void)app.state<platform::opener::Opener>().reveal_item_in_dir(path->string());
    return true;
}

} // namespace velmora
