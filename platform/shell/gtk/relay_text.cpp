#include "platform/shell/gtk/relay_text.h"

#include "platform/shell/gtk/gobject_ref.h"

namespace platform::shell::gtk {

static_assert(max_bridge_message_length < (std::size_t{1} << 53),
              "the bound must be exact as a JavaScript number");

Result<std::string> read_relay_text(JSCValue* value) {
    if (!value || !jsc_value_is_string(value))
        return fail(ErrorCode::InvalidInput, "invalid bridge message: not a text");
    // The engine knows the length without making a copy; converting a text of any size to UTF-8
    // first is what a bound must prevent.
    GObjectRef<JSCValue> length(jsc_value_object_get_property(value, "length"));
    if (!length || !jsc_value_is_number(length.get()) ||
        !(jsc_value_to_double(length.get()) <= static_cast<double>(max_bridge_message_length)))
        return fail(ErrorCode::InvalidInput, bridge_message_too_large);
    g_autofree char* text = jsc_value_to_string(value);
    if (!text)
        return fail(ErrorCode::InvalidInput, "invalid bridge message: not a text");
    return std::string(text);
}

} // namespace platform::shell::gtk
