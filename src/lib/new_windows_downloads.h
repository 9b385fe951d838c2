#pragma once

// New-window requests and downloads of the main webview. The main window stays the only window:
// a new-window request's address goes to the desktop's default handler, and a finished download
// is shown in the file manager.

#include "platform/shell/shell.h"

#include <string>

namespace velmora {

// Main thread. Hands the URL, whatever its scheme, to the opener's default handler (ignoring a
// failure) and refuses the window. The opener judges the address and the user action it is
// charged to, and asks the user on the main window before a scheme it does not know opens.
platform::shell::NewWindowResponse
handle_new_window(const platform::shell::App& app,
                  const platform::shell::NewWindowRequest& request);

// Main thread. A requested download keeps its proposed destination; a finished one that
// succeeded reveals its own file, the path its event names (none, nothing is shown). Answers
// true for every event.
bool handle_download(const platform::shell::App& app, platform::shell::Window& webview,
                     platform::shell::DownloadEvent& event);

} // namespace velmora
