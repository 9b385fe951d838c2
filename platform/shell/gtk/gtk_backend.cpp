#include "platform/shell/gtk/gtk_backend.h"

#include "platform/base/callback_guard.h"
#include "platform/base/fatal.h"
#include "platform/base/one_line.h"
#include "platform/shell/gtk/automatic_downloads.h"
#include "platform/shell/gtk/bridge_message.h"
#include "platform/shell/gtk/cookie_store.h"
#include "platform/shell/gtk/data_folder.h"
#include "platform/shell/gtk/download_path.h"
#include "platform/shell/gtk/download_space.h"
#include "platform/shell/gtk/gobject_ref.h"
#include "platform/shell/gtk/print_guard.h"
#include "platform/shell/gtk/relay_text.h"
#include "platform/shell/gtk/reload_backoff.h"
#include "platform/shell/gtk/shown_schemes.h"
#include "platform/shell/gtk/status_notifier.h"
#include "platform/shell/gtk/unresponsive.h"
#include "platform/shell/gtk/user_actions.h"
#include "platform/shell/gtk/user_downloads.h"
#include "platform/shell/runtime.h"
#include "platform/shell/scripts/scripts.h"

#include <glib-unix.h>
#include <glib/gstdio.h>
#include <gtk/gtk.h>
#include <sys/statvfs.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform::shell::gtk {

namespace {

// The bridge relay's isolated script world and the name of its message handler. Both must match
// scripts/bridge_relay.js. The handler exists in this world only, so the page's own scripts
// cannot post to it, and no frame but the top one can: the relay is injected there alone. The
// other frames run one script of ours in this world, the input reporter below, which posts to
// its own handler only.
constexpr const char* bridge_world = "shell-bridge";
constexpr const char* bridge_handler = "shellBridge";
constexpr const char* bridge_message_signal = "script-message-with-reply-received::shellBridge";
// The handler scripts/user_input.js reports the user's actions to, in the same world, from every
// frame: a click inside a frame is the user's as much as one on the page around it.
constexpr const char* input_handler = "shellInput";
constexpr const char* input_message_signal = "script-message-received::shellInput";

using platform::cut_for_line;
using platform::CutText;
using platform::guard;
using platform::guard_or;

// Whether posted tasks may still run. Shared with the reply channels of pending page calls,
// which may be answered from a worker after the backend is gone.
struct LoopGate {
    std::atomic<bool> ended{false};
};

gboolean run_posted_task(gpointer data) {
    guard("posted task", [&] { (*static_cast<std::function<void()>*>(data))(); });
    return G_SOURCE_REMOVE;
}

void delete_posted_task(gpointer data) {
    delete static_cast<std::function<void()>*>(data);
}

bool post_to_main(const LoopGate& gate, std::function<void()> task) {
    if (gate.ended.load())
        return false;
    // Always queued, never run here: g_main_context_invoke would run the task on the calling
    // thread whenever that thread manages to acquire the default context. GLib dispatches idle
    // sources of one priority in the order they were added, so tasks keep their call order.
    g_idle_add_full(G_PRIORITY_DEFAULT, run_posted_task, new std::function<void()>(std::move(task)),
                    delete_posted_task);
    return true;
}

// One page call waiting for its answer: WebKit's reply handle and the JavaScript context to make
// the answer's value in. Made, answered and released on the main thread only.
class PendingReply {
  public:
    PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
        : m_reply(webkit_script_message_reply_ref(reply)),
          m_context(GObjectRef<JSCContext>::retain(context)) {}
    ~PendingReply() { webkit_script_message_reply_unref(m_reply); }
    PendingReply(const PendingReply&) = delete;
    PendingReply& operator=(const PendingReply&) = delete;

    // The answer is a JSON text rather than a JavaScript value so that an error's JSON value
    // reaches the page as it is; WebKit's own error path would turn it into a message string.
    void answer(const std::string& text) {
        GObjectRef<JSCValue> value(jsc_value_new_string(m_context.get(), text.c_str()));
        webkit_script_message_reply_return_value(m_reply, value.get());
    }

  private:
    WebKitScriptMessageReply* m_reply;
    GObjectRef<JSCContext> m_context;
};

// The reply channel handed to the runtime. It may be answered on any thread; the answer itself is
// given on the main thread. Only the first answer is taken.
Responder make_responder(std::shared_ptr<LoopGate> gate, std::unique_ptr<PendingReply> pending) {
    auto slot = std::make_shared<std::atomic<PendingReply*>>(pending.release());
    return Responder([gate = std::move(gate), slot](bool ok, const nlohmann::json& value) {
        PendingReply* reply = slot->exchange(nullptr);
        if (!reply)
            return;
        try {
            std::string text = bridge_reply(ok, value);
            // Once the loop has ended the reply cannot be answered on the main thread any more;
            // it is then left unreleased rather than touched on this thread.
            post_to_main(*gate, [reply, text = std::move(text)] {
                reply->answer(text);
                delete reply;
            });
        } catch (const std::exception& error) {
            g_warning("answering a page call: %s", error.what());
        }
    });
}

WindowEvent window_event(WindowEvent::Kind kind) {
    WindowEvent event;
    event.kind = kind;
    return event;
}

std::string text_or_empty(const char* text) {
    return text ? std::string(text) : std::string();
}

// Whether the body ended before the length the server announced. The engine reports such a
// download as finished when the server spoke HTTP/1.0. A body sent with a content coding is
// measured after decoding, so its length cannot be compared.
bool ended_early(WebKitDownload* download) {
    WebKitURIResponse* response = webkit_download_get_response(download);
    if (!response)
        return false;
    const guint64 announced = webkit_uri_response_get_content_length(response);
    if (announced == 0)
        return false;
    SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response);
    const char* coding =
        headers ? soup_message_headers_get_one(headers, "Content-Encoding") : nullptr;
    if (coding && g_ascii_strcasecmp(coding, "identity") != 0)
        return false;
    return webkit_download_get_received_data_length(download) < announced;
}

// What the server announced of a download's length; 0 when it announced none. A body sent with
// a content coding grows when decoded, so this is the least it writes.
std::uint64_t announced_length(WebKitDownload* download) {
    WebKitURIResponse* response = webkit_download_get_response(download);
    return response ? webkit_uri_response_get_content_length(response) : 0;
}

// `text` fit for one line on stderr: control characters shown as "?", and no longer than `most`
// bytes (cut at a character boundary). File names and addresses come from servers.
std::string one_line(std::string_view text, std::size_t most = 4000) {
    CutText cut = cut_for_line(text, most);
    if (cut.left_out > 0)
        cut.text += "…";
    return std::move(cut.text);
}

// The name a download is saved under unless that is taken: the suggested name made safe and
// short as propose_download_path makes it.
std::string download_file_name(const std::string& suggested) {
    return propose_download_path("", suggested, [](const std::string&) { return false; });
}

// One line on stderr about the download of `name`: what became of it and why.
void report_download(const std::string& name, const std::string& what) {
    std::fprintf(stderr, "download \"%s\" %s\n", one_line(name, 300).c_str(),
                 one_line(what).c_str());
    std::fflush(stderr);
}

