/*
 * Stands in for a windowing toolkit: every backend call is logged as one line of text in
 * m_operations, and the windows, menu entries, menus and trays it is given are kept in maps, all
 * under m_mutex. The test drivers pass events on to the Runtime given to initialize, so initialize
 * must come before run, start and any raise_ or pick_ driver, since these dereference m_runtime.
 * Failures set up through the fail_ calls are checked only after the call is logged, so a failed
 * operation still shows in operations(). Nothing runs by itself: queued tasks wait until the test
 * calls run_pending.
 */
#include "platform/shell/memory/memory_backend.h"

#include <algorithm>

namespace platform::shell::memory {

namespace {

// The same name begins the logged line and the failure message, as in "hide main" or "hide
// failed".
const char* operation_name(WindowOperation op) {
    switch (op) {
    case WindowOperation::Show:
        return "show";
    case WindowOperation::Hide:
        return "hide";
    case WindowOperation::Focus:
        return "focus";
    case WindowOperation::Unminimize:
        return "unminimize";
    }
    return "?";
}

} // namespace

// record takes m_mutex itself, and std::mutex is not recursive, so every caller logs before it
// takes its own lock_guard.
void MemoryBackend::record(std::string line) {
    std::lock_guard lock(m_mutex);
    m_operations.push_back(std::move(line));
}

// The runtime is kept and the call is logged before the failure check, so a failing initialize
// still leaves m_runtime set. This failure, unlike the create_window one, is never cleared and
// holds for every later call.
Result<void> MemoryBackend::initialize(Runtime& runtime) {
    m_runtime = &runtime;
    record("initialize");
    std::lock_guard lock(m_mutex);
    if (m_initialize_failure)
        return tl::unexpected(*m_initialize_failure);
    return {};
}

// Returns at once: loop_ready runs on this thread, which runs the setup step and raises Ready
// before run returns.
void MemoryBackend::run() {
    record("run");
    m_runtime->loop_ready();
}

// Only queues the task; it runs when the test calls run_pending. Once end_loop has run, the task
// is refused and false is returned.
bool MemoryBackend::post(std::function<void()> task) {
    std::lock_guard lock(m_mutex);
    if (m_ended)
        return false;
    m_tasks.push_back(std::move(task));
    return true;
}

// Only sets the flag that quit_requested reports; the loop goes on until the test calls end_loop.
void MemoryBackend::quit() {
    record("quit");
    std::lock_guard lock(m_mutex);
    m_quit = true;
}

Result<void> MemoryBackend::create_window(const WindowConfig& config,
                                          const std::vector<std::string>& init_scripts) {
    std::string line = "create_window " + config.label + " url=" + config.url +
                       " title=" + config.title +
                       " size=" + std::to_string(config.inner_size.width) + "x" +
                       std::to_string(config.inner_size.height);
    if (config.min_inner_size)
        line += " min=" + std::to_string(config.min_inner_size->width) + "x" +
                std::to_string(config.min_inner_size->height);
    line += config.visible ? " visible" : " hidden";
    record(std::move(line));
    std::lock_guard lock(m_mutex);
    if (m_create_window_failure) {
        // std::exchange clears the error, so only the next call fails and no window is stored for
        // it.
        auto error = *std::exchange(m_create_window_failure, std::nullopt);
        return tl::unexpected(error);
    }
    // A label already present is replaced, and minimized and focused start false whatever the
    // config says.
    m_windows[config.label] = WindowState{config, init_scripts, config.visible, false, false};
    return {};
}

bool MemoryBackend::has_window(std::string_view label) const {
    std::lock_guard lock(m_mutex);
    return m_windows.find(label) != m_windows.end();
}

// An unknown label gives NotFound before any injected failure is looked at; in both cases the line
// was already logged.
Result<void> MemoryBackend::window_operation(std::string_view label, WindowOperation op) {
    record(std::string(operation_name(op)) + " " + std::string(label));
    std::lock_guard lock(m_mutex);
    auto it = m_windows.find(label);
    if (it == m_windows.end())
        return fail(ErrorCode::NotFound, "no window labelled " + std::string(label));
    if (std::find(m_failing_operations.begin(), m_failing_operations.end(), op) !=
        m_failing_operations.end())
        return fail(ErrorCode::Internal, std::string(operation_name(op)) + " failed");
    auto& window = it->second;
    switch (op) {
    case WindowOperation::Show:
        window.visible = true;
        break;
    case WindowOperation::Hide:
        // Hiding also drops focus, while Show leaves focus as it was.
        window.visible = false;
        window.focused = false;
        break;
    case WindowOperation::Focus:
        window.focused = true;
        break;
    case WindowOperation::Unminimize:
        window.minimized = false;
        break;
    }
    return {};
}

// The script is only logged, never run; has_window takes the lock itself, so none is held here.
Result<void> MemoryBackend::eval(std::string_view label, const std::string& script) {
    record("eval " + std::string(label) + " " + script);
    if (!has_window(label))
        return fail(ErrorCode::NotFound, "no window labelled " + std::string(label));
    return {};
}

Result<NativeWindow> MemoryBackend::native_window(std::string_view label) {
    std::lock_guard lock(m_mutex);
    auto it = m_windows.find(label);
    if (it == m_windows.end())
        return fail(ErrorCode::NotFound, "no window labelled " + std::string(label));
    // Points at the map's own WindowState; std::map nodes do not move when other entries change,
    // so the pointer holds until that label is erased.
    return NativeWindow{NativeWindow::Kind::Memory, &it->second};
}

// --- tray and menus ---

namespace {

// The text is wrapped in quotes as it is, with nothing escaped; an absent value shows as none.
std::string optional_text(const std::optional<std::string>& text) {
    return text ? "\"" + *text + "\"" : "none";
}

const char* kind_name(MenuItemKind kind) {
    switch (kind) {
    case MenuItemKind::Normal:
        return "entry";
    case MenuItemKind::Check:
        return "check";
    case MenuItemKind::Separator:
        return "separator";
    }
    return "?";
}

} // namespace

// Shared by every tray and menu call: the line is logged first, then the name is checked against
// fail_tray_operation's list. Callers change their stored state only when this succeeds.
Result<void> MemoryBackend::tray_operation(std::string_view name, std::string line) {
    record(std::string(name) + " " + line);
    std::lock_guard lock(m_mutex);
    if (std::find(m_failing_tray_operations.begin(), m_failing_tray_operations.end(), name) !=
        m_failing_tray_operations.end())
        return fail(ErrorCode::Internal, std::string(name) + " failed");
    return {};
}

// For instance "create_menu_item entry open "Open" enabled", or "create_menu_item check dark
// "Dark" enabled checked"; a separator shows only its kind and id.
Result<void> MemoryBackend::create_menu_item(std::uint64_t item, const MenuItemState& state) {
    std::string line = std::string(kind_name(state.kind)) + " " + state.id;
    if (state.kind != MenuItemKind::Separator) {
        line += " \"" + state.text + "\"";
        line += state.enabled ? " enabled" : " disabled";
    }
    if (state.kind == MenuItemKind::Check)
        line += state.checked ? " checked" : " unchecked";
    if (auto r = tray_operation("create_menu_item", std::move(line)); !r)
        return r;
    std::lock_guard lock(m_mutex);
    m_menu_items[item] = state;
    return {};
}

Result<void> MemoryBackend::change_menu_item(std::uint64_t item, std::string_view operation,
                                             const std::string& value,
                                             const std::function<void(MenuItemState&)>& apply) {
    // The id is read under the lock and the lock is released before tray_operation, because record
    // takes the same mutex.
    std::string id;
    {
        std::lock_guard lock(m_mutex);
        id = m_menu_items[item].id;
    }
    if (auto r = tray_operation(operation, id + " " + value); !r)
        return r;
    std::lock_guard lock(m_mutex);
    // Runs only after the logged operation succeeded, so an injected failure leaves the entry as
    // it was.
    apply(m_menu_items[item]);
    return {};
}

Result<void> MemoryBackend::set_menu_item_text(std::uint64_t item, const std::string& text) {
    return change_menu_item(item, "set_menu_item_text", "\"" + text + "\"",
                            [&](MenuItemState& state) { state.text = text; });
}

Result<void> MemoryBackend::set_menu_item_enabled(std::uint64_t item, bool enabled) {
    return change_menu_item(item, "set_menu_item_enabled", enabled ? "true" : "false",
                            [&](MenuItemState& state) { state.enabled = enabled; });
}

Result<void> MemoryBackend::set_menu_item_checked(std::uint64_t item, bool checked) {
    return change_menu_item(item, "set_menu_item_checked", checked ? "true" : "false",
                            [&](MenuItemState& state) { state.checked = checked; });
}

Result<void> MemoryBackend::create_menu(std::uint64_t menu,
                                        const std::vector<std::uint64_t>& items) {
    // The entries' ids are joined with commas in the given order, as in "create_menu open,quit";
    // an empty list logs an empty line.
    std::string line;
    {
        std::lock_guard lock(m_mutex);
        for (auto item : items)
            line += (line.empty() ? "" : ",") + m_menu_items[item].id;
    }
    if (auto r = tray_operation("create_menu", std::move(line)); !r)
        return r;
    std::lock_guard lock(m_mutex);
    m_menus[menu] = items;
    return {};
}

Result<void> MemoryBackend::insert_menu_item(std::uint64_t menu, std::uint64_t item,
                                             std::size_t position) {
    std::string id;
    {
        std::lock_guard lock(m_mutex);
        id = m_menu_items[item].id;
    }
    if (auto r = tray_operation("insert_menu_item", id + " at " + std::to_string(position)); !r)
        return r;
    std::lock_guard lock(m_mutex);
    auto& entries = m_menus[menu];
    // A position past the end is clamped and the item appended, while the log keeps the position
    // that was asked for.
    position = std::min(position, entries.size());
    entries.insert(entries.begin() + static_cast<std::ptrdiff_t>(position), item);
    return {};
}

Result<void> MemoryBackend::create_tray(const TrayState& state) {
    // For instance "create_tray main icon=32x32 tooltip="Demo" title=none menu"; a tray stored
    // under the same id is replaced.
    std::string line = state.id;
    if (state.icon)
        line +=
            " icon=" + std::to_string(state.icon->width) + "x" + std::to_string(state.icon->height);
    line += state.icon_is_template ? " template" : "";
    line += " tooltip=" + optional_text(state.tooltip) + " title=" + optional_text(state.title);
    line += state.menu ? " menu" : " no-menu";
    line += state.menu_on_left_click ? " left-click-menu" : "";
    if (auto r = tray_operation("create_tray", std::move(line)); !r)
        return r;
    std::lock_guard lock(m_mutex);
    m_trays[state.id] = state;
    return {};
}

Result<void> MemoryBackend::set_tray_tooltip(std::string_view tray,
                                             const std::optional<std::string>& tooltip) {
    if (auto r =
            tray_operation("set_tray_tooltip", std::string(tray) + " " + optional_text(tooltip));
        !r)
        return r;
    std::lock_guard lock(m_mutex);
    // A tray that was never created still gets a logged, successful call, but no state changes.
    if (auto it = m_trays.find(tray); it != m_trays.end())
        it->second.tooltip = tooltip;
    return {};
}

Result<void> MemoryBackend::set_tray_title(std::string_view tray,
                                           const std::optional<std::string>& title) {
    if (auto r = tray_operation("set_tray_title", std::string(tray) + " " + optional_text(title));
        !r)
        return r;
    std::lock_guard lock(m_mutex);
    if (auto it = m_trays.find(tray); it != m_trays.end())
        it->second.title = title;
    return {};
}

void MemoryBackend::pick_menu_item(std::string_view id) {
    // Entries are scanned in handle order and the first matching id wins; with no match nothing is
    // raised. The lock is released before calling the runtime, so its handler may call back into
    // the backend.
    std::optional<std::uint64_t> handle;
    {
        std::lock_guard lock(m_mutex);
        for (const auto& [h, item] : m_menu_items)
            if (item.id == id) {
                handle = h;
                break;
            }
    }
    if (handle)
        m_runtime->menu_item_picked(*handle);
}

void MemoryBackend::raise_tray_mouse_event(std::string_view tray, const TrayMouseEvent& event) {
    m_runtime->tray_mouse_event(tray, event);
}

void MemoryBackend::fail_tray_operation(std::string name) {
    std::lock_guard lock(m_mutex);
    m_failing_tray_operations.push_back(std::move(name));
}

std::optional<MemoryBackend::TrayView> MemoryBackend::tray(std::string_view id) const {
    std::lock_guard lock(m_mutex);
    auto it = m_trays.find(id);
    if (it == m_trays.end())
        return std::nullopt;
    // The menu entries come in the menu's own order; with no menu, or a menu handle never created,
    // the list stays empty.
    TrayView view{it->second, {}};
    if (it->second.menu)
        if (auto menu = m_menus.find(*it->second.menu); menu != m_menus.end())
            for (auto item : menu->second)
                view.menu.push_back(m_menu_items.at(item));
    return view;
}

void MemoryBackend::start(App& app, std::function<void(App&, RunEvent&)> on_run_event) {
    // The calling thread becomes the runtime's main thread, so the runtime runs posts from it
    // inline; then run raises Ready.
    app.runtime()->set_run_handler(std::move(on_run_event));
    app.runtime()->set_main_thread();
    run();
}

// The lock is held only to take one task; the task runs unlocked so it may post more, and those
// run in this same call. The count covers them all.
std::size_t MemoryBackend::run_pending() {
    std::size_t count = 0;
    for (;;) {
        std::function<void()> task;
        {
            std::lock_guard lock(m_mutex);
            if (m_tasks.empty())
                return count;
            task = std::move(m_tasks.front());
            m_tasks.pop_front();
        }
        task();
        ++count;
    }
}

// Posting is refused and the queue emptied before loop_ended, so tasks posted by Exit handlers or
// stopping services are dropped.
void MemoryBackend::end_loop(int exit_code) {
    {
        std::lock_guard lock(m_mutex);
        m_ended = true;
        m_tasks.clear();
    }
    m_runtime->loop_ended(exit_code);
}

void MemoryBackend::raise_run_event(RunEvent& event) {
    m_runtime->run_event(event);
}

// A CloseRequested that no handler prevented erases the window, logs "destroy <label>" and raises
// Destroyed, after which the runtime drops that window's config and listeners. The event returned
// is the first one, as the handlers left it.
WindowEvent MemoryBackend::raise_window_event(const std::string& label, WindowEvent::Kind kind) {
    WindowEvent event;
    event.kind = kind;
    m_runtime->window_event(label, event);
    if (kind == WindowEvent::Kind::CloseRequested && !event.is_close_prevented()) {
        {
            std::lock_guard lock(m_mutex);
            m_windows.erase(label);
        }
        record("destroy " + label);
        WindowEvent destroyed;
        destroyed.kind = WindowEvent::Kind::Destroyed;
        m_runtime->window_event(label, destroyed);
    }
    return event;
}

void MemoryBackend::raise_page_load(const std::string& label, PageLoadEvent::Kind kind,
                                    std::string url) {
    m_runtime->page_load(label, PageLoadEvent{kind, std::move(url)});
}

void MemoryBackend::raise_page_commit(const std::string& label) {
    m_runtime->page_committed(label);
}

NewWindowResponse MemoryBackend::raise_new_window(const std::string& label,
                                                  const NewWindowRequest& request) {
    return m_runtime->new_window(label, request);
}

bool MemoryBackend::raise_download(const std::string& label, DownloadEvent& event) {
    return m_runtime->download(label, event);
}

// The call's window and webview labels are both label. The answer is returned only when the
// handler answers before handle_page_call returns; otherwise the result is empty.
std::optional<MemoryBackend::Answer> MemoryBackend::page_call(const std::string& label,
                                                              const std::string& page_url,
                                                              const std::string& key,
                                                              Arguments arguments) {
    // Shared, so a responder that answers later writes into storage that still exists; the answer
    // line is logged whenever it comes. The responder also keeps this, so the backend must outlive
    // it.
    auto answer = std::make_shared<std::optional<Answer>>();
    Responder responder([this, answer, key](bool ok, const nlohmann::json& value) {
        *answer = Answer{ok, value};
        record("answer " + key + (ok ? " ok " : " error ") + value.dump());
    });
    m_runtime->handle_page_call(PageCall{key, std::move(arguments), label, label, page_url},
                                std::move(responder));
    return *answer;
}

void MemoryBackend::fail_initialize(Error error) {
    std::lock_guard lock(m_mutex);
    m_initialize_failure = std::move(error);
}

void MemoryBackend::fail_next_create_window(Error error) {
    std::lock_guard lock(m_mutex);
    m_create_window_failure = std::move(error);
}

// Kinds only accumulate, so a kind made to fail keeps failing for this backend's whole life.
void MemoryBackend::fail_window_operation(WindowOperation op) {
    std::lock_guard lock(m_mutex);
    m_failing_operations.push_back(op);
}

std::vector<std::string> MemoryBackend::operations() const {
    std::lock_guard lock(m_mutex);
    return m_operations;
}

void MemoryBackend::clear_operations() {
    std::lock_guard lock(m_mutex);
    m_operations.clear();
}

// Returns a copy, so later operations do not change what the test holds.
std::optional<MemoryBackend::WindowState> MemoryBackend::window(const std::string& label) const {
    std::lock_guard lock(m_mutex);
    auto it = m_windows.find(label);
    if (it == m_windows.end())
        return std::nullopt;
    return it->second;
}

bool MemoryBackend::quit_requested() const {
    std::lock_guard lock(m_mutex);
    return m_quit;
}

} // namespace platform::shell::memory
