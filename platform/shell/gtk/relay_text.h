#pragma once

// Takes the text the bridge relay posted out of the engine, bounded. Included by the GTK backend's
// .cpp files (and their tests) only: it names a JavaScriptCore type.

#include "platform/base/result.h"

#include <cstddef>
#include <jsc/jsc.h>
#include <string>

namespace platform::shell::gtk {

// The longest message the relay may hand to native code, in JavaScript characters (UTF-16 code
// units). A page controls the message's size; past this bound it is refused before it is copied
// out of the engine or parsed, so a page cannot stall the main thread or take its memory with one
// call. scripts/bridge_relay.js refuses by the same bound and text (a unit test checks both).
inline constexpr std::size_t max_bridge_message_length = 8 * 1024 * 1024;

// What the page's call is rejected with when its message is over the bound.
inline constexpr const char* bridge_message_too_large =
    "the command call is too large: its message may hold at most 8388608 characters";

// The relay's message as UTF-8: InvalidInput when it is not a text or longer than
// max_bridge_message_length (then with bridge_message_too_large). Main thread (the value's).
[[nodiscard]] Result<std::string> read_relay_text(JSCValue* value);

} // namespace platform::shell::gtk
