#pragma once

// The release manifest that the update endpoint serves, and the pure steps of the check around
// it: the endpoint's placeholders, reading the manifest, judging whether its release is newer
// and choosing the package for this platform. Nothing here touches the network; every function
// takes untrusted input and yields a value or an error, never a crash. Safe on any thread.

#include "platform/base/result.h"
#include "platform/semver/semver.h"

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace platform::updater {

struct PlatformEntry {
    std::string url;
    std::string signature;
};

struct Manifest {
    semver::Version version;
    std::optional<std::string> notes;
    std::optional<std::string> pub_date;
    std::optional<std::map<std::string, PlatformEntry>> platforms;
    std::optional<std::string> url;
    std::optional<std::string> signature;
};

// What the endpoint's placeholders stand for.
struct PlaceholderValues {
    std::string current_version;
    std::string target;
    std::string arch;
    std::string bundle_type;
};

// Replaces "{{current_version}}", "{{target}}", "{{arch}}" and "{{bundle_type}}": first their
// percent-encoded forms (URL syntax turns braces into %7B and %7D), then the literal ones.
[[nodiscard]] std::string replace_placeholders(std::string_view endpoint,
                                               const PlaceholderValues& values);

// Parses a body as JSON. Refuses nesting deeper than a small bound before parsing, so that a
// hostile body cannot exhaust the stack of code that walks the value.
[[nodiscard]] Result<nlohmann::json> parse_json(std::span<const std::uint8_t> body);

// Reads a JSON value as a release manifest.
[[nodiscard]] Result<Manifest> read_manifest(const nlohmann::json& value);

// parse_json, then read_manifest.
[[nodiscard]] Result<Manifest> parse_manifest(std::span<const std::uint8_t> body);

// Whether text is an RFC 3339 date and time.
[[nodiscard]] bool is_rfc3339(std::string_view text);

// Whether a release is newer than the running version: precedence first, then build metadata.
[[nodiscard]] bool is_newer(const semver::Version& release, const semver::Version& running);

// The package for this platform: "<target>-<arch>-<bundle_type>", then "<target>-<arch>" in
// `platforms`; without `platforms`, the top-level url and signature. The key used is returned
// in platform_key (empty for the top-level entry).
struct ChosenPackage {
    std::string platform_key;
    PlatformEntry entry;
};
[[nodiscard]] Result<ChosenPackage> choose_package(const Manifest& manifest,
                                                   std::string_view target, std::string_view arch,
                                                   std::string_view bundle_type);

} // namespace platform::updater
