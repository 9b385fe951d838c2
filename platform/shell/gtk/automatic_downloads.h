#pragma once

// Which downloads that no user action started are saved. A page can start downloads on its own
// (a hidden frame pointing at an attachment, a timer that clicks a link), and each one would
// leave a file in the Downloads folder and bring up the file manager to show it. So, as browsers
// guard against "automatic multiple downloads", such a download is saved only when it is the
// first for a while: none came in the `quiet` spell before it, saved or refused. A page that
// keeps starting downloads gets its first one saved and no other until it pauses that long.
// Refusals are reported once per burst: the first after a saved download says so.
//
// Downloads that the user's click or key press started are not counted here. Plain bookkeeping
// on the times given; owned by the GTK backend, on the main thread.

#include <chrono>
#include <optional>

namespace platform::shell::gtk {

class AutomaticDownloads {
  public:
    using Clock = std::chrono::steady_clock;

    struct Settings {
        // Longer than any page's own retry or polling of a file, short enough that a page that
        // offers one file on its own, now and then, has it saved.
        std::chrono::milliseconds quiet{std::chrono::minutes(1)};
    };

    enum class Verdict {
        Save,
        Refuse,
        // Refused, the first of its burst: worth a line to the user.
        RefuseAndReport,
    };

    AutomaticDownloads() = default;
    explicit AutomaticDownloads(Settings settings) : m_settings(settings) {}

    // A download that no user action started begins at `now`.
    [[nodiscard]] Verdict started(Clock::time_point now);

  private:
    Settings m_settings;
    std::optional<Clock::time_point> m_last;
    bool m_reported = false;
};

} // namespace platform::shell::gtk
