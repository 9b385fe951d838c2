#pragma once

// The password service on Linux desktops: items of the Secret Service (gnome-keyring, KeePassXC)
// of the network-password schema, and a GTK dialog in which the user picks one, or cancels, also
// when only one is saved. No GLib, GTK or libsecret type appears here; the program picks this
// provider once, in `run`.

#include "platform/credentials/credentials.h"

#include <chrono>
#include <memory>

namespace platform::credentials::secret {

struct Options {
    // How long the Secret Service may take to answer, an unlock prompt included, before the
    // request fails (a prompt still open then stays for the user). The user's choice in the
    // chooser has no limit.
    std::chrono::seconds timeout{120};
    // How long the chooser takes no pick after it appears and after it regains the focus, so
    // that a key press or click meant for the page it covered does not pick an account. Cancel
    // acts at once. A key held down from before, or its repeats, never picks.
    std::chrono::milliseconds pick_delay{1000};
};

// Main thread: the provider's callbacks come through the thread's default main context, which
// the GTK loop runs.
std::shared_ptr<Provider> make_provider(Options options = {});

} // namespace platform::credentials::secret
