#include "lib/new_windows_downloads.h"

#include "lib/main_window.h"
#include "platform/opener/opener.h"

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
    // Only the finish's own path is shown: with downloads overlapping, a destination kept from
    // a request may be another download's, still being written.
    if (event.kind == DownloadEvent::Kind::Finished && event.success && event.path)
        (void)app.state<platform::opener::Opener>().reveal_item_in_dir(*event.path);
    return true;
}

} // namespace velmora
