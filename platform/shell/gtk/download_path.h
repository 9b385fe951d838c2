#pragma once

// Where the GTK backend proposes to save a download. Plain path handling without GTK.

#include <functional>
#include <string>
#include <string_view>

namespace platform::shell::gtk {

// The proposed destination: `directory` joined with the suggested file name. When a file of that
// path exists the name is numbered: the part before the name's first '.', " (", a number counting
// up from 1, ")", then the rest of the name from its first '.' on; the first number whose path
// does not exist is taken ("archive.tar.gz" -> "archive (1).tar.gz").
//
// `exists` answers whether a path is taken. It may claim a free path while it answers (create
// it exclusively), so that nobody takes the name between the choice and the writing.
//
// The suggested name comes from the server, so only its last path component is used, and a name
// that is empty, "." or ".." becomes "download": a download never lands outside `directory`.
std::string propose_download_path(const std::string& directory, std::string_view suggested_name,
                                  const std::function<bool(const std::string& path)>& exists);

} // namespace platform::shell::gtk
