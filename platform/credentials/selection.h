#pragma once

// How a lookup's findings become an outcome, apart from any password store: which saved items
// can be offered, and the failure when none can. Pure functions, any thread.

#include "platform/base/result.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace platform::credentials {

// An item a lookup found: its account (empty when the item names none) and whether its
// collection is still locked (the user did not unlock it).
struct FoundItem {
    std::string account;
    bool locked = false;
};

// The items that can be offered, by their positions in `items`, ordered by account (the order a
// chooser lists them in; items of one account keep their order), or the failure when
// there is none: nothing saved for the host (NotFound), or only locked items (Refused).
[[nodiscard]] Result<std::vector<std::size_t>> offerable_items(std::string_view server,
                                                               const std::vector<FoundItem>& items);

// The line a chooser shows for an account.
std::string account_label(std::string_view account);

// Texts of the failures a request can end with.
std::string cancelled_text();
std::string timed_out_text(int seconds);
std::string unavailable_text(std::string_view reason);
std::string not_text_text(std::string_view server);
std::string too_long_text(std::string_view server, std::size_t limit);

// A password or user name longer than this is not offered: it comes from another process and is
// put into a page script.
inline constexpr std::size_t max_secret_bytes = 64 * 1024;

} // namespace platform::credentials
