// The page's set_clock_state argument: JSON text read as the command's arguments (and the
// same bytes as a raw byte payload, which must be refused).

#include "clock/read.h"
#include "fuzz_input.h"
#include "lib/commands.h"

#include <nlohmann/json.hpp>

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto text = velmora::fuzz::as_text(data, size);
    auto bytes = velmora::read_update_argument(
        platform::shell::Arguments(std::vector<std::uint8_t>(data, data + size)));
    if (bytes) {
        std::abort(); // a byte payload is never a clock update
    }
    auto value = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded()) {
        return 0;
    }
    (void)velmora::clock::read_update(value);
    // Moved, as the bridge hands a page's arguments on: a JSON copy recurses per level.
    (void)velmora::read_update_argument(platform::shell::Arguments(std::move(value)));
    return 0;
}
