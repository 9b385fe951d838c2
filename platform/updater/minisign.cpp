/*
 * Parses minisign public-key and signature files from untrusted text and checks release packages
 * against them with libsodium. Every parser rests on decode_base64, and the key and signature
 * Base64 taken from settings or the manifest are decoded twice: once to the file text, then again
 * inside it. verify_release and verify_release_file decode and parse the signature file, then run
 * verify_with, which initialises libsodium once, compares key ids, runs a check over the data (an
 * in-memory span or a file descriptor) and verifies the global signature. Only after both
 * signatures pass is the "version:" part of the trusted comment compared with the version the
 * endpoint announced.
 */
#include "platform/updater/minisign.h"

#include "platform/semver/semver.h"

#include <sodium.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <mutex>

namespace platform::updater {

// Decodes four characters at a time into a 24-bit group and emits three bytes, or fewer when the
// final group is padded. For example, "TWE=" gives 19, 22, 4 and a pad, so the group is 0x4D6100
// and the output is the two bytes 'M' and 'a'.
Result<std::vector<std::uint8_t>> decode_base64(std::string_view text) {
    auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z')
            return c - 'A';
        if (c >= 'a' && c <= 'z')
            return c - 'a' + 26;
        if (c >= '0' && c <= '9')
            return c - '0' + 52;
        if (c == '+')
            return 62;
        if (c == '/')
            return 63;
        return -1;
    };
    // An empty text passes this check and yields an empty vector.
    if (text.size() % 4 != 0)
        return fail(ErrorCode::InvalidInput,
                    "Base64 text has a length that is not a multiple of 4");
    std::vector<std::uint8_t> out;
    // Upper bound: padding only makes the output shorter.
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        int v[4];
        int padding = 0;
        for (int k = 0; k < 4; ++k) {
            char c = text[i + k];
            bool last_group = i + 4 == text.size();
            // '=' is accepted only in the final group, at position 3, or at position 2 when
            // position 3 is also '='. So "TQ==" is padding, while "AB=C" reaches value('=') and
            // fails.
            if (c == '=' && last_group && k >= 2 && (k == 3 || text[i + 3] == '=')) {
                v[k] = 0;
                ++padding;
                continue;
            }
            // The assignment inside the condition fills v[k]; value() returns -1 for any character
            // outside the alphabet, which ends decoding.
            if (padding > 0 || (v[k] = value(c)) < 0)
                return fail(ErrorCode::InvalidInput,
                            "Base64 text holds an invalid character at offset " +
                                std::to_string(i + k));
        }
        // Bits that the padding leaves unused must be zero, as libsodium demands: otherwise one
        // byte string would have several encodings.
        if ((padding == 1 && (v[2] & 0x3) != 0) || (padding == 2 && (v[1] & 0xF) != 0))
            return fail(ErrorCode::InvalidInput,
                        "Base64 text has unused bits set in its final group at offset " +
                            std::to_string(i));
        // Pad positions hold 0, so they add no bits to the group.
        std::uint32_t group = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
        out.push_back(static_cast<std::uint8_t>(group >> 16));
        // Two pads leave one byte and one pad leaves two.
        if (padding < 2)
            out.push_back(static_cast<std::uint8_t>(group >> 8));
        if (padding < 1)
            out.push_back(static_cast<std::uint8_t>(group));
    }
    return out;
}

// The first line must be the untrusted comment and must end in a line feed. The second line, with
// trailing carriage returns and spaces trimmed, must decode to 42 bytes: the algorithm "Ed", an
// 8-byte key id and a 32-byte key.
Result<PublicKey> parse_public_key_file(std::string_view text) {
    auto first_end = text.find('\n');
    if (first_end == std::string_view::npos)
        return fail(ErrorCode::InvalidInput, "the public key file has no key line");
    auto comment = text.substr(0, first_end);
    if (!comment.starts_with("untrusted comment: "))
        return fail(ErrorCode::InvalidInput,
                    "the public key file does not start with an untrusted comment");
    auto rest = text.substr(first_end + 1);
    // Anything after the key line is ignored.
    auto key_line = rest.substr(0, rest.find('\n'));
    while (!key_line.empty() && (key_line.back() == '\r' || key_line.back() == ' '))
        key_line.remove_suffix(1);
    auto bytes = decode_base64(key_line);
    if (!bytes)
        return fail(ErrorCode::InvalidInput,
                    "the public key line is not Base64: " + bytes.error().message);
    if (bytes->size() != 42)
        return fail(ErrorCode::InvalidInput, "the public key line holds " +
                                                 std::to_string(bytes->size()) +
                                                 " bytes instead of 42");
    if ((*bytes)[0] != 'E' || (*bytes)[1] != 'd')
        return fail(ErrorCode::InvalidInput, "the public key is not an Ed25519 minisign key");
    PublicKey key;
    std::copy_n(bytes->begin() + 2, 8, key.key_id.begin());
    std::copy_n(bytes->begin() + 10, 32, key.key.begin());
    return key;
}

