#pragma once

// The saved-password request: asks the platform's password service for a password saved for the
// web application's host and fills the login form in the main window with the chosen one. The
// user name and the password live only as long as it takes to build the fill script and hand it
// to the web view; they are never logged, kept, or sent back to the page.
//
// Threads: request() may be called from any thread; everything else runs on the main thread.

#include "platform/credentials/credentials.h"
#include "platform/shell/shell.h"

#include <memory>
#include <string>
#include <string_view>

namespace velmora::saved_password {

// The password service every request goes to. Chosen once, in `run` (tests choose a scripted
// one), before the event loop starts.
void use_provider(std::shared_ptr<platform::credentials::Provider> provider);

// Hands the request to the main thread with a copy of the window handle; when it cannot be
// handed over (the loop has ended) it is dropped without a word. On the main thread it starts
// before this returns.
void request(const platform::shell::App& app, const platform::shell::Window& window);

// The open request's receiver of the outcome. Owned by RUNNING alone, which drops it when the
// request ends; holds the main window's handle until then. Main thread.
class Delegate final : public platform::credentials::Delegate {
  public:
    explicit Delegate(platform::shell::Window window);

    // Fills and submits the login form through the fill script, then ends the request.
    void did_complete(platform::credentials::PasswordCredential credential) override;
    // Writes "no saved password: " and the description to standard error, then ends the request.
    void did_fail(const platform::Error& error) override;
    // The main window's native window; a window without one is a fatal stop.
    platform::shell::NativeWindow anchor() override;

  private:
    platform::shell::Window m_window;
};

// The main thread's slot for the open request's delegate. Empty while no request is open. A
// re-entered access (while the slot is releasing its old value) is a fatal stop.
class RequestSlot {
  public:
    bool is_empty() const;
    // Takes the delegate out, leaving the slot empty.
    std::shared_ptr<Delegate> take();
    // Stores the delegate, releasing what the slot held before.
    void store(std::shared_ptr<Delegate> delegate);

  private:
    void enter();
    std::shared_ptr<Delegate> m_delegate;
    bool m_in_use = false;
};

// Used on the main thread alone.
extern thread_local RequestSlot RUNNING;

// Ends the open request: empties RUNNING and releases the delegate with it.
void finish_request();

// The fill-script template; its marks are filled by fill_script().
extern const std::string_view PASSWORD_FILL_SCRIPT;

// `text` as a JSON string literal that is safe wherever the script text may end up: every
// character outside ASCII and "<", ">", "&" are written as \u escapes. Fails on text that is not
// UTF-8.
[[nodiscard]] platform::Result<std::string> json_string_literal(std::string_view text);

// The fill script for the credential, for the web application's origin.
[[nodiscard]] platform::Result<std::string> fill_script(std::string_view user,
                                                        std::string_view password);

// The web application's origin ("https://host[:port]") and its host name without a port, from
// the build-time setting.
std::string web_origin();
std::string web_host_name();

} // namespace velmora::saved_password
