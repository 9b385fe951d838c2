#include "platform/updater/minisign.h"

#include <algorithm>

namespace platform::updater {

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
    if (text.size() % 4 != 0)
        return fail(ErrorCode::InvalidInput,
                    "Base64 text has a length that is not a multiple of 4");
    std::vector<std::uint8_t> out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        int v[4];
        int padding = 0;
        for (int k = 0; k < 4; ++k) {
            char c = text[i + k];
            bool last_group = i + 4 == text.size();
            if (c == '=' && last_group && k >= 2 && (k == 3 || text[i + 3] == '=')) {
                v[k] = 0;
                ++padding;
                continue;
            }
            if (padding > 0 || (v[k] = value(c)) < 0)
                return fail(ErrorCode::InvalidInput,
                            "Base64 text holds an invalid character at offset " +
                                std::to_string(i + k));
        }
        std::uint32_t group = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
        out.push_back(static_cast<std::uint8_t>(group >> 16));
        if (padding < 2)
            out.push_back(static_cast<std::uint8_t>(group >> 8));
        if (padding < 1)
            out.push_back(static_cast<std::uint8_t>(group));
    }
    return out;
}

Result<PublicKey> parse_public_key_file(std::string_view text) {
    auto first_end = text.find('\n');
    if (first_end == std::string_view::npos)
        return fail(ErrorCode::InvalidInput, "the public key file has no key line");
    auto comment = text.substr(0, first_end);
    if (!comment.starts_with("untrusted comment: "))
        return fail(ErrorCode::InvalidInput,
                    "the public key file does not start with an untrusted comment");
    auto rest = text.substr(first_end + 1);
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

Result<PublicKey> parse_encoded_public_key(std::string_view base64) {
    auto file = decode_base64(base64);
    if (!file)
        return fail(ErrorCode::InvalidInput,
                    "the public key is not Base64: " + file.error().message);
    return parse_public_key_file(
        std::string_view(reinterpret_cast<const char*>(file->data()), file->size()));
}

} // namespace platform::updater
