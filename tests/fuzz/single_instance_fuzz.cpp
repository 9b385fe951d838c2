// The single-instance message a second start sends: any bytes decode or are dropped, and a
// decoded message encodes back to the same message.

#include "fuzz_input.h"
#include "platform/single_instance/channel.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(velmora::fuzz::as_text(data, size));
    auto message = platform::single_instance::decode_message(bytes);
    if (!message) {
        return 0;
    }
    const auto encoded = platform::single_instance::encode_message(message->cwd, message->args);
    if (platform::single_instance::decode_message(encoded) != message) {
        std::abort();
    }
    return 0;
}
