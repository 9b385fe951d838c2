#include "saved_password/saved_password.h"

#include "platform/base/fatal.h"

#include <cstdio>

namespace velmora::saved_password {

namespace {

// The description comes from the password service (and the bus); it stays on its one line.
std::string one_line(std::string text) {
    for (char& c : text) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            c = ' ';
    }
    return text;
}

} // namespace

Delegate::Delegate(platform::shell::Window window) : m_window(std::move(window)) {}

void Delegate::did_complete(platform::credentials::PasswordCredential credential) {
    auto script = fill_script(credential.user, credential.password);
    platform::credentials::wipe(credential.user);
    platform::credentials::wipe(credential.password);
    if (script) {
        // The script runs in whatever page the window shows by then; it checks the origin
        // itself. A failure to hand it over is ignored.
        (void)m_window.eval(*script);
        platform::credentials::wipe(*script);
    }
    // May release this instance: nothing below touches it.
    finish_request();
}

void Delegate::did_fail(const platform::Error& error) {
    const std::string line = "no saved password: " + one_line(error.message) + "\n";
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
    finish_request();
}

platform::shell::NativeWindow Delegate::anchor() {
    auto native = m_window.native_window();
    if (!native)
        platform::fatal_stop("the main window has no native window");
    return *native;
}

} // namespace velmora::saved_password