std::uint64_t file_system_size(const struct statvfs& space) {
    return std::uint64_t{space.f_blocks} * space.f_frsize;
}

// What the user may still write there (root may write into a part kept back for it).
std::uint64_t available_space(const struct statvfs& space) {
    return std::uint64_t{space.f_bavail} * space.f_frsize;
}

// The reserve of the file system of `folder`, for a line on stderr.
std::string reserve_text(const std::string& folder, const struct statvfs& space) {
    return "the " + size_text(free_space_reserve(file_system_size(space))) +
           " that downloads keep free on the file system of " + folder + " (" +
           std::to_string(reserve_percent) + " % of it, " + size_text(reserve_cap_bytes) +
           " at most)";
}

class GtkBackend;

// One window and its web view, kept by label. Owned by the backend, lives on the main thread.
// Every signal handler of the window's objects has this entry as its data; they are all
// disconnected before the entry goes.
struct WindowEntry {
    GtkBackend* backend = nullptr;
    std::string label;
    // A GTK 3 toplevel belongs to GTK: it is destroyed, never unreffed.
    GtkWidget* window = nullptr;
    GObjectRef<WebKitWebView> web_view;
    GObjectRef<WebKitUserContentManager> content_manager;
    // The top frame's page as the engine committed it last; empty before the first commit. This,
    // not anything a message says, is the page a call is judged by.
    std::string committed_uri;
    std::vector<std::pair<gpointer, gulong>> handlers;
    // The page is brought back after its web process ended abnormally, at this back-off's pace;
    // reload_source is the pending reload, if any.
    ReloadBackoff reload_backoff;
    guint reload_source = 0;
    // Asks the user about the page when it stops responding; `ending_unresponsive` is set while
    // the web process is being ended at the user's word, to be brought back as after a crash.
    std::unique_ptr<UnresponsivePage> unresponsive;
    bool ending_unresponsive = false;
    // The user's actions on the page, each charged at most to one new-window request or one
    // navigation to an address the engine cannot show.
    UserActions user_actions;
    // Which downloads the same actions led to. A ledger of its own: one click may both open a
    // window and download a file.
    UserDownloads user_downloads;
    // The same actions, each charged at most to one print request (print_requested). A ledger
    // of its own: a click on a print button that also opens a window does both, and printing
    // never spends the press a window or a download needs.
    UserActions print_actions;

    void connect(gpointer instance, const char* signal, GCallback callback) {
        handlers.emplace_back(instance, g_signal_connect(instance, signal, callback, this));
    }
    void disconnect_all() {
        g_clear_handle_id(&reload_source, g_source_remove);
        unresponsive.reset();
        for (auto& [instance, id] : handlers)
            g_signal_handler_disconnect(instance, id);
        handlers.clear();
    }
};

// One download of a web view of ours, from its start to its finished signal.
struct DownloadEntry {
    GObjectRef<WebKitDownload> download;
    std::string label;
    std::string url;
    // The name it is saved under once complete (numbered then if it is taken), as lines on
    // stderr name it, and the name that is numbered.
    std::string name;
    std::string suggested;
    // The folder of its own it is written in until then.
    std::optional<DownloadStage> stage;
    bool failed = false;
    // Cancelled at its destination, before anything was written: also when no user action
    // started it and it came too soon after another such one.
    bool refused = false;
    // Its end was told on stderr already (stopped here, or failed on its way): the engine's
    // failure that follows goes untold.
    bool reported = false;
    std::vector<gulong> handlers;
};

// The GTK backend. Owned by the runtime; lives on the main thread (post() excepted).
class GtkBackend final : public Backend {
  public:
    GtkBackend() = default;
    ~GtkBackend() override;
    GtkBackend(const GtkBackend&) = delete;
    GtkBackend& operator=(const GtkBackend&) = delete;

    Result<void> initialize(Runtime& runtime) override;
    void run() override;
    bool post(std::function<void()> task) override {
        return post_to_main(*m_gate, std::move(task));
    }
    void quit() override;
    Result<void> create_window(const WindowConfig& config,
                               const std::vector<std::string>& init_scripts) override;
    bool has_window(std::string_view label) const override { return m_windows.contains(label); }
    Result<void> window_operation(std::string_view label, WindowOperation op) override;
    Result<void> eval(std::string_view label, const std::string& script) override;
    Result<NativeWindow> native_window(std::string_view label) override;

    Result<void> create_menu_item(std::uint64_t item, const MenuItemState& state) override {
        return trays().create_menu_item(item, state);
    }
    Result<void> set_menu_item_text(std::uint64_t item, const std::string& text) override {
        return trays().set_menu_item_text(item, text);
    }
    Result<void> set_menu_item_enabled(std::uint64_t item, bool enabled) override {
        return trays().set_menu_item_enabled(item, enabled);
    }
    Result<void> set_menu_item_checked(std::uint64_t item, bool checked) override {
        return trays().set_menu_item_checked(item, checked);
    }
    Result<void> create_menu(std::uint64_t menu, const std::vector<std::uint64_t>& items) override {
        return trays().create_menu(menu, items);
    }
    Result<void> insert_menu_item(std::uint64_t menu, std::uint64_t item,
                                  std::size_t position) override {
        return trays().insert_menu_item(menu, item, position);
    }
    Result<void> create_tray(const TrayState& state) override { return trays().create_tray(state); }
    Result<void> set_tray_tooltip(std::string_view tray,
                                  const std::optional<std::string>& tooltip) override {
        return trays().set_tray_tooltip(tray, tooltip);
    }
    Result<void> set_tray_title(std::string_view tray,
                                const std::optional<std::string>& title) override {
        return trays().set_tray_title(tray, title);
    }

    bool run_until(const std::function<bool()>& done, std::chrono::milliseconds timeout);

    // Called by the signal handlers below.
    Runtime& runtime() { return *m_runtime; }
    void loop_ready();
    void page_message(WindowEntry& entry, JSCValue* value, WebKitScriptMessageReply* reply);
    void window_destroyed(WindowEntry& entry);
    void web_process_ended(WindowEntry& entry, WebKitWebProcessTerminationReason reason);
    void download_started(WebKitDownload* download);
    bool decide_destination(WebKitDownload* download, const char* suggested_name);
    void download_received(guint64 length);
    void download_failed(WebKitDownload* download, const GError* error);
    void download_finished(WebKitDownload* download);
    void print_requested(WindowEntry& entry, WebKitPrintOperation* operation);

  private:
    // Made at the first tray or menu operation: a program without a tray never touches the bus.
    StatusNotifierTrays& trays() {
        if (!m_trays)
            m_trays = std::make_unique<StatusNotifierTrays>(*m_runtime);
        return *m_trays;
    }
    void schedule_loop_ready();
    WindowEntry* find_window(std::string_view label);
    WindowEntry* find_window(WebKitWebView* web_view);
    bool refuse_as_automatic(WindowEntry& window, std::string_view url);
    void look_at_free_space();
    void cancel_downloads();
    void remove_abandoned_downloads_once();
    static gboolean on_abandoned_downloads_due(gpointer data);

