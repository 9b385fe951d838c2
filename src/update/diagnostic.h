#pragma once

// The update's standard-error lines: a fixed text, the error's description, a line feed.

#include <string_view>

namespace velmora::update {

// Writes `text` + `description` + "\n" as one line. Descriptions may quote what a server sent
// (a manifest's version text, for instance), so control characters in them are written as
// \xHH: a description can neither end the line early nor forge a line of its own.
void report_failure(std::string_view text, std::string_view description);

} // namespace velmora::update
