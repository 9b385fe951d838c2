#include "platform/credentials/credentials.h"

#include <string.h>

namespace platform::credentials {

void wipe(std::string& text) {
    // explicit_bzero, not memset: the compiler may drop a store to memory that is freed next.
    explicit_bzero(text.data(), text.size());
    text.clear();
}

} // namespace platform::credentials