    Runtime* m_runtime = nullptr;
    std::shared_ptr<LoopGate> m_gate = std::make_shared<LoopGate>();
    GMainLoop* m_loop = nullptr;
    bool m_quit_requested = false;
    bool m_loop_ready_scheduled = false;
    guint m_loop_ready_source = 0;
    // Shared by every window: one data folder, one cookie store.
    GObjectRef<WebKitWebContext> m_web_context;
    gulong m_download_started_handler = 0;
    std::map<std::string, std::unique_ptr<WindowEntry>, std::less<>> m_windows;
    std::map<WebKitDownload*, std::unique_ptr<DownloadEntry>> m_downloads;
    // Shared by every window, so that a page cannot spread its downloads over windows.
    AutomaticDownloads m_automatic_downloads;
    // Shared by every window: one print dialog at a time.
    PrintGuard m_print_guard;
    // Bytes that downloads received since the free space was last looked at, and after how many
    // it is looked at again (0: at the next data).
    std::uint64_t m_received_since_look = 0;
    std::uint64_t m_look_after = 0;
    // What downloads of runs that could not clean up left is removed once, soon after the start.
    bool m_abandoned_downloads_removed = false;
    guint m_abandoned_downloads_source = 0;
    std::unique_ptr<StatusNotifierTrays> m_trays;
};

// --- signal handlers, next to nothing but their connect calls below ---

gboolean on_loop_ready(gpointer data) {
    static_cast<GtkBackend*>(data)->loop_ready();
    return G_SOURCE_REMOVE;
}

gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer data) {
    auto& entry = *static_cast<WindowEntry*>(data);
    // On failure the window stays: losing it for good is worse than a close that did nothing.
    return guard_or("delete-event", TRUE, [&]() -> gboolean {
        WindowEvent event = window_event(WindowEvent::Kind::CloseRequested);
        entry.backend->runtime().window_event(entry.label, event);
        // FALSE lets GTK destroy the window; "destroy" then reports it.
        return event.is_close_prevented() ? TRUE : FALSE;
    });
}

void on_destroy(GtkWidget*, gpointer data) {
    auto& entry = *static_cast<WindowEntry*>(data);
    guard("destroy", [&] { entry.backend->window_destroyed(entry); });
}

gboolean on_focus_in_event(GtkWidget*, GdkEventFocus*, gpointer data) {
    auto& entry = *static_cast<WindowEntry*>(data);
    guard("focus-in-event", [&] {
        WindowEvent event = window_event(WindowEvent::Kind::Focused);
        entry.backend->runtime().window_event(entry.label, event);
    });
    return FALSE;
}

gboolean on_focus_out_event(GtkWidget*, GdkEventFocus*, gpointer data) {
    auto& entry = *static_cast<WindowEntry*>(data);
    guard("focus-out-event", [&] {
        WindowEvent event = window_event(WindowEvent::Kind::Unfocused);
        entry.backend->runtime().window_event(entry.label, event);
    });
    return FALSE;
}

void on_load_changed(WebKitWebView* web_view, WebKitLoadEvent load_event, gpointer data) {
    auto& entry = *static_cast<WindowEntry*>(data);
    guard("load-changed", [&] {
        std::string uri = text_or_empty(webkit_web_view_get_uri(web_view));
        switch (load_event) {
        case WEBKIT_LOAD_STARTED:
            entry.backend->runtime().page_load(
                entry.label, PageLoadEvent{PageLoadEvent::Kind::Started, std::move(uri)});
            break;
        case WEBKIT_LOAD_COMMITTED:
            // From here on the top frame shows this page; calls are judged by it.
            entry.committed_uri = std::move(uri);
            entry.backend->runtime().page_committed(entry.label);
            break;
        case WEBKIT_LOAD_FINISHED:
            entry.backend->runtime().page_load(
                entry.label, PageLoadEvent{PageLoadEvent::Kind::Finished, std::move(uri)});
            break;
        case WEBKIT_LOAD_REDIRECTED:
            break;
        }
    });
}

// The user started an action on the page (0; 2: typed a character), or clicked a control of it
// (1) (scripts/user_input.js). Presses are numbered across all web views, on the main thread; a
// click is the newest press's.
void on_user_input_received(WebKitUserContentManager*, WebKitJavascriptResult* message,
                            gpointer data) {
    static std::uint64_t last_number = 0;
    auto& entry = *static_cast<WindowEntry*>(data);
    guard("script-message-received", [&] {
        const auto now = UserActions::Clock::now();
        JSCValue* value = webkit_javascript_result_get_js_value(message);
        const int kind = jsc_value_is_number(value) ? jsc_value_to_int32(value) : 0;
        if (kind == 1) {
            entry.user_downloads.clicked(last_number, now);
            return;
        }
        ++last_number;
        entry.user_actions.pressed(last_number, now);
        entry.user_downloads.pressed(last_number, now, kind == 2);
        entry.print_actions.pressed(last_number, now);
    });
}

// Hands the address a navigation action asks for to the window's new-window handler, charged to
// the user's newest press. Without the engine's word that a gesture led here, no press is
// charged: the request came from a timer or a load, not from the user.
void hand_on_new_window(WindowEntry& entry, WebKitNavigationAction* action) {
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    NewWindowRequest new_window;
    new_window.url = text_or_empty(request ? webkit_uri_request_get_uri(request) : nullptr);
    if (webkit_navigation_action_is_user_gesture(action))
        new_window.user_action = entry.user_actions.charge(UserActions::Clock::now());
    entry.backend->runtime().new_window(entry.label, new_window);
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
    auto& entry = *static_cast<WindowEntry*>(data);
    guard("create", [&] { hand_on_new_window(entry, action); });
    // Whatever the answer, the engine never gets a window of its own: every window is made by
    // the shell, with a label the permission table can judge and the bridge set up.
    return nullptr;
}

// The engine's text as it is, not copied: an address may be a data: URL of megabytes.
std::string_view view_or_empty(const char* text) {
    return text ? std::string_view(text) : std::string_view();
}

// Notes, for the downloads that may come of them, the navigations that the engine says a user
// gesture led to, and the answers that frames other than the top one get.
void note_for_downloads(WindowEntry& entry, WebKitPolicyDecision* decision,
                        WebKitPolicyDecisionType type) {
    const auto now = UserDownloads::Clock::now();
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
        auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
        WebKitURIRequest* request = webkit_response_policy_decision_get_request(response);
        if (request && !webkit_response_policy_decision_is_main_frame_main_resource(response))
            entry.user_downloads.frame_answered(view_or_empty(webkit_uri_request_get_uri(request)),
                                                now);
        return;
    }
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    if (request)
        entry.user_downloads.navigated(view_or_empty(webkit_uri_request_get_uri(request)),
                                       webkit_navigation_action_is_user_gesture(action),
                                       webkit_navigation_action_is_redirect(action), now);
}

