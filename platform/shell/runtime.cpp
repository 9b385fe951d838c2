/*
 * Ties a Backend to the application: it keeps window configs by label, page event listeners by
 * webview label, and the loop state that decides whether posted work may still run. Page calls are
 * checked against the origin and the authority, then handed to the event command, a named service
 * or the app's invoke handler. Exit and restart go through a posted task that raises
 * ExitRequested; finish then raises Exit, stops services in reverse order and, if asked, spawns
 * the new process. Work posted from the main thread runs inline, other threads queue it on the
 * backend.
 */
#include "platform/shell/runtime.h"

#include "platform/base/fatal.h"
#include "platform/base/process.h"

#include <algorithm>
#include <cstdio>

namespace platform::shell {

namespace {

constexpr std::string_view plugin_prefix = "plugin:";

std::string not_found(std::string_view key) {
    return "Command " + std::string(key) + " not found";
}

// Event names travel into page script and back; keep them to a plain alphabet.
bool is_valid_event_name(std::string_view name) {
    // An empty name is refused; "app:ready" or "files/changed" pass, while "a b" or "é" do not.
    return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '-' || c == '/' || c == ':' || c == '_';
    });
}

} // namespace

Runtime::Runtime(Context context, std::unique_ptr<Backend> backend,
                 std::vector<std::shared_ptr<Service>> services,
                 std::vector<std::pair<std::type_index, std::shared_ptr<void>>> states,
                 CommandHandler invoke_handler, std::function<Result<void>(App&)> setup,
                 std::vector<std::function<void(Window&, WindowEvent&)>> window_event_handlers)
    : m_context(std::move(context)), m_backend(std::move(backend)), m_services(std::move(services)),
      m_invoke_handler(std::move(invoke_handler)), m_setup(std::move(setup)),
      m_window_event_handlers(std::move(window_event_handlers)),
      m_executable(process::executable_path()),
      m_launcher([](const std::string& executable, const std::vector<std::string>& arguments) {
          // The spawned process's number is dropped, so the launcher reports only whether it
          // started.
          return process::spawn(executable, arguments).map([](int) {});
      }),
      m_main_thread(std::this_thread::get_id()) {
    // The thread that builds the runtime is its main thread until set_main_thread says otherwise.
    for (auto& [type, value] : states)
        m_states.emplace(type, std::move(value));
}

Runtime::~Runtime() = default;

void* Runtime::find_state(std::type_index type) const {
    auto it = m_states.find(type);
    // A type never registered gives nullptr rather than an error.
    return it == m_states.end() ? nullptr : it->second.get();
}

bool Runtime::has_window(std::string_view label) const {
    return window_config(label) != nullptr;
}

std::shared_ptr<const WindowConfig> Runtime::window_config(std::string_view label) const {
    std::lock_guard lock(m_windows_mutex);
    auto it = m_windows.find(label);
    return it == m_windows.end() ? nullptr : it->second;
}

std::vector<std::string> Runtime::restart_arguments() const {
    auto arguments = process::arguments();
    // The first argument is the program's own path, so only what follows is passed on to the
    // restarted process.
    if (!arguments.empty())
        arguments.erase(arguments.begin());
    return arguments;
}

Result<void> Runtime::post(std::function<void()> task) {
    if (m_loop_state.load() == LoopState::Ended)
        return fail(ErrorCode::Unavailable, "the event loop has ended");
    // On the main thread the task runs at once, before post returns, instead of waiting for the
    // loop.
    if (is_main_thread()) {
        task();
        return {};
    }
    if (!m_backend->post(std::move(task)))
        return fail(ErrorCode::Unavailable, "the event loop has ended");
    return {};
}

Result<void> on_main_thread(const std::weak_ptr<Runtime>& weak,
                            std::function<Result<void>(Backend&)> operation) {
    auto runtime = weak.lock();
    if (!runtime)
        return fail(ErrorCode::Unavailable, "the application has ended");
    // After the loop has ended, the operation is not run inline; post then refuses it with
    // Unavailable.
    if (runtime->is_main_thread() && runtime->loop_state() != Runtime::LoopState::Ended)
        return operation(runtime->backend());
    return runtime->post([weak, operation = std::move(operation)] {
        // The posted copy re-checks that the runtime still exists, and its result is dropped
        // because no caller is left to receive it.
        if (auto self = weak.lock())
            (void)operation(self->backend());
    });
}

