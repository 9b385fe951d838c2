// The URL parser: any input parses or is refused; a parsed URL's serialisation parses again
// to the same URL, and its origin reads back.

#include "fuzz_input.h"
#include "platform/shell/gtk/bridge_message.h"
#include "platform/url/url.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto url = platform::url::Url::parse(velmora::fuzz::as_text(data, size));
    if (!url) {
        return 0;
    }
    auto again = platform::url::Url::parse(url->href());
    if (!again || again->href() != url->href()) {
        std::abort();
    }
    (void)url->same_origin(*again);
    (void)platform::shell::gtk::serialize_origin(*url);
    return 0;
}
