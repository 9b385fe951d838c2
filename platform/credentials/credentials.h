#pragma once

// Saved passwords for a web host, offered to the user: the platform's password-request service.
// A request goes to a provider together with a delegate; the provider finds the passwords saved
// for the host, lets the user pick one in a dialog anchored on the delegate's window (also when
// there is only one: no password is handed out without the user's word) and tells the delegate
// the outcome.
//
// Threads: everything here runs on the main thread, the delegate's methods included.

#include "platform/base/result.h"
#include "platform/shell/shell.h"

#include <memory>
#include <string>

namespace platform::credentials {

// A user name and its password. The password is secret: whoever holds one wipes it when done
// (wipe() below) and never logs it.
struct PasswordCredential {
    std::string user;
    std::string password;
};

// What to look for: passwords saved for this host (a host name, no port) and protocol.
struct PasswordRequest {
    std::string server;
    std::string protocol = "https";
};

// Told the outcome of a request. Exactly one of did_complete and did_fail is called per request,
// never before Provider::perform has returned. anchor() may be called before that, when the
// provider shows something to the user.
class Delegate {
  public:
    virtual ~Delegate() = default;
    virtual void did_complete(PasswordCredential credential) = 0;
    // The request ended without a credential; the error's message says why (nothing saved, a
    // locked keyring, no password service, the user's cancel).
    virtual void did_fail(const Error& error) = 0;
    // The window a chooser is presented on.
    virtual shell::NativeWindow anchor() = 0;
};

// A password service. Holds its delegates weakly: a request whose delegate is gone by the time
// its outcome is known ends without telling anybody.
class Provider {
  public:
    virtual ~Provider() = default;
    virtual void perform(PasswordRequest request, std::weak_ptr<Delegate> delegate) = 0;
};

// Overwrites the text's bytes before it is freed or reused.
void wipe(std::string& text);

} // namespace platform::credentials