Result<void> Runtime::start_services() {
    auto app = this->app();
    for (auto& service : m_services) {
        // Stops at the first service that fails; services already started are not stopped here.
        if (auto r = service->start(app); !r)
            return fail(r.error().code, "the service " + std::string(service->name()) +
                                            " failed to start: " + r.error().message);
    }
    return {};
}

std::vector<std::string> Runtime::init_scripts() const {
    // Global scripts come first, then each service's page scripts in service order.
    std::vector<std::string> scripts(m_context.global_scripts.begin(),
                                     m_context.global_scripts.end());
    for (const auto& service : m_services)
        for (auto& script : service->page_scripts())
            scripts.push_back(std::move(script));
    return scripts;
}

void Runtime::set_run_handler(std::function<void(App&, RunEvent&)> handler) {
    m_run_handler = std::move(handler);
}

void Runtime::loop_ready() {
    // Running is set before setup, so posts made by setup are accepted. A failed setup stops the
    // process and Ready is never raised.
    m_loop_state = LoopState::Running;
    auto app = this->app();
    if (m_setup) {
        if (auto r = m_setup(app); !r)
            fatal_stop("the application's setup failed: " + r.error().message);
    }
    RunEvent ready;
    ready.kind = RunEvent::Kind::Ready;
    run_event(ready);
}

void Runtime::run_event(RunEvent& event) {
    if (m_run_handler) {
        auto app = this->app();
        m_run_handler(app, event);
    }
}

void Runtime::window_event(const std::string& label, WindowEvent& event) {
    // Handlers see Destroyed before the config and listeners are removed, so they can still look
    // up the window.
    Window window(weak_from_this(), label);
    for (auto& handler : m_window_event_handlers)
        handler(window, event);
    if (event.kind == WindowEvent::Kind::Destroyed) {
        {
            std::lock_guard lock(m_windows_mutex);
            if (auto it = m_windows.find(label); it != m_windows.end())
                m_windows.erase(it);
        }
        std::lock_guard lock(m_listeners_mutex);
        std::erase_if(m_listeners, [&](const Listener& l) { return l.webview_label == label; });
    }
}

void Runtime::page_committed(const std::string& label) {
    // A load that starts but never commits (a download, a failure) keeps the page and its
    // listeners; only a committed page replaces them.
    std::lock_guard lock(m_listeners_mutex);
    std::erase_if(m_listeners, [&](const Listener& l) { return l.webview_label == label; });
}

void Runtime::page_load(const std::string& label, const PageLoadEvent& event) {
    if (auto config = window_config(label); config && config->on_page_load) {
        Window window(weak_from_this(), label);
        config->on_page_load(window, event);
    }
}

NewWindowResponse Runtime::new_window(const std::string& label, const NewWindowRequest& request) {
    if (auto config = window_config(label); config && config->on_new_window)
        return config->on_new_window(request);
    return NewWindowResponse::Deny;
}

bool Runtime::download(const std::string& label, DownloadEvent& event) {
    if (auto config = window_config(label); config && config->on_download) {
        Window window(weak_from_this(), label);
        return config->on_download(window, event);
    }
    return true;
}

