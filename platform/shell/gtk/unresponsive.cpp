#include "platform/shell/gtk/unresponsive.h"

#include "platform/base/callback_guard.h"
#include "platform/dialog_guard/dialog_guard.h"
#include "platform/shell/gtk/gobject_ref.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <exception>
#include <memory>
#include <utility>

namespace platform::shell::gtk {

namespace {

// How long the page may leave the empty script unanswered before the user is asked, and how long
// after a Wait it is asked again.
constexpr std::chrono::milliseconds patience{std::chrono::seconds(10)};
// How long after an answer the page is asked again.
constexpr std::chrono::milliseconds probe_every{std::chrono::seconds(5)};

enum Answer : int { Wait = 1, Reload = 2 };

using platform::guard;

guint milliseconds(std::chrono::milliseconds delay) {
    return static_cast<guint>(
        std::clamp<std::chrono::milliseconds::rep>(delay.count(), 0, G_MAXUINT));
}

// One empty script on its way: the watch, unless the probe was cancelled (the watch may be gone).
struct Probe {
    UnresponsivePage* watch;
    GObjectRef<GCancellable> cancellable;
};

void on_probe_done(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Probe> probe(static_cast<Probe*>(data));
    g_autoptr(GError) error = nullptr;
    if (JSCValue* value =
            webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error))
        g_object_unref(value);
    // Any other end, an error of the page's included, is an answer: the page's process ran it.
    if (!g_cancellable_is_cancelled(probe->cancellable.get()))
        guard("watching a page for answers, an answer",
              [&] { probe->watch->probe_answered(probe->cancellable.get()); });
}

void on_responsive_changed(GObject* web_view, GParamSpec*, gpointer data) {
    guard("watching a page for answers, the engine's word", [&] {
        static_cast<UnresponsivePage*>(data)->engine_says_responsive(
            webkit_web_view_get_is_web_process_responsive(WEBKIT_WEB_VIEW(web_view)) != FALSE);
    });
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent load_event, gpointer data) {
    if (load_event == WEBKIT_LOAD_COMMITTED)
        guard("watching a page for answers, a new page",
              [&] { static_cast<UnresponsivePage*>(data)->page_replaced(); });
}

void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
    guard("watching a page for answers, the page's end",
          [&] { static_cast<UnresponsivePage*>(data)->page_replaced(); });
}

gboolean on_timer(gpointer data) {
    guard("watching a page for answers, a check",
          [&] { static_cast<UnresponsivePage*>(data)->timer_due(); });
    return G_SOURCE_REMOVE;
}

void on_question_response(GtkDialog*, gint response, gpointer data) {
    guard("watching a page for answers, the answer",
          [&] { static_cast<UnresponsivePage*>(data)->question_answered(response); });
}

void on_question_destroy(GtkWidget*, gpointer data) {
    static_cast<UnresponsivePage*>(data)->question_destroyed();
}

} // namespace

UnresponsivePage::UnresponsivePage(WebKitWebView* web_view, GtkWidget* window, std::string world,
                                   std::function<void()> reload)
    : m_web_view(web_view), m_window(window), m_world(std::move(world)),
      m_reload(std::move(reload)) {
    g_signal_connect(web_view, "notify::is-web-process-responsive",
                     G_CALLBACK(on_responsive_changed), this);
    g_signal_connect(web_view, "load-changed", G_CALLBACK(on_load_changed), this);
    g_signal_connect(web_view, "web-process-terminated", G_CALLBACK(on_web_process_terminated),
                     this);
    schedule(probe_every);
}

UnresponsivePage::~UnresponsivePage() {
    g_clear_handle_id(&m_timer, g_source_remove);
    g_signal_handlers_disconnect_by_data(m_web_view, this);
    drop_probe();
    dismiss_question();
}

void UnresponsivePage::schedule(std::chrono::milliseconds delay) {
    g_clear_handle_id(&m_timer, g_source_remove);
    m_timer = g_timeout_add(milliseconds(delay), on_timer, this);
}

bool UnresponsivePage::window_shown() const {
    return gtk_widget_get_visible(m_window) != FALSE;
}

