#pragma once

// The minisign formats. A public-key file is a two-line text (an untrusted comment, then Base64
// of the algorithm "Ed", an 8-byte key id and a 32-byte Ed25519 key), which the update settings
// carry Base64-encoded once more. A signature file is four lines: an untrusted comment, Base64 of
// the algorithm ("Ed" signs the data itself, "ED" its BLAKE2b-512 hash), the key id and the
// 64-byte signature, a trusted comment, and Base64 of the global signature over the signature and
// the trusted comment.
//
// The parsers are pure functions over untrusted text: any input yields a value or an error,
// never a crash. Everything here is safe to call from any thread.

#include "platform/base/result.h"

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform::updater {

struct PublicKey {
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 32> key{};
};

enum class SignatureAlgorithm {
    Legacy,    // "Ed": the signature is over the data itself
    Prehashed, // "ED": the signature is over the BLAKE2b-512 hash of the data
};

struct Signature {
    SignatureAlgorithm algorithm = SignatureAlgorithm::Prehashed;
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 64> signature{};
    std::string trusted_comment; // the text after "trusted comment: "
    std::array<std::uint8_t, 64> global_signature{};
};

// Standard Base64 with padding; fails on any other character, a bad length, or a final group
// whose unused bits are not zero (so that every byte string has exactly one encoding).
[[nodiscard]] Result<std::vector<std::uint8_t>> decode_base64(std::string_view text);

// Parses the text of a minisign public-key file.
[[nodiscard]] Result<PublicKey> parse_public_key_file(std::string_view text);

// Parses the Base64 of a minisign public-key file, as the update settings hold it.
[[nodiscard]] Result<PublicKey> parse_encoded_public_key(std::string_view base64);

// Parses the text of a minisign signature file.
[[nodiscard]] Result<Signature> parse_signature_file(std::string_view text);

// Checks a signature over data by the minisign rules: the key ids agree, the signature verifies
// (over the data or its hash, as the algorithm says) and the global signature verifies over the
// signature and the trusted comment.
[[nodiscard]] Result<void> verify(std::span<const std::uint8_t> data, const Signature& signature,
                                  const PublicKey& key);

// The same over the content of an open file (read from its start with pread, so the file's
// offset is left alone), never holding it whole in memory: the pre-hashed form is hashed as it
// is read; the legacy form, which signs the data itself, verifies over a read-only mapping of
// the file, whose pages the system may drop and read again.
[[nodiscard]] Result<void> verify_file(int fd, const Signature& signature, const PublicKey& key);

// The whole check of a release package: the signature, given as the Base64 of the signature
// file, is decoded, read and verified; then a "version:" part of the trusted comment (parts are
// separated by tabs) must name the announced version.
[[nodiscard]] Result<void> verify_release(std::span<const std::uint8_t> package,
                                          std::string_view signature_base64, const PublicKey& key,
                                          std::string_view announced_version);

// The same over the content of an open file, as verify_file reads it.
[[nodiscard]] Result<void> verify_release_file(int fd, std::string_view signature_base64,
                                               const PublicKey& key,
                                               std::string_view announced_version);

} // namespace platform::updater