void Runtime::handle_page_call(PageCall page_call, Responder responder) {
    // Judge the page by the URL the engine reported; a URL that does not parse is remote and
    // matches no pattern.
    acl::Origin origin = acl::Origin::remote(page_call.page_url);
    if (auto page = url::Url::parse(page_call.page_url))
        origin = acl::classify_origin(*page, m_context.config.build.frontend_location);

    // With no authority, every call is refused.
    if (!m_context.authority) {
        responder.reject(acl::refusal_text(page_call.key));
        return;
    }
    auto grants = m_context.authority->resolve(page_call.key, page_call.window_label,
                                               page_call.webview_label, origin);
    if (!grants) {
        responder.reject(grants.error().message);
        return;
    }

    std::string_view key = page_call.key;
    CommandCall call{std::string(key),
                     std::move(page_call.arguments),
                     page_call.window_label,
                     page_call.webview_label,
                     app(),
                     responder};
    try {
        if (key.starts_with(plugin_prefix)) {
            // For "plugin:event|listen" the service is "event" and the command "listen"; a key
            // with no '|' is not found.
            auto rest = key.substr(plugin_prefix.size());
            auto bar = rest.find('|');
            if (bar == std::string_view::npos) {
                responder.reject(not_found(key));
                return;
            }
            auto service_name = rest.substr(0, bar);
            call.command = std::string(rest.substr(bar + 1));
            bool handled = false;
            if (service_name == "event") {
                handled = handle_event_command(call);
            } else {
                for (auto& service : m_services)
                    if (service->name() == service_name) {
                        handled = service->handle_command(call);
                        break;
                    }
            }
            if (!handled)
                responder.reject(not_found(key));
            return;
        }
        // The invoke handler returns false for a command it does not know, which gives the same
        // not-found answer.
        if (!m_invoke_handler || !m_invoke_handler(call))
            responder.reject(not_found(key));
    } catch (const std::exception& e) {
        // An exception thrown by any handler becomes a rejection of the call and does not reach
        // the engine.
        responder.reject(std::string(e.what()));
    }
}

bool Runtime::handle_event_command(CommandCall& call) {
    if (call.command != "listen" && call.command != "unlisten")
        return false;
    const auto* args = std::get_if<nlohmann::json>(&call.arguments);
    if (!args || !args->is_object()) {
        call.responder.reject("invalid args for command " + call.command +
                              ": expected a JSON object");
        return true;
    }
    auto event = args->find("event");
    if (event == args->end() || !event->is_string() ||
        !is_valid_event_name(event->get_ref<const std::string&>())) {
        call.responder.reject("invalid args `event` for command `" + call.command +
                              "`: event names may hold letters, digits, '-', '/', ':' and '_'");
        return true;
    }
    if (event->get_ref<const std::string&>().size() > max_event_name_length) {
        call.responder.reject("invalid args `event` for command `" + call.command +
                              "`: event names may be at most " +
                              std::to_string(max_event_name_length) + " characters long");
        return true;
    }
    const char* id_key = call.command == "listen" ? "handler" : "eventId";
    auto id = args->find(id_key);
    // A signed integer passes only if it is not negative, so a handler of -1 is refused while 7
    // passes; floats and strings are refused.
    if (id == args->end() || !id->is_number_integer() ||
        (!id->is_number_unsigned() && id->get<std::int64_t>() < 0)) {
        call.responder.reject("invalid args `" + std::string(id_key) + "` for command `" +
                              call.command + "`: expected an unsigned integer");
        return true;
    }
    Listener listener{call.webview_label, event->get<std::string>(), id->get<std::uint64_t>()};
    {
        std::lock_guard lock(m_listeners_mutex);
        if (call.command == "listen") {
            // The limit counts one page's listeners, whatever the event, so a page that reaches it
            // can still unlisten.
            const auto count =
                std::count_if(m_listeners.begin(), m_listeners.end(), [&](const Listener& l) {
                    return l.webview_label == listener.webview_label;
                });
            if (static_cast<std::size_t>(count) >= max_listeners_per_page) {
                call.responder.reject("cannot listen to `" + listener.event +
                                      "`: a page may have at most " +
                                      std::to_string(max_listeners_per_page) + " listeners");
                return true;
            }
            m_listeners.push_back(listener);
        } else {
            // Every listener with the same page, event and handler is removed, duplicates too; no
            // match still resolves with null.
            std::erase_if(m_listeners, [&](const Listener& l) {
                return l.webview_label == listener.webview_label && l.event == listener.event &&
                       l.handler == listener.handler;
            });
        }
    }
    call.responder.resolve(call.command == "listen" ? nlohmann::json(listener.handler)
                                                    : nlohmann::json(nullptr));
    return true;
}

