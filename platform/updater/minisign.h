#pragma once

// The minisign public-key format: a two-line text (an untrusted comment, then Base64 of the
// algorithm "Ed", an 8-byte key id and a 32-byte Ed25519 key), which the update settings carry
// Base64-encoded once more.

#include "platform/base/result.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform::updater {

struct PublicKey {
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 32> key{};
};

// Standard Base64 with padding; fails on any other character or a bad length.
[[nodiscard]] Result<std::vector<std::uint8_t>> decode_base64(std::string_view text);

// Parses the text of a minisign public-key file.
[[nodiscard]] Result<PublicKey> parse_public_key_file(std::string_view text);

// Parses the Base64 of a minisign public-key file, as the update settings hold it.
[[nodiscard]] Result<PublicKey> parse_encoded_public_key(std::string_view base64);

} // namespace platform::updater
