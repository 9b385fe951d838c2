#pragma once

// Which print requests of pages bring up the print dialog. A page asks to print with print(),
// and so can any frame in it, of any site: each request would put a modal dialog over the app.
// So, as browsers throttle scripted printing, a request shows the dialog only when a click or
// key press of the user led to it (the caller charges one to it, as for new windows), and only
// while no print dialog is open: one at a time, for all windows. Other requests are dropped,
// and reported once per burst: the first drop after a dialog showed, or after a quiet spell
// with no drop, says so; the rest go unreported.
//
// Plain bookkeeping on the times given; owned by the GTK backend, on the main thread.

#include <chrono>
#include <optional>

namespace platform::shell::gtk {

class PrintGuard {
  public:
    using Clock = std::chrono::steady_clock;

    struct Settings {
        // Longer than any page's pace of asking again, so that a page that keeps asking gets
        // one line for all of it.
        std::chrono::milliseconds quiet{std::chrono::minutes(1)};
    };

    enum class Verdict {
        Show,
        Drop,
        // Dropped, the first of its burst: worth a line to the user.
        DropAndReport,
    };

    // Why the last request was dropped.
    enum class Reason {
        NoUserAction,
        DialogOpen,
    };

    PrintGuard() = default;
    explicit PrintGuard(Settings settings) : m_settings(settings) {}

    // Whether a print dialog is open now. A request that comes meanwhile is dropped without
    // charging a press for it.
    bool is_dialog_open() const { return m_open; }

    // A page asks to print at `now`; `user_action` tells whether a press of the user was
    // charged to it. A request that is shown opens the dialog until closed() says it went.
    [[nodiscard]] Verdict requested(bool user_action, Clock::time_point now);
    // The dialog of the last request shown went.
    void closed() { m_open = false; }
    Reason last_reason() const { return m_reason; }

  private:
    Verdict drop(Reason reason, Clock::time_point now);

    Settings m_settings;
    bool m_open = false;
    std::optional<Clock::time_point> m_last_drop;
    Reason m_reason = Reason::NoUserAction;
};

} // namespace platform::shell::gtk
