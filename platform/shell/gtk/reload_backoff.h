#pragma once

// When to reload a page whose web process ended abnormally. Reloading at once would let a page
// that kills its web process every time loop as fast as processes start, so each reload waits
// twice as long as the one before, up to a ceiling; a page that stayed up a while starts again
// from the first wait. Plain arithmetic on the times given; one per web view, on the main thread.

#include <chrono>
#include <optional>

namespace platform::shell::gtk {

class ReloadBackoff {
  public:
    using Clock = std::chrono::steady_clock;

    struct Settings {
        std::chrono::milliseconds first_delay{std::chrono::seconds(1)};
        std::chrono::milliseconds longest_delay{std::chrono::seconds(60)};
        // A page up this long after its reload counts as recovered.
        std::chrono::milliseconds stable_after{std::chrono::seconds(60)};
    };

    ReloadBackoff() = default;
    explicit ReloadBackoff(Settings settings) : m_settings(settings) {}

    // The web process ended at `now`: how long to wait before reloading. Assumes the reload is
    // made after that wait.
    std::chrono::milliseconds next_delay(Clock::time_point now);

  private:
    Settings m_settings;
    std::chrono::milliseconds m_delay{0};
    std::optional<Clock::time_point> m_reloaded_at;
};

} // namespace platform::shell::gtk