void Runtime::emit(std::string_view event, const nlohmann::json& payload) {
    std::vector<Listener> targets;
    {
        std::lock_guard lock(m_listeners_mutex);
        // The targets are copied under the lock and the scripts posted after it is released, so a
        // task that calls back in cannot deadlock.
        for (const auto& l : m_listeners)
            if (l.event == event)
                targets.push_back(l);
    }
    for (const auto& target : targets) {
        nlohmann::json message{
            {"event", target.event}, {"id", target.handler}, {"payload", payload}};
        // ASCII-only JSON is a valid script literal whatever the payload's text holds.
        auto script = "window.__SHELL_INTERNALS__&&window.__SHELL_INTERNALS__.dispatchEvent(" +
                      message.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace) + ")";
        (void)post(
            [weak = weak_from_this(), label = target.webview_label, script = std::move(script)] {
                // The weak pointer lets a task that runs after the runtime is gone do nothing.
                if (auto self = weak.lock())
                    (void)self->backend().eval(label, script);
            });
    }
}

void Runtime::request_exit(int code) {
    (void)post([weak = weak_from_this(), code] {
        auto self = weak.lock();
        // Checked when the task runs, not when it is posted, so a request made after the loop
        // ended does nothing.
        if (!self || self->m_loop_state.load() != LoopState::Running)
            return;
        RunEvent event;
        event.kind = RunEvent::Kind::ExitRequested;
        event.exit_code = code;
        self->run_event(event);
        if (event.is_exit_prevented()) {
            // A prevented exit also cancels a restart that was waiting on it.
            self->m_restart_requested = false;
            return;
        }
        self->m_exit_code = code;
        self->m_backend->quit();
    });
}

void Runtime::request_restart(std::optional<std::string> executable) {
    {
        std::lock_guard lock(m_restart_mutex);
        // The executable is stored before the flag is set, so the exit task never sees the flag
        // without it.
        m_restart_executable = std::move(executable);
    }
    m_restart_requested = true;
    request_exit(0);
}

int Runtime::finish() {
    // Stays whatever it was before unless an exit request went through, since request_exit alone
    // stores the code.
    int code = m_exit_code.load();
    // The clean-up comes first: the new instance must not find this one's single-instance
    // socket and hand over to a process that is about to end.
    loop_ended(code);
    if (!m_restart_requested.load())
        return code;
    std::string executable;
    {
        std::lock_guard lock(m_restart_mutex);
        // An executable given to request_restart wins over the one found at start-up; if both are
        // empty the process's own image is used.
        executable = m_restart_executable.value_or(m_executable);
    }
    if (executable.empty())
        executable = "/proc/self/exe";
    // Flushes every stdio stream, so output buffered so far is written before the new process
    // starts.
    std::fflush(nullptr);
    if (auto started = m_launcher(executable, restart_arguments()); !started) {
        std::fprintf(stderr, "restarting failed: %s\n", started.error().message.c_str());
        return 1;
    }
    return code;
}

void Runtime::loop_ended(int exit_code) {
    // Ended is set before the Exit handlers run, so whatever they post is refused.
    m_loop_state = LoopState::Ended;
    RunEvent event;
    event.kind = RunEvent::Kind::Exit;
    event.exit_code = exit_code;
    run_event(event);
    stop_services();
}

void Runtime::stop_services() {
    // Stops in reverse of start order, so a service goes down before those it started after.
    for (auto it = m_services.rbegin(); it != m_services.rend(); ++it)
        (*it)->stop();
}

Result<Window> Runtime::create_window(WindowConfig config) {
    if (!is_main_thread())
        return fail(ErrorCode::InvalidInput, "windows are created on the main thread only");
    if (config.label.empty())
        return fail(ErrorCode::InvalidInput, "a window needs a label");
    if (has_window(config.label))
        return fail(ErrorCode::InvalidInput, "a window labelled " + config.label + " exists");
    // The label is checked and the config stored in separate locks, which is why creation is kept
    // to the main thread.
    auto shared = std::make_shared<const WindowConfig>(std::move(config));
    {
        // Registered before the backend builds it, so events raised while building find it.
        std::lock_guard lock(m_windows_mutex);
        m_windows.emplace(shared->label, shared);
    }
    if (auto r = m_backend->create_window(*shared, init_scripts()); !r) {
        // A backend that cannot build the window leaves no config behind, so the label can be used
        // again.
        std::lock_guard lock(m_windows_mutex);
        m_windows.erase(shared->label);
        return tl::unexpected(r.error());
    }
    return Window(weak_from_this(), shared->label);
}

} // namespace platform::shell
