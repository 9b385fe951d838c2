#include "platform/opener/url_policy.h"

#include "platform/url/url.h"

#include <gio/gio.h>

#include <algorithm>
#include <array>
#include <string>

namespace platform::opener {

namespace {

constexpr std::array<std::string_view, 4> safe_schemes = {"http", "https", "mailto", "tel"};
constexpr std::array<std::string_view, 2> local_schemes = {"file", "resource"};

// Encoded forms of an encoded name ("%2561ttach") are peeled as long as they change, within
// reason: a mail program that decodes once more than we expect must still be caught.
constexpr int most_decoding_rounds = 8;

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](char c) { return static_cast<char>(g_ascii_tolower(c)); });
    return out;
}

bool is_one_of(std::string_view scheme, auto const& schemes) {
    return std::find(schemes.begin(), schemes.end(), scheme) != schemes.end();
}

// Blanks, control characters and NULs around a name are not part of it for a lenient parser.
std::string_view trimmed(std::string_view text) {
    auto is_space = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
    while (!text.empty() && is_space(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && is_space(text.back()))
        text.remove_suffix(1);
    return text;
}

} // namespace

bool asks_for_attachment(std::string_view mailto_url) {
    // Decoded first and split on every separator a mail program might use, so that neither
    // "%61ttach=" nor an encoded "?" or "&" before it hides the field. Refusing an odd but
    // harmless address now and then is the price.
    std::string text(mailto_url);
    for (int round = 0; round < most_decoding_rounds; ++round) {
        std::string decoded = url::percent_decode(text);
        if (decoded == text)
            break;
        text = std::move(decoded);
    }
    const std::size_t query = text.find_first_of("?&#;");
    if (query == std::string::npos)
        return false;
    std::string_view fields(text);
    fields.remove_prefix(query + 1);
    while (true) {
        const std::size_t end = fields.find_first_of("?&#;");
        std::string_view field = fields.substr(0, end);
        const std::string name = ascii_lower(trimmed(field.substr(0, field.find('='))));
        if (name.starts_with("attach"))
            return true;
        if (end == std::string_view::npos)
            return false;
        fields.remove_prefix(end + 1);
    }
}

UrlVerdict classify_url(std::string_view url) {
    if (url.find('\0') != std::string_view::npos)
        return {UrlKind::Refused, "it holds a NUL character"};
    const std::string text(url);
    g_autofree char* parsed_scheme = g_uri_parse_scheme(text.c_str());
    if (!parsed_scheme)
        return {UrlKind::Refused, "it has no URL scheme"};
    const std::string scheme = ascii_lower(parsed_scheme);

    // A local address would open in whatever application the desktop gives its content type.
    if (is_one_of(scheme, local_schemes))
        return {UrlKind::Local, "a local file or resource"};
    g_autoptr(GFile) file = g_file_new_for_uri(text.c_str());
    if (file && g_file_is_native(file))
        return {UrlKind::Local, "a local file"};

    if (is_one_of(scheme, safe_schemes)) {
        if (scheme == "mailto" && asks_for_attachment(url))
            return {UrlKind::Refused, "it asks the mail program to attach a file"};
        return {UrlKind::Safe, {}};
    }
    return {UrlKind::Confirm, {}};
}

} // namespace platform::opener
