#pragma once

// Semantic Versioning 2.0.0: parsing and precedence. Values are plain data.

#include "platform/base/result.h"

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace platform::semver {

// A pre-release identifier: numeric identifiers compare numerically and below
// alphanumeric ones.
using Identifier = std::variant<std::uint64_t, std::string>;

struct Version {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::vector<Identifier> pre_release;
    std::vector<std::string> build;

    // Parses "MAJOR.MINOR.PATCH[-PRERELEASE][+BUILD]" strictly: no leading zeros in numeric
    // parts, no empty identifiers, no leading 'v' or blanks.
    [[nodiscard]] static Result<Version> parse(std::string_view text);

    std::string to_string() const;

    // Precedence: build metadata is ignored, a pre-release sorts before its release.
    friend std::strong_ordering operator<=>(const Version& a, const Version& b);
    // Equality by precedence (build metadata ignored).
    friend bool operator==(const Version& a, const Version& b) { return (a <=> b) == 0; }
};

} // namespace platform::semver
