#include "platform/dialog_guard/dialog_guard.h"

#include "platform/base/callback_guard.h"

#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

#include <algorithm>
#include <exception>
#include <set>
#include <vector>

namespace platform::dialog_guard {

namespace {

constexpr const char* guard_data_key = "velmora-dialog-guard";

// The keys that press the focused button or the dialog's default one.
bool presses_a_button(guint keyval) {
    switch (keyval) {
    case GDK_KEY_Return:
    case GDK_KEY_KP_Enter:
    case GDK_KEY_ISO_Enter:
    case GDK_KEY_space:
    case GDK_KEY_KP_Space:
        return true;
    default:
        return false;
    }
}

class Guard {
  public:
    Guard(GtkDialog* dialog, std::vector<int> guarded, std::chrono::milliseconds delay)
        : m_dialog(dialog), m_guarded(std::move(guarded)), m_delay(delay) {}
    ~Guard() { g_clear_handle_id(&m_hold, g_source_remove); }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

    [[nodiscard]] bool holds() const { return m_hold != 0; }

    // The dialog appeared or got the focus back: the user's keys may still be meant for the
    // window it covered.
    void restart() {
        if (!m_dialog)
            return;
        m_down.clear();
        m_stale = keys_down_now();
        g_clear_handle_id(&m_hold, g_source_remove);
        if (m_delay.count() <= 0)
            return;
        set_guarded_sensitive(false);
        const auto delay = std::min<std::chrono::milliseconds::rep>(m_delay.count(), G_MAXUINT);
        m_hold = g_timeout_add(static_cast<guint>(delay), on_hold_over, this);
    }

    // Whether the key event must not reach the dialog's widgets.
    [[nodiscard]] bool swallows(const GdkEventKey& event) {
        const guint16 key = event.hardware_keycode;
        if (event.type == GDK_KEY_RELEASE) {
            m_stale.erase(key);
            // The release of a press the dialog did not take does nothing either.
            return m_down.erase(key) == 0;
        }
        // Down since before the dialog had the focus, or a repeat of a key held down.
        if (m_stale.contains(key) || m_down.contains(key))
            return true;
        m_down.insert(key);
        return holds() && presses_a_button(event.keyval);
    }

    [[nodiscard]] bool stops(int response) const {
        return holds() &&
               std::find(m_guarded.begin(), m_guarded.end(), response) != m_guarded.end();
    }

    void dialog_destroyed() {
        g_clear_handle_id(&m_hold, g_source_remove);
        m_dialog = nullptr;
    }

  private:
    static gboolean on_hold_over(gpointer data) {
        auto* self = static_cast<Guard*>(data);
        self->m_hold = 0;
        self->set_guarded_sensitive(true);
        return G_SOURCE_REMOVE;
    }

    void set_guarded_sensitive(bool sensitive) {
        for (int response : m_guarded)
            gtk_dialog_set_response_sensitive(m_dialog, response, sensitive);
    }

    // The keys held down at this moment, by hardware code. GDK reports the repeats of a held key
    // (X's detectable auto-repeat) as presses without releases, which a press the dialog did not
    // see begin cannot be told from; the server's keymap says which keys are down. Elsewhere
    // than on X11 none is known, and the repeats are still caught as presses without releases.
    std::set<guint16> keys_down_now() const {
        std::set<guint16> down;
#ifdef GDK_WINDOWING_X11
        GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(m_dialog));
        if (GDK_IS_X11_DISPLAY(display)) {
            char keys[32] = {};
            XQueryKeymap(gdk_x11_display_get_xdisplay(display), keys);
            for (guint16 code = 0; code < 256; ++code) {
                if ((static_cast<unsigned char>(keys[code / 8]) >> (code % 8)) & 1U)
                    down.insert(code);
            }
        }
#endif
        return down;
    }

    GtkDialog* m_dialog;
    std::vector<int> m_guarded;
    std::chrono::milliseconds m_delay;
    // Runs while the guarded answers are held back.
    guint m_hold = 0;
    // Keys that were down when the dialog appeared or got the focus, until they are released.
    std::set<guint16> m_stale;
    // Keys whose press the dialog took, until they are released.
    std::set<guint16> m_down;
};

// No exception may unwind through GTK's frames; none is expected here.
using platform::guard;

gboolean on_shown(GtkWidget*, GdkEvent*, gpointer data) {
    guard("guarding a dialog, showing", [&] { static_cast<Guard*>(data)->restart(); });
    return FALSE;
}

gboolean on_key(GtkWidget*, GdkEventKey* event, gpointer data) {
    bool swallowed = false;
    guard("guarding a dialog, a key",
          [&] { swallowed = static_cast<Guard*>(data)->swallows(*event); });
    return swallowed ? TRUE : FALSE;
}

void on_response(GtkDialog* dialog, gint response, gpointer data) {
    if (static_cast<Guard*>(data)->stops(response))
        g_signal_stop_emission_by_name(dialog, "response");
}

void on_destroy(GtkWidget*, gpointer data) {
    static_cast<Guard*>(data)->dialog_destroyed();
}

} // namespace

void guard_answers(GtkDialog* dialog, std::initializer_list<int> guarded,
                   std::chrono::milliseconds delay) {
    auto* guard = new Guard(dialog, std::vector<int>(guarded), delay);
    g_object_set_data_full(G_OBJECT(dialog), guard_data_key, guard,
                           [](gpointer data) { delete static_cast<Guard*>(data); });
    // Handlers run in the order they were connected, before the class's own: the guard sees a
    // response, and every key press of the dialog's window, before the dialog does.
    g_signal_connect(dialog, "response", G_CALLBACK(on_response), guard);
    g_signal_connect(dialog, "key-press-event", G_CALLBACK(on_key), guard);
    g_signal_connect(dialog, "key-release-event", G_CALLBACK(on_key), guard);
    g_signal_connect(dialog, "map-event", G_CALLBACK(on_shown), guard);
    g_signal_connect(dialog, "focus-in-event", G_CALLBACK(on_shown), guard);
    g_signal_connect(dialog, "destroy", G_CALLBACK(on_destroy), guard);
    // Key events can reach the dialog before GTK reports it mapped: held from here on.
    guard->restart();
}

bool holds_answers(GtkDialog* dialog) {
    const auto* guard =
        static_cast<const Guard*>(g_object_get_data(G_OBJECT(dialog), guard_data_key));
    return guard && guard->holds();
}

} // namespace platform::dialog_guard