// A frame of the web view, the top one or any other, is about to navigate. An address the engine
// cannot show (mail, phone, any other scheme) would put its error page in place of the frame's
// page, for the top frame in place of the web application; such a navigation is not loaded and
// its address goes the way of a new-window request, to the handler that opens addresses on the
// desktop. Responses (downloads among them) and new windows are decided elsewhere; every
// decision is noted first for the downloads that may come of it.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
    auto& entry = *static_cast<WindowEntry*>(data);
    guard("decide-policy", [&] { note_for_downloads(entry, decision, type); });
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION)
        return FALSE;
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    if (is_shown_in_frame(request ? webkit_uri_request_get_uri(request) : nullptr))
        return FALSE;
    // Ignored before anything else can fail: the page stays as it is whatever the handler does.
    webkit_policy_decision_ignore(decision);
    // The handler's answer is for windows; a navigation is never loaded here either way.
    guard("decide-policy", [&] { hand_on_new_window(entry, action); });
    return TRUE;
}

gboolean on_script_message_with_reply_received(WebKitUserContentManager*, JSCValue* value,
                                               WebKitScriptMessageReply* reply, gpointer data) {
    auto& entry = *static_cast<WindowEntry*>(data);
    // TRUE in every case: page_message always answers, now or later, and holds the reply until
    // then. Should it fail before it took the reply, WebKit answers the page with undefined.
    guard("script-message-with-reply-received",
          [&] { entry.backend->page_message(entry, value, reply); });
    return TRUE;
}

// A page of the web view, in any of its frames, asks to print. TRUE in every case: the engine's
// own handler would show the dialog for any request.
gboolean on_print(WebKitWebView*, WebKitPrintOperation* operation, gpointer data) {
    auto& entry = *static_cast<WindowEntry*>(data);
    guard("print", [&] { entry.backend->print_requested(entry, operation); });
    return TRUE;
}

void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                               gpointer data) {
    auto& entry = *static_cast<WindowEntry*>(data);
    guard("web-process-terminated", [&] { entry.backend->web_process_ended(entry, reason); });
}

gboolean on_reload_due(gpointer data) {
    auto& entry = *static_cast<WindowEntry*>(data);
    entry.reload_source = 0;
    // A new web process starts for the reload; the relay and the page's scripts come with the
    // new page, and its commit drops the listeners of the page that died.
    guard("reload", [&] { webkit_web_view_reload(entry.web_view.get()); });
    return G_SOURCE_REMOVE;
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
    guard("download-started", [&] { static_cast<GtkBackend*>(data)->download_started(download); });
}

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested_name, gpointer data) {
    return guard_or("decide-destination", FALSE, [&]() -> gboolean {
        return static_cast<GtkBackend*>(data)->decide_destination(download, suggested_name);
    });
}

void on_download_received(WebKitDownload*, guint64 length, gpointer data) {
    guard("received-data", [&] { static_cast<GtkBackend*>(data)->download_received(length); });
}

void on_download_failed(WebKitDownload* download, GError* error, gpointer data) {
    guard("failed", [&] { static_cast<GtkBackend*>(data)->download_failed(download, error); });
}

void on_download_finished(WebKitDownload* download, gpointer data) {
    guard("finished", [&] { static_cast<GtkBackend*>(data)->download_finished(download); });
}

gboolean on_deadline(gpointer data) {
    *static_cast<bool*>(data) = true;
    return G_SOURCE_REMOVE;
}

