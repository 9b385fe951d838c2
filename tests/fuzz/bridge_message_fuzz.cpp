// A relay message from the page's top frame, the origin comparison and the reply text.

#include "fuzz_input.h"
#include "platform/shell/gtk/bridge_message.h"

#include <nlohmann/json.hpp>

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto text = velmora::fuzz::as_text(data, size);
    auto request = platform::shell::gtk::parse_bridge_message(text);
    if (request) {
        // A value the page sent is answered back as valid JSON text.
        if (const auto* value = std::get_if<nlohmann::json>(&request->arguments)) {
            const auto reply = platform::shell::gtk::bridge_reply(true, *value);
            if (nlohmann::json::parse(reply, nullptr, false).is_discarded()) {
                std::abort();
            }
        }
    }
    const auto parts = velmora::fuzz::fields(text, 2);
    (void)platform::shell::gtk::is_from_committed_page(parts[0], parts[1]);
    const auto reply = platform::shell::gtk::bridge_reply(false, text);
    if (nlohmann::json::parse(reply, nullptr, false).is_discarded()) {
        std::abort(); // any text, even invalid UTF-8, makes a valid reply
    }
    return 0;
}
