#pragma once

// Reads the page's clock update from its JSON form (object or array at each level). A
// malformed value yields the message the page receives; nothing is partly read.

#include "clock/records.h"

#include <nlohmann/json.hpp>
#include <string>
#include <tl/expected.hpp>

namespace velmora::clock {

[[nodiscard]] tl::expected<ClockUpdate, std::string> read_update(const nlohmann::json& value);

} // namespace velmora::clock