// The engine's context of the app's windows. Pages keep their cookies, localStorage and
// IndexedDB in the app's data folder and the engine its caches in the app's cache folder, both
// named after the bundle identifier: the same folders the engine picks on its own for a program
// of that name, so data of earlier versions stays where it is and readable. The engine keeps
// cookies in memory only unless given a store, which would sign the user out at every start.
GObjectRef<WebKitWebContext> make_web_context(const std::string& identifier) {
    auto folders = web_data_folders(identifier, g_get_user_data_dir(), g_get_user_cache_dir());
    if (!folders) {
        std::fprintf(stderr, "web data: %s; pages keep nothing after the app ends\n",
                     folders.error().message.c_str());
        g_autoptr(WebKitWebsiteDataManager) ephemeral = webkit_website_data_manager_new_ephemeral();
        return GObjectRef<WebKitWebContext>(
            webkit_web_context_new_with_website_data_manager(ephemeral));
    }
    // The cache folder only saves time, so a failure there goes unreported: the engine then
    // fetches again what it cannot keep.
    (void)make_private_folder(folders->cache);
    // Checked before the engine opens it: the engine's cookie jar would take a damaged store
    // without complaint and then keep no cookie in it.
    Result<CookieStore> cookie_store = make_private_folder(folders->data).and_then([&] {
        return prepare_checked_cookie_store(folders->data);
    });

    g_autoptr(WebKitWebsiteDataManager) data_manager =
        webkit_website_data_manager_new("base-data-directory", folders->data.c_str(),
                                        "base-cache-directory", folders->cache.c_str(), nullptr);
    GObjectRef<WebKitWebContext> context(
        webkit_web_context_new_with_website_data_manager(data_manager));
    WebKitCookieManager* cookies = webkit_website_data_manager_get_cookie_manager(data_manager);
    // The engine's default, named so that it stays: the web application's own cookies, no
    // third-party ones.
    webkit_cookie_manager_set_accept_policy(cookies, WEBKIT_COOKIE_POLICY_ACCEPT_NO_THIRD_PARTY);
    if (cookie_store) {
        if (cookie_store->notice)
            std::fprintf(stderr, "web data: %s\n", cookie_store->notice->c_str());
        webkit_cookie_manager_set_persistent_storage(cookies, cookie_store->path.c_str(),
                                                     WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    } else
        std::fprintf(stderr, "web data: %s; cookies are kept in memory until the app ends\n",
                     cookie_store.error().message.c_str());
    return context;
}

// Compositing on the GPU path runs as software GL on machines without a GPU and then costs
// about half of the app's memory and a dozen threads, for pages of text and forms that gain
// nothing from it. VELMORA_GPU_COMPOSITING=1 asks for it again (the engine then decides as it
// would on its own).
bool is_gpu_compositing_wanted() {
    const char* gpu = g_getenv("VELMORA_GPU_COMPOSITING");
    return gpu && std::string_view(gpu) == "1";
}

// The engine's settings of a web view.
GObjectRef<WebKitSettings> make_web_settings() {
    GObjectRef<WebKitSettings> settings(webkit_settings_new());
    if (!is_gpu_compositing_wanted())
        webkit_settings_set_hardware_acceleration_policy(settings.get(),
                                                         WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    return settings;
}

// An open print dialog runs a loop of its own inside the main loop until it is closed: the
// program would not end (at logout, on SIGTERM) before the user closed it. Closed as cancelled.
void close_print_dialogs() {
    const GType print_dialog = g_type_from_name("GtkPrintUnixDialog");
    if (print_dialog == 0)
        return;
    // The list holds no references of its own; a response may destroy the windows in it.
    std::vector<GObjectRef<GtkWidget>> dialogs;
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* item = toplevels; item; item = item->next) {
        if (G_TYPE_CHECK_INSTANCE_TYPE(item->data, print_dialog))
            dialogs.push_back(GObjectRef<GtkWidget>::retain(GTK_WIDGET(item->data)));
    }
    g_list_free(toplevels);
    for (const auto& dialog : dialogs)
        gtk_dialog_response(GTK_DIALOG(dialog.get()), GTK_RESPONSE_CANCEL);
}

// --- the backend ---

GtkBackend::~GtkBackend() {
    g_clear_handle_id(&m_loop_ready_source, g_source_remove);
    g_clear_handle_id(&m_abandoned_downloads_source, g_source_remove);
    // Disconnect first: GTK and WebKit may still emit while windows and downloads go away.
    for (auto& [download, entry] : m_downloads) {
        for (gulong id : entry->handlers)
            g_signal_handler_disconnect(download, id);
    }
    m_downloads.clear();
    if (m_download_started_handler != 0)
        g_signal_handler_disconnect(m_web_context.get(), m_download_started_handler);
    for (auto& [label, entry] : m_windows) {
        entry->disconnect_all();
        gtk_widget_destroy(entry->window);
    }
    m_windows.clear();
    if (m_loop)
        g_main_loop_unref(m_loop);
}

Result<void> GtkBackend::initialize(Runtime& runtime) {
    // Without GPU compositing the UI process has no use for the engine's DMA-BUF renderer, whose
    // set-up starts software GL (seventeen threads) and delays the first paint. Set before the
    // toolkit starts any thread that could read the environment; a user's own setting stays.
    if (!is_gpu_compositing_wanted())
        g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
    if (!gtk_init_check(nullptr, nullptr))
        return fail(
            ErrorCode::Unavailable,
            "cannot open a display for the window shell (is DISPLAY or WAYLAND_DISPLAY set?)");
    m_runtime = &runtime;
    // The program name names the engine's data directories and the windows' class.
    if (!g_get_prgname() && !runtime.context().config.identity.identifier.empty())
        g_set_prgname(runtime.context().config.identity.identifier.c_str());
    m_loop = g_main_loop_new(nullptr, FALSE);
    m_web_context = make_web_context(runtime.context().config.identity.identifier);
    if (const auto& demo = runtime.context().demo_certificate) {
        g_autoptr(GError) error = nullptr;
        g_autoptr(GTlsCertificate) certificate =
            g_tls_certificate_new_from_pem(demo->pem.c_str(), -1, &error);
        if (!certificate)
            return fail(ErrorCode::InvalidInput, std::string("the demo certificate is unusable: ") +
                                                     (error ? error->message : "unknown error"));
        webkit_web_context_allow_tls_certificate_for_host(m_web_context.get(), certificate,
                                                          demo->host.c_str());
    }
    m_download_started_handler = g_signal_connect(m_web_context.get(), "download-started",
                                                  G_CALLBACK(on_download_started), this);
    return {};
}

void GtkBackend::schedule_loop_ready() {
    if (m_loop_ready_scheduled)
        return;
    m_loop_ready_scheduled = true;
    m_loop_ready_source = g_idle_add_full(G_PRIORITY_DEFAULT, on_loop_ready, this, nullptr);
}

void GtkBackend::loop_ready() {
    m_loop_ready_source = 0;
    guard("loop ready", [&] { m_runtime->loop_ready(); });
}

// The desktop's way of quitting an application (logging out, a system shutdown, kill) is a
// signal; it asks the loop to exit like any other exit request, so that the services clean up.
namespace {

gboolean on_exit_signal(gpointer data) {
    auto* runtime = static_cast<Runtime*>(data);
    guard("exit signal", [&] { runtime->request_exit(0); });
    return G_SOURCE_CONTINUE;
}

} // namespace

void GtkBackend::run() {
    schedule_loop_ready();
    guint signal_sources[] = {g_unix_signal_add(SIGTERM, on_exit_signal, m_runtime),
                              g_unix_signal_add(SIGINT, on_exit_signal, m_runtime),
                              g_unix_signal_add(SIGHUP, on_exit_signal, m_runtime)};
    // Low priority: the window comes first.
    m_abandoned_downloads_source =
        g_idle_add_full(G_PRIORITY_LOW, on_abandoned_downloads_due, this, nullptr);
    if (!m_quit_requested)
        g_main_loop_run(m_loop);
    for (guint source : signal_sources)
        g_source_remove(source);
    cancel_downloads();
    m_gate->ended.store(true);
    if (m_trays)
        m_trays->flush();
}

void GtkBackend::quit() {
    m_quit_requested = true;
    if (m_loop)
        g_main_loop_quit(m_loop);
    if (m_print_guard.is_dialog_open())
        close_print_dialogs();
}

bool GtkBackend::run_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    schedule_loop_ready();
    bool timed_out = false;
    const auto interval = static_cast<guint>(
        std::clamp<std::chrono::milliseconds::rep>(timeout.count(), 0, G_MAXUINT));
    guint deadline =
        g_timeout_add_full(G_PRIORITY_DEFAULT, interval, on_deadline, &timed_out, nullptr);
    while (!done() && !timed_out && !m_quit_requested)
        g_main_context_iteration(nullptr, TRUE);
    if (!timed_out)
        g_source_remove(deadline);
    return done();
}

WindowEntry* GtkBackend::find_window(std::string_view label) {
    auto found = m_windows.find(label);
    return found == m_windows.end() ? nullptr : found->second.get();
}

WindowEntry* GtkBackend::find_window(WebKitWebView* web_view) {
    for (auto& [label, entry] : m_windows) {
        if (entry->web_view.get() == web_view)
            return entry.get();
    }
    return nullptr;
}

// Which frames of a page a script is injected into.
enum class Frames { Top, All };

void add_user_script(WebKitUserContentManager* manager, std::string_view source, const char* world,
                     Frames frames) {
    const std::string text(source);
    const WebKitUserContentInjectedFrames injected = frames == Frames::All
                                                         ? WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES
                                                         : WEBKIT_USER_CONTENT_INJECT_TOP_FRAME;
    WebKitUserScript* script =
        world
            ? webkit_user_script_new_for_world(text.c_str(), injected,
                                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world,
                                               nullptr, nullptr)
            : webkit_user_script_new(text.c_str(), injected,
                                     WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(manager, script);
    webkit_user_script_unref(script);
}

void set_window_icon(GtkWindow* window, const std::optional<Image>& icon) {
    if (!icon || icon->width == 0 || icon->height == 0 ||
        icon->rgba.size() != std::size_t{icon->width} * icon->height * 4) {
        return;
    }
    // The image is constant data of the program, so GdkPixbuf may refer to it in place.
    g_autoptr(GBytes) bytes = g_bytes_new_static(icon->rgba.data(), icon->rgba.size());
    g_autoptr(GdkPixbuf) pixbuf = gdk_pixbuf_new_from_bytes(
        bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon->width),
        static_cast<int>(icon->height), static_cast<int>(icon->width * 4));
    gtk_window_set_icon(window, pixbuf);
}

// The page of the window is watched for a script that never returns; the user may end it.
void watch_for_unresponsive_page(WindowEntry& entry) {
    WindowEntry* owner = &entry;
    entry.unresponsive = std::make_unique<UnresponsivePage>(
        entry.web_view.get(), entry.window, bridge_world, [owner] {
            owner->ending_unresponsive = true;
            webkit_web_view_terminate_web_process(owner->web_view.get());
        });
}

