/*
 * Test password service: perform records each request, and complete, fail and present act on the
 * last request's weakly held delegate.
 */
#include "platform/credentials/memory/scripted_provider.h"

namespace platform::credentials::memory {

void ScriptedProvider::perform(PasswordRequest request, std::weak_ptr<Delegate> delegate) {
    m_requests.push_back(std::move(request));
    // Only the newest delegate is kept, so later calls act on this request.
    m_delegate = std::move(delegate);
    m_open = true;
}

void ScriptedProvider::complete(PasswordCredential credential) {
    // Clearing m_open first lets each request end at most once.
    if (!std::exchange(m_open, false))
        return;
    // Held only while it is told, as a real service does while it calls back.
    if (auto delegate = m_delegate.lock())
        delegate->did_complete(std::move(credential));
}

void ScriptedProvider::fail(Error error) {
    if (!std::exchange(m_open, false))
        return;
    if (auto delegate = m_delegate.lock())
        delegate->did_fail(error);
}

std::optional<shell::NativeWindow> ScriptedProvider::present() {
    auto delegate = m_delegate.lock();
    if (!delegate)
        return std::nullopt;
    return delegate->anchor();
}

} // namespace platform::credentials::memory
