/*
 * Turns the items a password lookup found into the positions a chooser offers, or into a NotFound
 * or Refused failure, and builds the texts of the other failures a request can end with. The
 * indices returned point into the caller's vector, so the caller must keep that vector unchanged
 * while it uses them.
 */
#include "platform/credentials/selection.h"

#include <algorithm>

namespace platform::credentials {

Result<std::vector<std::size_t>> offerable_items(std::string_view server,
                                                 const std::vector<FoundItem>& items) {
    // Checked before the lock test: an empty list would otherwise leave `unlocked` empty and be
    // reported as a locked keyring.
    if (items.empty())
        return fail(ErrorCode::NotFound, "no password is saved for " + std::string(server));
    std::vector<std::size_t> unlocked;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (!items[i].locked)
            unlocked.push_back(i);
    }
    // The chooser lists them by account; the service's own order means nothing to the user.
    std::stable_sort(unlocked.begin(), unlocked.end(), [&](std::size_t a, std::size_t b) {
        return items[a].account < items[b].account;
    });
    // This point is reached only when every item is locked, because an empty list has already
    // returned.
    if (unlocked.empty())
        return fail(ErrorCode::Refused, "the keyring that holds the passwords for " +
                                            std::string(server) + " is locked");
    return unlocked;
}

std::string account_label(std::string_view account) {
    // The placeholder keeps a chooser line from being blank for an item that names no account.
    return account.empty() ? std::string("(no user name)") : std::string(account);
}

std::string cancelled_text() {
    return "the choice of a saved password was cancelled";
}

std::string timed_out_text(int seconds) {
    return "the Secret Service did not answer within " + std::to_string(seconds) + " s";
}

std::string unavailable_text(std::string_view reason) {
    return "the Secret Service is not available: " + std::string(reason);
}

std::string not_text_text(std::string_view server) {
    return "the password saved for " + std::string(server) + " is not a UTF-8 text";
}

std::string too_long_text(std::string_view server, std::size_t limit) {
    return "the password saved for " + std::string(server) + " is longer than " +
           std::to_string(limit) + " bytes";
}

} // namespace platform::credentials
