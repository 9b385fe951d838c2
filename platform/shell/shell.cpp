/*
 * Implements the shell's handles on top of Runtime: Responder keeps one shared answer-once state
 * across its copies, Window and App forward each call to the Runtime they point at, and Builder
 * gathers services, states and handlers until build hands them to a new Runtime. Window holds only
 * a weak pointer, so a handle that outlives the application gets an error rather than a dangling
 * runtime; App holds a strong one. build must come before run: it marks the builder's thread as
 * main, starts the services, then initializes the backend, and run later marks its own caller as
 * the main thread.
 */
#include "platform/shell/shell.h"

#include "platform/base/fatal.h"
#include "platform/shell/runtime.h"

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <unistd.h>

namespace platform::shell {

// --- Responder ----------------------------------------------------------------------------

struct Responder::State {
    explicit State(Deliver deliver) : deliver(std::move(deliver)) {}
    // The last copy is gone: a call nobody answered must still settle the page's promise.
    ~State() {
        // The exchange both tests and marks, so a call already answered is not rejected again;
        // exceptions are swallowed because a destructor must not throw, and the empty check covers
        // a Responder built without a deliver function.
        if (!answered.exchange(true) && deliver) {
            try {
                deliver(false, "the command ended without an answer");
            } catch (...) {
            }
        }
    }
    bool answer(bool ok, const nlohmann::json& value) {
        // Only the first of several answers, even from racing threads, wins the exchange and
        // reaches deliver; resolve and reject ignore the false returned to later ones.
        if (answered.exchange(true))
            return false;
        deliver(ok, value);
        return true;
    }
    Deliver deliver;
    std::atomic<bool> answered{false};
};

Responder::Responder(Deliver deliver) : m_state(std::make_shared<State>(std::move(deliver))) {}

void Responder::resolve(const nlohmann::json& value) const {
    m_state->answer(true, value);
}
void Responder::reject(const nlohmann::json& error) const {
    m_state->answer(false, error);
}
bool Responder::is_answered() const {
    return m_state->answered.load();
}

// --- Window -------------------------------------------------------------------------------

Window::Window(std::weak_ptr<Runtime> runtime, std::string label)
    : m_runtime(std::move(runtime)), m_label(std::move(label)) {}

namespace {

Result<void> window_operation(const std::weak_ptr<Runtime>& runtime, const std::string& label,
                              WindowOperation operation) {
    // Label and operation are captured by value because the task may run later on the main thread,
    // after this caller's arguments are gone.
    return on_main_thread(runtime, [label, operation](Backend& backend) {
        return backend.window_operation(label, operation);
    });
}

} // namespace

Result<void> Window::show() const {
    return window_operation(m_runtime, m_label, WindowOperation::Show);
}
Result<void> Window::hide() const {
    return window_operation(m_runtime, m_label, WindowOperation::Hide);
}
Result<void> Window::focus() const {
    return window_operation(m_runtime, m_label, WindowOperation::Focus);
}
Result<void> Window::unminimize() const {
    return window_operation(m_runtime, m_label, WindowOperation::Unminimize);
}

Result<void> Window::eval(std::string script) const {
    return on_main_thread(m_runtime, [label = m_label, script = std::move(script)](
                                         Backend& backend) { return backend.eval(label, script); });
}

Result<NativeWindow> Window::native_window() const {
    // A runtime that has been destroyed answers Unavailable instead of being dereferenced.
    auto runtime = m_runtime.lock();
    if (!runtime)
        return fail(ErrorCode::Unavailable, "the application has ended");
    // Unlike the other window operations this is not posted: the returned pointer is only borrowed
    // on the main thread, so asking from another thread stops the process.
    if (!runtime->is_main_thread())
        fatal_stop("a window's native window was asked for off the main thread");
    return runtime->backend().native_window(m_label);
}

// --- App ----------------------------------------------------------------------------------

App::App(std::shared_ptr<Runtime> runtime) : m_runtime(std::move(runtime)) {}

// Returns null for a missing state, where state_ptr below stops the process instead.
void* App::find_state(std::type_index type) const {
    return m_runtime->find_state(type);
}

void* App::state_ptr(std::type_index type) const {
    void* state = m_runtime->find_state(type);
    if (!state)
        fatal_stop(std::string("state not managed for type ") + type.name());
    return state;
}

const Context& App::context() const {
    return m_runtime->context();
}
bool App::is_main_thread() const {
    return m_runtime->is_main_thread();
}

Result<void> App::post(std::function<void()> task) const {
    return m_runtime->post(std::move(task));
}

// The check holds only at the moment of the call; the returned handle carries just the label and
// may outlive the window it names.
std::optional<Window> App::window(std::string_view label) const {
    if (!m_runtime->has_window(label))
        return std::nullopt;
    return Window(m_runtime, std::string(label));
}

Result<Window> App::create_window(WindowConfig config) const {
    return m_runtime->create_window(std::move(config));
}

Result<MenuItem> App::create_menu_item(MenuItemConfig config) const {
    return m_runtime->create_menu_item(std::move(config));
}
Result<Menu> App::create_menu(const std::vector<MenuItem>& items) const {
    return m_runtime->create_menu(items);
}
Result<TrayIcon> App::create_tray(TrayIconConfig config) const {
    return m_runtime->create_tray(std::move(config));
}

void App::emit(std::string_view event, const nlohmann::json& payload) const {
    m_runtime->emit(event, payload);
}

void App::exit(int code) const {
    m_runtime->request_exit(code);
}
void App::restart(std::optional<std::string> executable) const {
    m_runtime->request_restart(std::move(executable));
}

void App::run(std::function<void(App&, RunEvent&)> on_run_event) {
    m_runtime->set_run_handler(std::move(on_run_event));
    // Set again because the thread that enters the loop becomes the main thread, replacing the one
    // build recorded.
    m_runtime->set_main_thread();
    m_runtime->backend().run();
    // finish ends the loop and may launch the restarted process; its status goes straight to
    // std::exit, so run never returns.
    int code = m_runtime->finish();
    std::exit(code);
}

// --- Builder ------------------------------------------------------------------------------

Builder::Builder() = default;

void Builder::store_state(std::type_index type, std::shared_ptr<void> value) {
    // A linear scan; service and manage both store through here, so a service and a managed state
    // of the same type collide and stop the process.
    for (const auto& [existing, _] : m_states)
        if (existing == type)
            fatal_stop(std::string("state already managed for type ") + type.name());
    m_states.emplace_back(type, std::move(value));
}

Builder& Builder::invoke_handler(CommandHandler handler) {
    m_invoke_handler = std::move(handler);
    // A later call replaces the handler, yet every call still adds its own registration entry.
    m_registrations.push_back({Registration::Kind::CommandHandler, "command handler"});
    return *this;
}

Builder& Builder::setup(std::function<Result<void>(App&)> step) {
    m_setup = std::move(step);
    m_registrations.push_back({Registration::Kind::Setup, "setup"});
    return *this;
}

Builder& Builder::on_window_event(std::function<void(Window&, WindowEvent&)> handler) {
    m_window_event_handlers.push_back(std::move(handler));
    m_registrations.push_back({Registration::Kind::WindowEventHandler, "window event handler"});
    return *this;
}

Result<App> Builder::build(Context context, std::unique_ptr<Backend> backend) {
    // Checked before anything is moved out of the builder, so this failure leaves the builder's
    // registrations in place.
    if (!backend)
        return fail(ErrorCode::InvalidInput, "no window-shell backend was given");
    auto runtime = std::make_shared<Runtime>(
        std::move(context), std::move(backend), std::move(m_services), std::move(m_states),
        std::move(m_invoke_handler), std::move(m_setup), std::move(m_window_event_handlers));
    // Services start on this thread, which Service::start treats as the main thread, before
    // App::run records the loop's thread.
    runtime->set_main_thread();
    // Services first: a second start hands over to the running instance before it needs a
    // display or anything else of the toolkit.
    if (auto r = runtime->start_services(); !r)
        return tl::unexpected(r.error());
    if (auto r = runtime->backend().initialize(*runtime); !r) {
        // Services already started are stopped when the backend cannot initialize, so they release
        // what they hold outside the process.
        runtime->stop_services();
        return tl::unexpected(r.error());
    }
    return App(std::move(runtime));
}

} // namespace platform::shell
