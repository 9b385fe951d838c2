#include "saved_password/saved_password.h"

#include "platform/base/fatal.h"

#include <mutex>

namespace velmora::saved_password {

using platform::shell::App;
using platform::shell::Window;

thread_local RequestSlot RUNNING;

namespace {

std::mutex provider_mutex;
std::shared_ptr<platform::credentials::Provider> chosen_provider;

std::shared_ptr<platform::credentials::Provider> provider() {
    std::lock_guard lock(provider_mutex);
    if (!chosen_provider)
        platform::fatal_stop("no password service was chosen for saved passwords");
    return chosen_provider;
}

// The main-thread body of the request.
void open_request(const App& app, Window window) {
    if (!app.is_main_thread())
        platform::fatal_stop("the saved-password request ran off the main thread");
    // One request at a time: a second one while one is open is dropped, not queued.
    if (!RUNNING.is_empty())
        return;
    auto delegate = std::make_shared<Delegate>(std::move(window));
    // The service holds the delegate weakly, as both the receiver of the outcome and the
    // provider of the window to present on; RUNNING keeps it alive.
    provider()->perform(platform::credentials::PasswordRequest{web_host_name(), "https"}, delegate);
    RUNNING.store(std::move(delegate));
}

} // namespace

void use_provider(std::shared_ptr<platform::credentials::Provider> provider) {
    std::lock_guard lock(provider_mutex);
    chosen_provider = std::move(provider);
}

void request(const App& app, const Window& window) {
    // Dropped with its copy of the window when the loop has ended.
    (void)app.post([app, window] { open_request(app, window); });
}

bool RequestSlot::is_empty() const {
    if (m_in_use)
        platform::fatal_stop("the open saved-password request was accessed while in use");
    return !m_delegate;
}

void RequestSlot::enter() {
    if (m_in_use)
        platform::fatal_stop("the open saved-password request was accessed while in use");
}

std::shared_ptr<Delegate> RequestSlot::take() {
    enter();
    return std::exchange(m_delegate, nullptr);
}

void RequestSlot::store(std::shared_ptr<Delegate> delegate) {
    enter();
    m_in_use = true;
    auto previous = std::exchange(m_delegate, std::move(delegate));
    // Released while the slot counts as in use: a delegate's destruction must not reach back.
    previous.reset();
    m_in_use = false;
}

void finish_request() {
    auto delegate = RUNNING.take();
    // The slot held the only reference: the delegate, and the window handle it holds, go here.
    delegate.reset();
}

} // namespace velmora::saved_password
