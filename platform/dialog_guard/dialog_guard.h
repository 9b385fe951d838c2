#pragma once

// The guard of the questions the program asks in GTK dialogs (which application opens an address,
// which saved account signs in, whether to reload a page that stopped responding). A question may
// come up while the user is typing into or clicking on the window it covers, and the keys meant
// for that window must not answer it. So a guarded dialog:
//
// - takes none of its guarded answers (the ones that act: Open, OK, Reload) during its first
//   moments on screen, and again during its first moments back in focus: their buttons are shown
//   insensitive meanwhile, their mnemonics do nothing, a "response" with one of them is stopped
//   before the dialog's own handlers see it, and the keys that press a button (Return, Enter,
//   Space) press none. Escape, closing the dialog and a click on Cancel act at once;
// - never takes a key that was already down when it appeared or got the focus back, nor the
//   repeats of a held key: a key acts only from a press the dialog itself saw begin.
//
// Main thread only. The dialog owns its guard; it goes with the dialog.

#include <chrono>
#include <initializer_list>

typedef struct _GtkDialog GtkDialog;

namespace platform::dialog_guard {

inline constexpr std::chrono::milliseconds default_delay{1000};

// Guards `dialog` until it is destroyed. `guarded` are the responses that are held back for
// `delay` from now, again after the dialog is mapped and after each time it gains the focus (a
// delay of 0 or less holds none back; held keys are ignored all the same). Call it once the
// dialog has its buttons, before it is shown and before anything connects to its "response"
// signal.
void guard_answers(GtkDialog* dialog, std::initializer_list<int> guarded,
                   std::chrono::milliseconds delay = default_delay);

// Whether the guard of `dialog` holds its guarded answers back now; false for a dialog without a
// guard.
[[nodiscard]] bool holds_answers(GtkDialog* dialog);

} // namespace platform::dialog_guard
