#pragma once

// A password service for tests: it records each request and ends it when the test says so, the
// way the real one would (on the test's thread, which is the main thread of the memory shell).

#include "platform/credentials/credentials.h"

#include <optional>
#include <vector>

namespace platform::credentials::memory {

class ScriptedProvider final : public Provider {
  public:
    void perform(PasswordRequest request, std::weak_ptr<Delegate> delegate) override;

    // Every request performed, in order.
    const std::vector<PasswordRequest>& requests() const { return m_requests; }
    // Whether the delegate of the last request still exists.
    bool is_delegate_alive() const { return !m_delegate.expired(); }
    // Whether the last request has not ended yet.
    bool is_open() const { return m_open; }

    // Ends the last open request with a credential, or with an error; nothing when none is
    // open. A request whose delegate is gone ends without telling anybody.
    void complete(PasswordCredential credential);
    void fail(Error error);
    // Asks the last request's delegate for the window to present on, as a chooser does.
    std::optional<shell::NativeWindow> present();

  private:
    std::vector<PasswordRequest> m_requests;
    std::weak_ptr<Delegate> m_delegate;
    bool m_open = false;
};

} // namespace platform::credentials::memory
