#pragma once

// A page that stopped responding: a script of the page, or of a frame of another site in it, that
// never returns holds the web process, and with it the web application, for good. The engine
// notices that only when it hands the page the user's input, so the page is also asked, now and
// then, to run an empty script; when that goes unanswered for a while, a question on the page's
// window says the page is not responding and offers to wait for it or to reload it. Waiting asks
// again after the same while if the page still does not answer; reloading ends the page's web
// process (the owner brings the page back as after a crash); and when the page answers again the
// question goes by itself. Pages of hidden windows are not asked.
//
// Included by the GTK backend's .cpp files only. Main thread only.

#include <chrono>
#include <functional>
#include <string>

typedef struct _GCancellable GCancellable;
typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;

namespace platform::shell::gtk {

class UnresponsivePage {
  public:
    using Clock = std::chrono::steady_clock;

    // Watches `web_view`, shown in the GTK window `window`, until destroyed. The empty script runs
    // in the script world `world`, out of the page's own reach. `reload` ends the page's web
    // process so that the page is loaded again.
    UnresponsivePage(WebKitWebView* web_view, GtkWidget* window, std::string world,
                     std::function<void()> reload);
    ~UnresponsivePage();
    UnresponsivePage(const UnresponsivePage&) = delete;
    UnresponsivePage& operator=(const UnresponsivePage&) = delete;

    // Called by the signal handlers and the probe's callback.
    void engine_says_responsive(bool responsive);
    void probe_answered(GCancellable* probe);
    void page_replaced();
    void question_answered(int response);
    void question_destroyed() { m_question = nullptr; }
    void timer_due();

  private:
    void schedule(std::chrono::milliseconds delay);
    void send_probe();
    void ask();
    void dismiss_question();
    void drop_probe();
    [[nodiscard]] bool window_shown() const;

    WebKitWebView* m_web_view;
    GtkWidget* m_window;
    std::string m_world;
    std::function<void()> m_reload;
    unsigned m_timer = 0;
    // The empty script sent and not answered yet, and when it was sent (or when the engine last
    // saw the page answer, if later).
    GCancellable* m_probe = nullptr;
    Clock::time_point m_unanswered_since;
    // After a Wait, no question before this.
    Clock::time_point m_quiet_until;
    GtkWidget* m_question = nullptr;
};

} // namespace platform::shell::gtk
