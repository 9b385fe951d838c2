#pragma once

// Which addresses the opener hands to the desktop, and how. Pages choose these addresses, and the
// desktop's default handler runs with the user's rights:
//   - Local: GIO would read the address itself (file:, resource:, or any address whose GFile is
//     native) and open what it names in the application for its content type, a file the page
//     may have just downloaded or a resource of ours. Refused.
//   - Safe: http, https, mailto and tel, which the user's browser, mail program or phone
//     application take as addresses. Opened at once.
//   - Confirm: any other scheme reaches its handler verbatim (ssh://-oProxyCommand=… reaches ssh
//     as it is), so the user is asked first.
//   - Refused: text without a URL scheme, text GLib cannot take (a NUL in it), and a mailto:
//     address that asks the mail program to attach a file.
// Safe on any thread.

#include <string>
#include <string_view>

namespace platform::opener {

enum class UrlKind { Local, Safe, Confirm, Refused };

struct UrlVerdict {
    UrlKind kind = UrlKind::Refused;
    // Why a Local or Refused address is not opened; empty otherwise.
    std::string reason;
};

[[nodiscard]] UrlVerdict classify_url(std::string_view url);

// Whether a mailto: address names a header field that mail programs take as a file to attach
// ("attach", "attachment" and the like, in any case and percent-encoded or not).
[[nodiscard]] bool asks_for_attachment(std::string_view mailto_url);

} // namespace platform::opener
