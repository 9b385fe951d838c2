#include "platform/opener/show_items.h"

#include <gio/gio.h>

namespace platform::opener {

ShowItemsOutcome show_items_outcome(const GError* error) {
    if (!error)
        return ShowItemsOutcome::Taken;
    if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED))
        return ShowItemsOutcome::Cancelled;
    // No answer in time from our side, or the bus saying the receiver did not answer (it timed
    // out, or the receiver left without answering): the call reached a file manager, or reaches
    // one that the bus is still starting for it.
    if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT) ||
        g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY) ||
        g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_TIMEOUT) ||
        g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_TIMED_OUT))
        return ShowItemsOutcome::Taken;
    // Everything else says that no file manager acts on it: the name has no owner and none can
    // be started (ServiceUnknown, NameHasNoOwner, a failed start), the owner does not know the
    // call (UnknownMethod, UnknownObject, UnknownInterface), the bus or the owner refused it
    // (AccessDenied, InvalidArgs, an error of its own), or the call could not be sent.
    return ShowItemsOutcome::NotTaken;
}

} // namespace platform::opener