Result<void> GtkBackend::create_window(const WindowConfig& config,
                                       const std::vector<std::string>& init_scripts) {
    if (m_windows.contains(config.label))
        return fail(ErrorCode::InvalidInput,
                    "a window labelled \"" + config.label + "\" exists already");

    auto entry = std::make_unique<WindowEntry>();
    entry->backend = this;
    entry->label = config.label;

    entry->content_manager =
        GObjectRef<WebKitUserContentManager>(webkit_user_content_manager_new());
    WebKitUserContentManager* manager = entry->content_manager.get();
    // Frames other than the top one get neither the script object nor the relay.
    add_user_script(manager, scripts::bridge_relay, bridge_world, Frames::Top);
    add_user_script(manager, scripts::user_input, bridge_world, Frames::All);
    for (const std::string& script : init_scripts)
        add_user_script(manager, script, nullptr, Frames::Top);
    // Connect before registering, so that no message can arrive unheard.
    entry->connect(manager, bridge_message_signal,
                   G_CALLBACK(on_script_message_with_reply_received));
    entry->connect(manager, input_message_signal, G_CALLBACK(on_user_input_received));
    if (!webkit_user_content_manager_register_script_message_handler_with_reply(
            manager, bridge_handler, bridge_world) ||
        !webkit_user_content_manager_register_script_message_handler_in_world(
            manager, input_handler, bridge_world)) {
        entry->disconnect_all();
        return fail(ErrorCode::Internal, "cannot register the command bridge's message handlers");
    }

    GObjectRef<WebKitSettings> settings = make_web_settings();
    entry->web_view = GObjectRef<WebKitWebView>::retain(WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", m_web_context.get(),
                     "user-content-manager", manager, "settings", settings.get(), nullptr)));
    WebKitWebView* web_view = entry->web_view.get();

    entry->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* window = GTK_WINDOW(entry->window);
    gtk_window_set_title(window, config.title.c_str());
    gtk_window_set_default_size(window, config.inner_size.width, config.inner_size.height);
    if (config.min_inner_size) {
        GdkGeometry geometry{};
        geometry.min_width = config.min_inner_size->width;
        geometry.min_height = config.min_inner_size->height;
        gtk_window_set_geometry_hints(window, nullptr, &geometry, GDK_HINT_MIN_SIZE);
    }
    set_window_icon(window, m_runtime->context().default_window_icon);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(web_view));

    entry->connect(entry->window, "delete-event", G_CALLBACK(on_delete_event));
    entry->connect(entry->window, "destroy", G_CALLBACK(on_destroy));
    entry->connect(entry->window, "focus-in-event", G_CALLBACK(on_focus_in_event));
    entry->connect(entry->window, "focus-out-event", G_CALLBACK(on_focus_out_event));
    entry->connect(web_view, "load-changed", G_CALLBACK(on_load_changed));
    entry->connect(web_view, "create", G_CALLBACK(on_create));
    entry->connect(web_view, "decide-policy", G_CALLBACK(on_decide_policy));
    entry->connect(web_view, "web-process-terminated", G_CALLBACK(on_web_process_terminated));
    entry->connect(web_view, "print", G_CALLBACK(on_print));
    watch_for_unresponsive_page(*entry);

    // Shown even in a hidden window, so that the page is there when the window is shown.
    gtk_widget_show(GTK_WIDGET(web_view));
    m_windows.emplace(config.label, std::move(entry));
    webkit_web_view_load_uri(web_view, config.url.c_str());
    if (config.visible)
        gtk_widget_show(GTK_WIDGET(window));
    return {};
}

Result<void> GtkBackend::window_operation(std::string_view label, WindowOperation op) {
    WindowEntry* entry = find_window(label);
    if (!entry)
        return fail(ErrorCode::NotFound, "no window labelled \"" + std::string(label) + "\"");
    GtkWindow* window = GTK_WINDOW(entry->window);
    switch (op) {
    case WindowOperation::Show:
        gtk_widget_show(entry->window);
        gtk_window_present(window);
        break;
    case WindowOperation::Hide:
        gtk_widget_hide(entry->window);
        break;
    case WindowOperation::Focus:
        // Presenting also maps the window: focusing a hidden one must not show it.
        if (gtk_widget_get_visible(entry->window))
            gtk_window_present(window);
        break;
    case WindowOperation::Unminimize:
        gtk_window_deiconify(window);
        break;
    }
    return {};
}

Result<void> GtkBackend::eval(std::string_view label, const std::string& script) {
    WindowEntry* entry = find_window(label);
    if (!entry)
        return fail(ErrorCode::NotFound, "no window labelled \"" + std::string(label) + "\"");
    // The page's own world (no world name), fire and forget.
    webkit_web_view_evaluate_javascript(entry->web_view.get(), script.data(),
                                        static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
    return {};
}

Result<NativeWindow> GtkBackend::native_window(std::string_view label) {
    WindowEntry* entry = find_window(label);
    if (!entry)
        return fail(ErrorCode::NotFound, "no window labelled \"" + std::string(label) + "\"");
    return NativeWindow{NativeWindow::Kind::Gtk, entry->window};
}

void GtkBackend::page_message(WindowEntry& entry, JSCValue* value,
                              WebKitScriptMessageReply* reply) {
    Responder responder =
        make_responder(m_gate, std::make_unique<PendingReply>(reply, jsc_value_get_context(value)));
    auto text = read_relay_text(value);
    if (!text) {
        responder.reject(text.error().message);
        return;
    }
    auto request = parse_bridge_message(*text);
    if (!request) {
        responder.reject(request.error().message);
        return;
    }

    // WebKit does not say which page a message comes from. The call is judged by the page the
    // engine committed last in this web view; a message that the previous page sent before a
    // navigation can still arrive after the next page committed (from the web process the
    // navigation left). Such a message names the origin it was sent from, and is refused when
    // that origin is not the committed page's. The origin the message names grants nothing: a
    // call whose origins agree is judged by the committed page alone.
    if (!is_from_committed_page(entry.committed_uri, request->origin)) {
        responder.reject(acl::refusal_text(request->key));
        return;
    }

    PageCall call{request->key, std::move(request->arguments), entry.label, entry.label,
                  entry.committed_uri};
    m_runtime->handle_page_call(std::move(call), std::move(responder));
}

void GtkBackend::web_process_ended(WindowEntry& entry, WebKitWebProcessTerminationReason reason) {
    const bool unresponsive = std::exchange(entry.ending_unresponsive, false);
    // Ended on our own request: nothing to bring back, unless the user asked for the page again.
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API && !unresponsive)
        return;
    const char* what = unresponsive ? "stopped responding and was ended"
                       : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT
                           ? "exceeded its memory limit"
                           : "crashed";
    if (entry.reload_source != 0) {
        std::fprintf(stderr, "the web process of window \"%s\" %s; its page is reloaded already\n",
                     entry.label.c_str(), what);
        return;
    }
    const std::chrono::milliseconds delay =
        entry.reload_backoff.next_delay(ReloadBackoff::Clock::now());
    std::fprintf(stderr, "the web process of window \"%s\" %s; reloading its page in %.1f s\n",
                 entry.label.c_str(), what, static_cast<double>(delay.count()) / 1000.0);
    entry.reload_source = g_timeout_add_full(
        G_PRIORITY_DEFAULT,
        static_cast<guint>(std::clamp<std::chrono::milliseconds::rep>(delay.count(), 0, G_MAXUINT)),
        on_reload_due, &entry, nullptr);
}