// The decoded bytes are viewed as characters without any check that they are text, because
// parse_public_key_file accepts any byte string.
Result<PublicKey> parse_encoded_public_key(std::string_view base64) {
    auto file = decode_base64(base64);
    if (!file)
        return fail(ErrorCode::InvalidInput,
                    "the public key is not Base64: " + file.error().message);
    return parse_public_key_file(
        std::string_view(reinterpret_cast<const char*>(file->data()), file->size()));
}

namespace {

constexpr std::string_view untrusted_prefix = "untrusted comment: ";
constexpr std::string_view trusted_prefix = "trusted comment: ";

// Splits off the next line, without its line feed (and a carriage return before it).
std::string_view next_line(std::string_view& text) {
    // With no line feed, the whole rest is the line and text becomes empty. Further calls then
    // return empty lines, which fail the later prefix or Base64 checks instead of reading past the
    // end.
    auto end = text.find('\n');
    auto line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    return line;
}

// The bytes are printed from last to first, so the key id {0x01, 0x02} prints as "0201".
std::string hex(std::span<const std::uint8_t> bytes) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    // minisign prints key ids as a little-endian number.
    for (auto it = bytes.rbegin(); it != bytes.rend(); ++it) {
        out += digits[*it >> 4];
        out += digits[*it & 0xF];
    }
    return out;
}

// call_once runs sodium_init a single time even when several threads call in at once. The stored
// status makes every later call report the same failure. Only a negative result is a failure,
// since sodium_init returns 1 when the library is already initialised.
Result<void> ensure_sodium() {
    static std::once_flag once;
    static int status = 0;
    std::call_once(once, [] { status = sodium_init(); });
    if (status < 0)
        return fail(ErrorCode::Internal, "the signature library could not be initialised");
    return {};
}

// Removes every leading 'v', so "vv1.2.0" becomes "1.2.0".
std::string_view strip_leading_v(std::string_view text) {
    while (!text.empty() && text.front() == 'v')
        text.remove_prefix(1);
    return text;
}

} // namespace

// Takes four lines whatever the file holds. The trusted-comment prefix is checked before any
// Base64 is decoded, so a file that is too short fails on its prefixes.
Result<Signature> parse_signature_file(std::string_view text) {
    auto rest = text;
    auto untrusted = next_line(rest);
    if (!untrusted.starts_with(untrusted_prefix))
        return fail(ErrorCode::InvalidInput,
                    "the signature file does not start with an untrusted comment");
    auto signature_line = next_line(rest);
    auto trusted = next_line(rest);
    auto global_line = next_line(rest);
    if (!trusted.starts_with(trusted_prefix))
        return fail(ErrorCode::InvalidInput,
                    "the signature file has no trusted comment on its third line");
    auto bytes = decode_base64(signature_line);
    if (!bytes)
        return fail(ErrorCode::InvalidInput,
                    "the signature line is not Base64: " + bytes.error().message);
    // 74 bytes are the 2-byte algorithm, the 8-byte key id and the 64-byte signature.
    if (bytes->size() != 74)
        return fail(ErrorCode::InvalidInput, "the signature line holds " +
                                                 std::to_string(bytes->size()) +
                                                 " bytes instead of 74");
    Signature signature;
    // The case of the second letter chooses the algorithm. Any other pair is refused rather than
    // defaulted.
    if ((*bytes)[0] == 'E' && (*bytes)[1] == 'd')
        signature.algorithm = SignatureAlgorithm::Legacy;
    else if ((*bytes)[0] == 'E' && (*bytes)[1] == 'D')
        signature.algorithm = SignatureAlgorithm::Prehashed;
    else
        return fail(ErrorCode::InvalidInput, "the signature uses an unknown algorithm");
    std::copy_n(bytes->begin() + 2, 8, signature.key_id.begin());
    std::copy_n(bytes->begin() + 10, 64, signature.signature.begin());
    // Kept exactly as written after the prefix (only a final carriage return was dropped), because
    // the global signature covers these bytes.
    signature.trusted_comment = std::string(trusted.substr(trusted_prefix.size()));
    auto global = decode_base64(global_line);
    if (!global)
        return fail(ErrorCode::InvalidInput,
                    "the global signature is not Base64: " + global.error().message);
    if (global->size() != 64)
        return fail(ErrorCode::InvalidInput, "the global signature holds " +
                                                 std::to_string(global->size()) +
                                                 " bytes instead of 64");
    std::copy_n(global->begin(), 64, signature.global_signature.begin());
    // Only trailing line feeds and carriage returns may follow the fourth line. A space or a fifth
    // line of text is refused.
    while (!rest.empty() && (rest.front() == '\n' || rest.front() == '\r'))
        rest.remove_prefix(1);
    if (!rest.empty())
        return fail(ErrorCode::InvalidInput, "the signature file has text after its fourth line");
    return signature;
}