void UnresponsivePage::send_probe() {
    m_probe = g_cancellable_new();
    m_unanswered_since = Clock::now();
    // Runs on the page's main thread, after whatever the page runs there now.
    webkit_web_view_evaluate_javascript(m_web_view, "0", -1, m_world.c_str(), nullptr, m_probe,
                                        on_probe_done,
                                        new Probe{this, GObjectRef<GCancellable>::retain(m_probe)});
}

void UnresponsivePage::drop_probe() {
    if (!m_probe)
        return;
    g_cancellable_cancel(m_probe);
    g_clear_object(&m_probe);
}

void UnresponsivePage::timer_due() {
    m_timer = 0;
    if (!m_probe) {
        // A hidden window's page is left alone; it is looked at again once shown.
        if (window_shown())
            send_probe();
        schedule(m_probe ? patience : probe_every);
        return;
    }
    if (m_question)
        return;
    const auto now = Clock::now();
    const auto due = std::max(m_unanswered_since + patience, m_quiet_until);
    if (now < due) {
        schedule(std::chrono::ceil<std::chrono::milliseconds>(due - now));
        return;
    }
    if (!window_shown()) {
        schedule(probe_every);
        return;
    }
    ask();
}

void UnresponsivePage::probe_answered(GCancellable* probe) {
    if (probe != m_probe)
        return;
    g_clear_object(&m_probe);
    m_quiet_until = {};
    dismiss_question();
    schedule(probe_every);
}

void UnresponsivePage::engine_says_responsive(bool responsive) {
    if (responsive) {
        // The page ran something: the empty script gets its full patience from here on.
        m_unanswered_since = Clock::now();
        dismiss_question();
        if (m_probe)
            schedule(patience);
        return;
    }
    // The user's input went unanswered: no need to wait for the next look.
    if (!m_probe && window_shown()) {
        send_probe();
        schedule(patience);
    }
}

void UnresponsivePage::page_replaced() {
    drop_probe();
    m_quiet_until = {};
    dismiss_question();
    schedule(probe_every);
}

void UnresponsivePage::ask() {
    GtkWidget* dialog = gtk_message_dialog_new(
        GTK_WINDOW(m_window),
        static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
        GTK_MESSAGE_WARNING, GTK_BUTTONS_NONE, "The page is not responding");
    gtk_message_dialog_format_secondary_text(
        GTK_MESSAGE_DIALOG(dialog),
        "You can wait for it to answer again, or reload it; reloading it loses what was typed "
        "into it and not yet sent.");
    gtk_window_set_title(GTK_WINDOW(dialog), "Page not responding");
    GtkWidget* wait = gtk_dialog_add_button(GTK_DIALOG(dialog), "_Wait", Wait);
    gtk_dialog_add_button(GTK_DIALOG(dialog), "_Reload", Reload);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), Wait);
    // Asked while the user may be typing into the page: Reload takes no answer in the question's
    // first moments on screen or back in focus, nor from a key held from before.
    dialog_guard::guard_answers(GTK_DIALOG(dialog), {Reload});
    g_signal_connect(dialog, "response", G_CALLBACK(on_question_response), this);
    g_signal_connect(dialog, "destroy", G_CALLBACK(on_question_destroy), this);
    m_question = dialog;
    gtk_widget_show_all(dialog);
    gtk_widget_grab_focus(wait);
    gtk_window_present(GTK_WINDOW(dialog));
}

void UnresponsivePage::dismiss_question() {
    GtkWidget* question = std::exchange(m_question, nullptr);
    if (!question)
        return;
    g_signal_handlers_disconnect_by_data(question, this);
    gtk_widget_destroy(question);
}

void UnresponsivePage::question_answered(int response) {
    dismiss_question();
    if (response == Reload) {
        // The page's web process ends; the page it held is loaded again in a new one.
        drop_probe();
        schedule(probe_every);
        m_reload();
        return;
    }
    // Wait, Escape or the window closed: asked again if the page still does not answer.
    m_quiet_until = Clock::now() + patience;
    schedule(patience);
}

} // namespace platform::shell::gtk
