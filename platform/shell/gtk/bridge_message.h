#pragma once

// The messages the bridge relay (scripts/bridge_relay.js) sends from the top frame's isolated
// script world, and the replies it turns into page answers. Plain data handling without GTK, so
// the rules about what a page may send are testable on their own. Safe on any thread.

#include "platform/base/result.h"
#include "platform/shell/shell.h"
#include "platform/url/url.h"

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace platform::shell::gtk {

struct BridgeRequest {
    // The top frame's location.origin as the relay read it when it forwarded the call. It grants
    // nothing: the backend only compares it with the origin of the page the engine committed
    // last, to drop calls that a page no longer shown sent before a navigation.
    std::string origin;
    std::string key;
    Arguments arguments;
};

// Reads one relay message, the text {"origin": text, "request": text}. The request is the page's
// own JSON text: {"id", "key", "args"} with an argument value ({} when absent), or
// {"id", "key", "bytes"} with an array of integers from 0 to 255 (a raw byte payload). Fails with
// InvalidInput and a message saying what is wrong.
[[nodiscard]] Result<BridgeRequest> parse_bridge_message(std::string_view text);

// A URL's origin as a page's location.origin serialises it: scheme "://" host, then ":" and the
// port unless it is the scheme's default, for http, https, ws, wss and ftp; "null" (an opaque
// origin) for every other scheme.
std::string serialize_origin(const url::Url& url);

// Whether a call the relay forwarded with `sender_origin` may be judged as a call of the page the
// engine committed last (`committed_url`): both origins must be the same. False when nothing was
// committed yet or the committed URL does not parse.
bool is_from_committed_page(std::string_view committed_url, std::string_view sender_origin);

// The reply text the relay turns into the page's answer: {"ok": bool, "value": value}. Text
// that is not valid UTF-8 is carried with replacement characters rather than lost.
std::string bridge_reply(bool ok, const nlohmann::json& value);

} // namespace platform::shell::gtk