namespace {

// Verifies the signature over the data, or over its hash, as `check_data` is told.
using DataCheck = std::function<Result<bool>(const Signature&, const PublicKey&)>;

// The order matters. The key id comparison gives a clear error before any cryptography runs.
// Errors from check_data, such as I/O failures, are passed on unchanged. Only a false result is
// reported as a refused signature.
Result<void> verify_with(const Signature& signature, const PublicKey& key,
                         const DataCheck& check_data) {
    if (auto ready = ensure_sodium(); !ready)
        return ready;
    if (signature.key_id != key.key_id)
        return fail(ErrorCode::Refused, "the signature was made with another key (key id " +
                                            hex(signature.key_id) + ", the public key's is " +
                                            hex(key.key_id) + ")");
    auto verified = check_data(signature, key);
    if (!verified)
        return tl::unexpected(verified.error());
    if (!*verified)
        return fail(ErrorCode::Refused, "the signature verification failed: the package is not "
                                        "what the key holder signed");
    // The global message is the 64 signature bytes followed directly by the trusted comment bytes,
    // with no separator.
    std::vector<std::uint8_t> global_message(signature.signature.begin(),
                                             signature.signature.end());
    global_message.insert(global_message.end(), signature.trusted_comment.begin(),
                          signature.trusted_comment.end());
    if (crypto_sign_verify_detached(signature.global_signature.data(), global_message.data(),
                                    global_message.size(), key.key.data()) != 0)
        return fail(ErrorCode::Refused, "the global signature verification failed: the trusted "
                                        "comment is not what the key holder signed");
    return {};
}

// Finalises the caller's hash state, so that state is used up and must not be updated again. The
// 64-byte BLAKE2b-512 hash is the message the Ed25519 signature covers.
bool verify_hash(const Signature& signature, const PublicKey& key,
                 crypto_generichash_state& state) {
    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> hash{};
    crypto_generichash_final(&state, hash.data(), hash.size());
    return crypto_sign_verify_detached(signature.signature.data(), hash.data(), hash.size(),
                                       key.key.data()) == 0;
}

std::string read_error(int error) {
    return std::string("cannot read the package to check its signature: ") + std::strerror(error);
}

// A read-only mapping of a whole file, unmapped with its owner.
class Mapping {
  public:
    // MAP_FAILED or a size of 0 means nothing is mapped. verify_file passes MAP_FAILED for an
    // empty file.
    Mapping(void* data, std::size_t size) : m_data(data), m_size(size) {}
    ~Mapping() {
        if (m_data != MAP_FAILED && m_size > 0)
            ::munmap(m_data, m_size);
    }
    Mapping(const Mapping&) = delete;
    Mapping& operator=(const Mapping&) = delete;
    // Returns an empty span for size 0, so callers never receive MAP_FAILED as a pointer.
    std::span<const std::uint8_t> bytes() const {
        if (m_size == 0)
            return {};
        return {static_cast<const std::uint8_t*>(m_data), m_size};
    }

  private:
    void* m_data;
    std::size_t m_size;
};

} // namespace

Result<void> verify(std::span<const std::uint8_t> data, const Signature& signature,
                    const PublicKey& key) {
    // The lambda captures the span, which is a view, so the data must stay alive for this call.
    // The pre-hashed form hashes the whole buffer in one update.
    return verify_with(signature, key, [data](const Signature& s, const PublicKey& k) {
        if (s.algorithm == SignatureAlgorithm::Prehashed) {
            crypto_generichash_state state;
            crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
            crypto_generichash_update(&state, data.data(), data.size());
            return Result<bool>(verify_hash(s, k, state));
        }
        return Result<bool>(crypto_sign_verify_detached(s.signature.data(), data.data(),
                                                        data.size(), k.key.data()) == 0);
    });
}