void GtkBackend::window_destroyed(WindowEntry& entry) {
    auto found = m_windows.find(entry.label);
    if (found == m_windows.end() || found->second.get() != &entry)
        return;
    std::unique_ptr<WindowEntry> owned = std::move(found->second);
    m_windows.erase(found);
    owned->disconnect_all();
    WindowEvent event = window_event(WindowEvent::Kind::Destroyed);
    m_runtime->window_event(owned->label, event);
}

void GtkBackend::download_started(WebKitDownload* download) {
    auto entry = std::make_unique<DownloadEntry>();
    entry->download = GObjectRef<WebKitDownload>::retain(download);
    WebKitURIRequest* request = webkit_download_get_request(download);
    entry->url = text_or_empty(request ? webkit_uri_request_get_uri(request) : nullptr);
    if (WindowEntry* window = find_window(webkit_download_get_web_view(download))) {
        entry->label = window->label;
        entry->refused = refuse_as_automatic(*window, entry->url);
    }
    entry->handlers.push_back(
        g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), this));
    entry->handlers.push_back(
        g_signal_connect(download, "received-data", G_CALLBACK(on_download_received), this));
    entry->handlers.push_back(
        g_signal_connect(download, "failed", G_CALLBACK(on_download_failed), this));
    entry->handlers.push_back(
        g_signal_connect(download, "finished", G_CALLBACK(on_download_finished), this));
    m_downloads[download] = std::move(entry);
}

// Whether a download of `url` starting now is refused as one the page started on its own. Each
// download saved brings up the file manager: those the user's actions led to are always saved,
// any other only when it is the first such one in a while.
bool GtkBackend::refuse_as_automatic(WindowEntry& window, std::string_view url) {
    const auto now = UserActions::Clock::now();
    if (window.user_downloads.started(url, now))
        return false;
    switch (m_automatic_downloads.started(now)) {
    case AutomaticDownloads::Verdict::Save:
        return false;
    case AutomaticDownloads::Verdict::RefuseAndReport:
        // A page can start downloads many times a second: one line tells the user.
        std::fputs("not saving a download that no click or key press of the user started: a page "
                   "gets one such download saved, then none until it pauses for a minute; more "
                   "downloads refused at once go unreported\n",
                   stderr);
        std::fflush(stderr);
        return true;
    case AutomaticDownloads::Verdict::Refuse:
        return true;
    }
    return true;
}

// Shows the print dialog for a page's request when a press of the user is left for it and no
// print dialog is open; drops it otherwise. The engine does not say whether a gesture led to the
// request, nor from which frame it came, so each request takes the user's newest unspent press,
// as a new window does.
void GtkBackend::print_requested(WindowEntry& entry, WebKitPrintOperation* operation) {
    const auto now = UserActions::Clock::now();
    // A press is not spent on a request that cannot show anyway.
    const bool user_action =
        !m_print_guard.is_dialog_open() && entry.print_actions.charge(now).has_value();
    switch (m_print_guard.requested(user_action, now)) {
    case PrintGuard::Verdict::Show:
        break;
    case PrintGuard::Verdict::DropAndReport:
        // A page can ask many times a second: one line tells the user.
        std::fprintf(stderr,
                     "not showing the print dialog a page of window \"%s\" asked for: %s; more "
                     "print requests dropped at once go unreported\n",
                     entry.label.c_str(),
                     m_print_guard.last_reason() == PrintGuard::Reason::DialogOpen
                         ? "a print dialog is open already"
                         : "no click or key press of the user led to it");
        std::fflush(stderr);
        return;
    case PrintGuard::Verdict::Drop:
        return;
    }
    // Held while the dialog runs, and after Print until the engine says printing finished: the
    // engine lets its own reference go when this handler returns.
    GObjectRef<WebKitPrintOperation> held = GObjectRef<WebKitPrintOperation>::retain(operation);
    // Returns once the dialog is closed; windows may come and go meanwhile, so nothing of
    // `entry` is used after it.
    const WebKitPrintOperationResponse response =
        webkit_print_operation_run_dialog(operation, GTK_WINDOW(entry.window));
    m_print_guard.closed();
    if (response == WEBKIT_PRINT_OPERATION_RESPONSE_PRINT)
        g_signal_connect(g_object_ref(operation), "finished", G_CALLBACK(g_object_unref), nullptr);
}

bool GtkBackend::decide_destination(WebKitDownload* download, const char* suggested_name) {
    auto found = m_downloads.find(download);
    if (found == m_downloads.end())
        return false;
    DownloadEntry& entry = *found->second;
    // Not started by a page of ours (or its window is gone): nobody may decide it.
    if (entry.refused || entry.label.empty() || !m_windows.contains(entry.label)) {
        entry.refused = true;
        webkit_download_cancel(download);
        return true;
    }
    // Before a download is written: what an earlier run left must not be taken for its own.
    remove_abandoned_downloads_once();

    entry.name = download_file_name(text_or_empty(suggested_name));
    const auto refuse = [&](const std::string& why) {
        report_download(entry.name, why);
        entry.refused = true;
        webkit_download_cancel(download);
        return true;
    };
    // GLib reports no Downloads folder (or the home folder) when the desktop's user-dirs file
    // names none; downloads_folder then keeps them in ~/Downloads, never the working directory.
    Result<std::string> directory = downloads_folder(
        g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD), text_or_empty(g_get_home_dir()));
    if (!directory)
        return refuse("failed: " + directory.error().message);
    // What the server announces must fit beside the reserve (a length it does not keep to is
    // caught as the data comes).
    struct statvfs space {};
    if (const std::uint64_t announced = announced_length(download);
        ::statvfs(directory->c_str(), &space) == 0 &&
        !judge_free_space(file_system_size(space), available_space(space), announced).go_on) {
        return refuse("not saved: " +
                      (announced > 0 ? "its " + size_text(announced) + " do not fit beside "
                                     : std::string("it would take ")) +
                      reserve_text(*directory, space));
    }

    const std::string proposed = free_download_path(*directory, text_or_empty(suggested_name));
    DownloadEvent event{DownloadEvent::Kind::Requested, entry.url, proposed, false};
    const bool proceed = m_runtime->download(entry.label, event);
    if (!proceed || !event.path || event.path->empty()) {
        entry.refused = true;
        webkit_download_cancel(download);
        return true;
    }
    // Saved where the handler says: the proposal is numbered again at the end, should its name
    // be taken by then; a path of the handler's own is taken as it is, numbered when taken.
    std::string folder = *directory;
    std::string name = text_or_empty(suggested_name);
    if (*event.path != proposed) {
        const auto slash = event.path->find_last_of('/');
        folder = slash == std::string::npos ? std::string(".") : event.path->substr(0, slash + 1);
        name = event.path->substr(slash == std::string::npos ? 0 : slash + 1);
    }
    entry.name = download_file_name(name);
    Result<DownloadStage> stage = DownloadStage::make(folder);
    g_autofree char* uri =
        stage ? g_filename_to_uri(stage->file().c_str(), nullptr, nullptr) : nullptr;
    if (!uri) {
        // The handler heard of it: it hears of its end, a failure, too.
        report_download(entry.name,
                        "failed: " + (stage ? "cannot write in " + folder : stage.error().message));
        entry.failed = entry.reported = true;
        webkit_download_cancel(download);
        return true;
    }
    entry.stage = std::move(*stage);
    entry.suggested = std::move(name);
    // Looked at with the first data: one more writer shares what is left.
    m_look_after = 0;
    webkit_download_set_allow_overwrite(download, FALSE);
    webkit_download_set_destination(download, uri);
    return true;
}