Result<void> verify_file(int fd, const Signature& signature, const PublicKey& key) {
    return verify_with(
        signature, key, [fd](const Signature& s, const PublicKey& k) -> Result<bool> {
            if (s.algorithm == SignatureAlgorithm::Prehashed) {
                crypto_generichash_state state;
                crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
                // Hashes in 64 KiB reads, so memory use does not depend on the package size.
                std::vector<std::uint8_t> buffer(std::size_t{1} << 16);
                // pread at an explicit offset leaves the descriptor's own file offset unchanged.
                for (off_t offset = 0;;) {
                    ssize_t n = ::pread(fd, buffer.data(), buffer.size(), offset);
                    // An interrupted read is retried at the same offset.
                    if (n < 0 && errno == EINTR)
                        continue;
                    if (n < 0)
                        return fail(ErrorCode::Io, read_error(errno));
                    // A read of 0 bytes marks the end of the file, and the hash then covers every
                    // byte read.
                    if (n == 0)
                        break;
                    crypto_generichash_update(&state, buffer.data(), static_cast<std::size_t>(n));
                    offset += n;
                }
                return verify_hash(s, k, state);
            }
            // Ed25519 over the data itself needs it as one piece: mapped, not copied.
            struct stat status {};
            if (::fstat(fd, &status) != 0)
                return fail(ErrorCode::Io, read_error(errno));
            // The size at the moment of fstat is what gets mapped and verified.
            const auto size = static_cast<std::size_t>(status.st_size);
            // An empty file is not mapped, because mmap refuses a length of 0. The signature is
            // then checked over an empty span.
            void* data =
                size == 0 ? MAP_FAILED : ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
            if (size != 0 && data == MAP_FAILED)
                return fail(ErrorCode::Io, read_error(errno));
            Mapping mapping(data, size);
            // A read-ahead hint only; its result does not affect verification.
            if (size != 0)
                ::madvise(data, size, MADV_SEQUENTIAL);
            auto bytes = mapping.bytes();
            return crypto_sign_verify_detached(s.signature.data(), bytes.data(), bytes.size(),
                                               k.key.data()) == 0;
        });
}

namespace {

// verify_data chooses between an in-memory package and a file descriptor. Decoding, parsing and
// the version check are shared by both.
Result<void> verify_release_with(
    std::string_view signature_base64, const PublicKey& key, std::string_view announced_version,
    const std::function<Result<void>(const Signature&, const PublicKey&)>& verify_data) {
    auto file = decode_base64(signature_base64);
    if (!file)
        return fail(ErrorCode::InvalidInput,
                    "the signature could not be decoded (" + file.error().message +
                        "); it must be the Base64 text of the minisign signature file made for "
                        "the package");
    auto signature = parse_signature_file(
        std::string_view(reinterpret_cast<const char*>(file->data()), file->size()));
    if (!signature)
        return tl::unexpected(signature.error());
    // The version is read only after both signatures verify, so the comment it comes from is
    // authenticated.
    if (auto verified = verify_data(*signature, key); !verified)
        return verified;
    // The trusted comment is covered by the global signature, so a version named there is what
    // the key holder meant to release; a manifest announcing another one was tampered with.
    std::string_view comment = signature->trusted_comment;
    // Walks the tab-separated parts. The first "version:" part decides; if no part starts with it,
    // the check passes.
    while (true) {
        auto tab = comment.find('\t');
        auto part = comment.substr(0, tab);
        if (part.starts_with("version:")) {
            // Skips the eight characters of "version:", then any leading 'v'.
            auto signed_version = strip_leading_v(part.substr(8));
            auto announced = strip_leading_v(announced_version);
            auto a = semver::Version::parse(signed_version);
            auto b = semver::Version::parse(announced);
            // When both sides parse, they must be equal under Version's == and must also carry
            // identical build metadata, so "1.2.0+a" and "1.2.0+b" differ. Otherwise the stripped
            // texts must match exactly.
            bool same = a && b ? (*a == *b && a->build == b->build) : signed_version == announced;
            if (!same)
                return fail(ErrorCode::Refused,
                            "The update was signed for version " + std::string(signed_version) +
                                " but the update endpoint announced version " +
                                std::string(announced_version) +
                                ". The endpoint response may have been tampered with to force "
                                "installing a different release.");
            break;
        }
        // The last part has been examined.
        if (tab == std::string_view::npos)
            break;
        comment.remove_prefix(tab + 1);
    }
    return {};
}

} // namespace

// Verifies a package held in memory.
Result<void> verify_release(std::span<const std::uint8_t> package,
                            std::string_view signature_base64, const PublicKey& key,
                            std::string_view announced_version) {
    return verify_release_with(signature_base64, key, announced_version,
                               [package](const Signature& signature, const PublicKey& k) {
                                   return verify(package, signature, k);
                               });
}

// Verifies the content of an open file through verify_file.
Result<void> verify_release_file(int fd, std::string_view signature_base64, const PublicKey& key,
                                 std::string_view announced_version) {
    return verify_release_with(signature_base64, key, announced_version,
                               [fd](const Signature& signature, const PublicKey& k) {
                                   return verify_file(fd, signature, k);
                               });
}

} // namespace platform::updater