void GtkBackend::download_received(guint64 length) {
    m_received_since_look += length;
    if (m_received_since_look >= m_look_after)
        look_at_free_space();
}

// Each download being written is judged by the free space of its file system, and stopped, its
// files removed, before it takes the reserve. Looks come closer together as the reserve nears.
void GtkBackend::look_at_free_space() {
    m_received_since_look = 0;
    m_look_after = max_look_interval_bytes;
    // Cancelled after the look: the engine may end a download at once, and its end changes the
    // map of downloads.
    std::vector<GObjectRef<WebKitDownload>> stopped;
    for (auto& [download, entry] : m_downloads) {
        if (!entry->stage || entry->reported)
            continue;
        struct statvfs space {};
        if (::fstatvfs(entry->stage->descriptor(), &space) != 0)
            continue;
        const std::uint64_t announced = announced_length(download);
        const std::uint64_t received = webkit_download_get_received_data_length(download);
        const SpaceVerdict verdict =
            judge_free_space(file_system_size(space), available_space(space),
                             announced > received ? announced - received : 0);
        if (verdict.go_on) {
            m_look_after = std::min(m_look_after, verdict.look_again_after);
            continue;
        }
        report_download(entry->name, "stopped, and what it wrote removed: it would take " +
                                         reserve_text(entry->stage->directory(), space));
        entry->failed = entry->reported = true;
        entry->stage->remove();
        stopped.push_back(GObjectRef<WebKitDownload>::retain(download));
    }
    for (const auto& download : stopped)
        webkit_download_cancel(download.get());
}

void GtkBackend::download_failed(WebKitDownload* download, const GError* error) {
    auto found = m_downloads.find(download);
    if (found == m_downloads.end())
        return;
    DownloadEntry& entry = *found->second;
    entry.failed = true;
    // Cancelled here (refused, stopped) or told already; anything else is told once, also when
    // it fails before its name is known (named by its address then).
    if (entry.refused || entry.reported)
        return;
    entry.reported = true;
    report_download(entry.name.empty() ? one_line(entry.url, 200) : entry.name,
                    std::string("failed: ") +
                        (error ? error->message : "the engine gave no reason"));
}

void GtkBackend::download_finished(WebKitDownload* download) {
    auto found = m_downloads.find(download);
    if (found == m_downloads.end())
        return;
    std::unique_ptr<DownloadEntry> entry = std::move(found->second);
    m_downloads.erase(found);
    for (gulong id : entry->handlers)
        g_signal_handler_disconnect(download, id);
    // A download that was refused at its destination never started as far as the handler knows.
    if (entry->refused)
        return;
    if (!entry->failed && ended_early(download)) {
        // What was written is the start of the file only.
        entry->failed = true;
        if (!entry->reported) {
            entry->reported = true;
            report_download(entry->name,
                            "failed: the server sent " +
                                size_text(webkit_download_get_received_data_length(download)) +
                                " of the " + size_text(announced_length(download)) +
                                " it announced");
        }
    }
    std::optional<std::string> path;
    if (!entry->failed && entry->stage) {
        // Complete: only now does it get its name.
        if (Result<std::string> published = entry->stage->publish(entry->suggested))
            path = std::move(*published);
        else {
            entry->failed = true;
            report_download(entry->name, "failed: " + published.error().message);
        }
    }
    // What is left of a download that failed goes with its folder.
    entry->stage.reset();
    if (!m_windows.contains(entry->label))
        return;
    // Each finish names its own file: downloads overlap, and the one that finishes first is
    // not always the one requested last.
    DownloadEvent event{DownloadEvent::Kind::Finished, entry->url, std::move(path), !entry->failed};
    m_runtime->download(entry->label, event);
}

// Quitting (the tray's Quit, or the desktop's signal at logout) ends the downloads under way and
// removes what they wrote: a download cut short must not look finished.
void GtkBackend::cancel_downloads() {
    // Taken out first: nothing of the engine's may reach a download that is going.
    auto downloads = std::move(m_downloads);
    m_downloads.clear();
    for (auto& [download, entry] : downloads) {
        for (gulong id : entry->handlers)
            g_signal_handler_disconnect(download, id);
        // Also one that has no destination yet: the engine would choose one of its own.
        webkit_download_cancel(download);
        if (!entry->stage)
            continue;
        if (!entry->reported)
            report_download(entry->name,
                            "cancelled, and what it wrote removed: the app is quitting");
        entry->stage.reset();
    }
}

gboolean GtkBackend::on_abandoned_downloads_due(gpointer data) {
    auto* backend = static_cast<GtkBackend*>(data);
    backend->m_abandoned_downloads_source = 0;
    guard("abandoned downloads", [&] { backend->remove_abandoned_downloads_once(); });
    return G_SOURCE_REMOVE;
}

void GtkBackend::remove_abandoned_downloads_once() {
    if (m_abandoned_downloads_removed)
        return;
    m_abandoned_downloads_removed = true;
    g_clear_handle_id(&m_abandoned_downloads_source, g_source_remove);
    const std::string folder = downloads_folder_path(
        g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD), text_or_empty(g_get_home_dir()));
    if (folder.empty())
        return;
    if (const std::size_t removed = remove_abandoned_downloads(folder); removed > 0) {
        std::fprintf(stderr,
                     "removed what %zu download(s) left unfinished in %s when the app last ended "
                     "without cleaning up\n",
                     removed, one_line(folder).c_str());
        std::fflush(stderr);
    }
}

} // namespace

std::unique_ptr<Backend> make_backend() {
    return std::make_unique<GtkBackend>();
}

bool run_until(Backend& backend, const std::function<bool()>& done,
               std::chrono::milliseconds timeout) {
    auto* gtk_backend = dynamic_cast<GtkBackend*>(&backend);
    if (!gtk_backend)
        fatal_stop("run_until needs a backend made by platform::shell::gtk::make_backend");
    return gtk_backend->run_until(done, timeout);
}

} // namespace platform::shell::gtk
