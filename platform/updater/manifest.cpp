/*
 * Reads the update server's release manifest, checks it and picks the package for this machine.
 * parse_manifest runs parse_json, which limits nesting before parsing, then read_manifest, which
 * requires a version, checks the optional notes, pub_date, url and signature, and accepts either a
 * `platforms` map or a top-level url and signature. replace_placeholders fills the running values
 * into the endpoint URL. is_newer decides whether a release beats the running version, build
 * metadata included. choose_package then selects one entry from a read manifest.
 */
#include "platform/updater/manifest.h"

#include "platform/base/json_depth.h"
#include "platform/url/url.h"

#include <array>

namespace platform::updater {

namespace {

// The search resumes after the inserted text, so a replacement is never scanned again within the
// same pass.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// The control bytes, the plus sign and DEL, written as %XX; a "+" left bare in a query would
// read as a space.
std::string encode_version(std::string_view version) {
    // Each escaped byte becomes its two hex digits, high nibble first: '+' (0x2B) gives "%2B" and
    // a tab (0x09) gives "%09".
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : version) {
        // The byte is unsigned, so bytes from 0x80 up and the space pass through unchanged.
        if (c <= 0x1F || c == '+' || c == 0x7F) {
            out += '%';
            out += digits[c >> 4];
            out += digits[c & 0xF];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// The raw text is checked against this limit before the parser runs, so deeply nested input is
// refused without being parsed.
constexpr std::size_t max_json_depth = 64;

std::string type_name(const nlohmann::json& value) {
    return value.type_name();
}

// A missing key and a null value both give an empty optional. Any other non-string is an error
// that names the key.
Result<std::optional<std::string>> optional_string(const nlohmann::json& object,
                                                   std::string_view key) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return std::optional<std::string>();
    if (!it->is_string())
        return fail(ErrorCode::InvalidInput, "invalid type: " + type_name(*it) +
                                                 ", expected a string for `" + std::string(key) +
                                                 "`");
    return std::optional<std::string>(it->get<std::string>());
}

// On success this returns the parsed URL's href rather than the input text.
Result<std::string> absolute_url(const std::string& text, std::string_view key) {
    auto url = url::Url::parse(text);
    if (!url)
        return fail(ErrorCode::InvalidInput, "invalid value for `" + std::string(key) +
                                                 "`: " + text + " is not an absolute URL (" +
                                                 url.error().message + ")");
    return url->href();
}

// Reads exactly `count` decimal digits starting at `from`, for example "0123" gives 123. It fails
// when the text is too short or holds a non-digit, and `value` may be partly written when it
// fails.
bool digits(std::string_view text, std::size_t from, std::size_t count, int& value) {
    if (from + count > text.size())
        return false;
    value = 0;
    for (std::size_t i = from; i < from + count; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return false;
        value = value * 10 + (text[i] - '0');
    }
    return true;
}

} // namespace

// Only current_version is percent-encoded; target, arch and bundle_type go in raw. With target
// "linux" and arch "x86_64", "{{target}}/{{arch}}" becomes "linux/x86_64".
std::string replace_placeholders(std::string_view endpoint, const PlaceholderValues& values) {
    const std::string version = encode_version(values.current_version);
    const std::array<std::pair<std::string_view, std::string_view>, 4> table{{
        {"current_version", version},
        {"target", values.target},
        {"arch", values.arch},
        {"bundle_type", values.bundle_type},
    }};
    std::string out(endpoint);
    // The percent-encoded brace form is replaced first, then the literal "{{name}}" form, so
    // either spelling in the endpoint is filled.
    for (const auto& [name, value] : table)
        replace_all(out, "%7B%7B" + std::string(name) + "%7D%7D", value);
    for (const auto& [name, value] : table)
        replace_all(out, "{{" + std::string(name) + "}}", value);
    return out;
}

Result<nlohmann::json> parse_json(std::span<const std::uint8_t> body) {
    const std::string_view text(reinterpret_cast<const char*>(body.data()), body.size());
    if (json_nests_deeper_than(text, max_json_depth))
        return fail(ErrorCode::InvalidInput, "the release JSON nests deeper than " +
                                                 std::to_string(max_json_depth) + " levels");
    // With exceptions off, a parse error yields a discarded value instead of throwing, and that
    // value is checked just below.
    auto value = nlohmann::json::parse(body.begin(), body.end(), nullptr, false);
    if (value.is_discarded())
        return fail(ErrorCode::InvalidInput, "the release JSON could not be read: the body is "
                                             "not valid JSON");
    return value;
}

Result<Manifest> read_manifest(const nlohmann::json& value) {
    if (!value.is_object())
        return fail(ErrorCode::InvalidInput,
                    "invalid type: " + type_name(value) + ", expected a release manifest object");
    Manifest manifest;
    const nlohmann::json* version = nullptr;
    // "name" is read as another spelling of "version". If both keys appear, or either appears
    // twice, the manifest is refused as a duplicate.
    for (const auto& [key, item] : value.items()) {
        if (key != "version" && key != "name")
            continue;
        if (version)
            return fail(ErrorCode::InvalidInput, "duplicate field `version`");
        version = &item;
    }
    if (!version)
        return fail(ErrorCode::InvalidInput, "missing field `version`");
    if (!version->is_string())
        return fail(ErrorCode::InvalidInput,
                    "invalid type: " + type_name(*version) + ", expected a string for `version`");
    std::string_view version_text = version->get_ref<const std::string&>();
    // Every leading 'v' is dropped, so "vv1.2.3" parses as "1.2.3".
    while (!version_text.empty() && version_text.front() == 'v')
        version_text.remove_prefix(1);
    auto parsed = semver::Version::parse(version_text);
    if (!parsed)
        return fail(ErrorCode::InvalidInput,
                    "invalid value for `version`: " + parsed.error().message);
    manifest.version = std::move(*parsed);

    auto notes = optional_string(value, "notes");
    if (!notes)
        return tl::unexpected(notes.error());
    manifest.notes = std::move(*notes);

    auto pub_date = optional_string(value, "pub_date");
    if (!pub_date)
        return tl::unexpected(pub_date.error());
    // pub_date is checked only when it is present and not null.
    if (*pub_date && !is_rfc3339(**pub_date))
        return fail(ErrorCode::InvalidInput,
                    "invalid value for `pub_date`: " + **pub_date + " is not an RFC 3339 date");
    manifest.pub_date = std::move(*pub_date);

    auto url = optional_string(value, "url");
    if (!url)
        return tl::unexpected(url.error());
    // A top-level url is required to be absolute only when it is present. Whether it is mandatory
    // depends on `platforms` below.
    if (*url) {
        auto absolute = absolute_url(**url, "url");
        if (!absolute)
            return tl::unexpected(absolute.error());
        manifest.url = std::move(*absolute);
    }
    auto signature = optional_string(value, "signature");
    if (!signature)
        return tl::unexpected(signature.error());
    manifest.signature = std::move(*signature);

    // When `platforms` is a non-null object, every entry needs a string url and signature, and the
    // top-level url and signature stay optional. Otherwise both top-level fields are required.
    if (auto platforms = value.find("platforms");
        platforms != value.end() && !platforms->is_null()) {
        if (!platforms->is_object())
            return fail(ErrorCode::InvalidInput, "invalid type: " + type_name(*platforms) +
                                                     ", expected an object for `platforms`");
        std::map<std::string, PlatformEntry> entries;
        for (const auto& [key, item] : platforms->items()) {
            if (!item.is_object())
                return fail(ErrorCode::InvalidInput, "invalid type: " + type_name(item) +
                                                         ", expected an object for the platform `" +
                                                         key + "`");
            auto entry_url = item.find("url");
            if (entry_url == item.end())
                return fail(ErrorCode::InvalidInput,
                            "missing field `url` for the platform `" + key + "`");
            if (!entry_url->is_string())
                return fail(ErrorCode::InvalidInput,
                            "invalid type: " + type_name(*entry_url) +
                                ", expected a string for `url` of the platform `" + key + "`");
            auto entry_signature = item.find("signature");
            if (entry_signature == item.end())
                return fail(ErrorCode::InvalidInput,
                            "missing field `signature` for the platform `" + key + "`");
            if (!entry_signature->is_string())
                return fail(ErrorCode::InvalidInput,
                            "invalid type: " + type_name(*entry_signature) +
                                ", expected a string for `signature` "
                                "of the platform `" +
                                key + "`");
            // A bad entry URL is reported under the key "url" and does not name the platform.
            auto absolute = absolute_url(entry_url->get<std::string>(), "url");
            if (!absolute)
                return tl::unexpected(absolute.error());
            entries[key] = PlatformEntry{std::move(*absolute), entry_signature->get<std::string>()};
        }
        manifest.platforms = std::move(entries);
    } else {
        if (!manifest.url)
            return fail(ErrorCode::InvalidInput,
                        "the `url` field was not set on the updater response");
        if (!manifest.signature)
            return fail(ErrorCode::InvalidInput,
                        "the `signature` field was not set on the updater response");
    }
    return manifest;
}

// A JSON error and a manifest error both reach the caller unchanged.
Result<Manifest> parse_manifest(std::span<const std::uint8_t> body) {
    auto value = parse_json(body);
    if (!value)
        return tl::unexpected(value.error());
    return read_manifest(*value);
}

// RFC 3339 section 5.6: full-date "T" full-time, with "t", "z" in lower case allowed.
bool is_rfc3339(std::string_view text) {
    // The size check of at least 20 comes after the year digits because digits() checks its own
    // bounds. It makes indexes 0 to 19 readable before any fraction or offset.
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (!digits(text, 0, 4, year) || text.size() < 20 || text[4] != '-' ||
        !digits(text, 5, 2, month) || text[7] != '-' || !digits(text, 8, 2, day) ||
        (text[10] != 'T' && text[10] != 't') || !digits(text, 11, 2, hour) || text[13] != ':' ||
        !digits(text, 14, 2, minute) || text[16] != ':' || !digits(text, 17, 2, second))
        return false;
    // February is listed with 29 days and non-leap years are refused separately: year 0001 with
    // 02-29 fails because 1 is not a leap year. A second value of 60 is allowed as a leap second.
    static constexpr int month_days[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    if (month < 1 || month > 12 || day < 1 || day > month_days[month - 1] ||
        (month == 2 && day == 29 && !leap) || hour > 23 || minute > 59 || second > 60)
        return false;
    // A fraction is optional, but a '.' must be followed by at least one digit.
    std::size_t at = 19;
    if (text[at] == '.') {
        std::size_t start = ++at;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9')
            ++at;
        if (at == start)
            return false;
    }
    // A zone is required: either Z or z ending the text, or an offset.
    if (at >= text.size())
        return false;
    if (text[at] == 'Z' || text[at] == 'z')
        return at + 1 == text.size();
    if (text[at] != '+' && text[at] != '-')
        return false;
    // An offset must be exactly "+HH:MM" or "-HH:MM" and end the text, with HH up to 23 and MM up
    // to 59.
    int offset_hour = 0, offset_minute = 0;
    return at + 6 == text.size() && digits(text, at + 1, 2, offset_hour) && text[at + 3] == ':' &&
           digits(text, at + 4, 2, offset_minute) && offset_hour <= 23 && offset_minute <= 59;
}

// Returns true only when release ranks strictly above running, so equal versions with equal build
// metadata give false.
bool is_newer(const semver::Version& release, const semver::Version& running) {
    auto order = release <=> running;
    if (order != 0)
        return order > 0;
    // Equal precedence: compare the build metadata, a version without any ranking below one
    // with some; identifiers compare numerically when both are numbers, else as text.
    const auto& a = release.build;
    const auto& b = running.build;
    auto numeric = [](const std::string& s) {
        return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos;
    };
    // The first differing identifier decides. If all shared identifiers match, the longer list
    // wins, so "1.0.0+a.1" beats "1.0.0+a".
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
        if (a[i] == b[i])
            continue;
        if (numeric(a[i]) && numeric(b[i])) {
            // Leading zeros are stripped but one digit is kept, so "007" becomes "7" and "000"
            // becomes "0". A longer number is then larger, and numbers of equal length compare as
            // text: "+10" beats "+9".
            auto x = a[i].substr(a[i].find_first_not_of('0') == std::string::npos
                                     ? a[i].size() - 1
                                     : a[i].find_first_not_of('0'));
            auto y = b[i].substr(b[i].find_first_not_of('0') == std::string::npos
                                     ? b[i].size() - 1
                                     : b[i].find_first_not_of('0'));
            if (x.size() != y.size())
                return x.size() > y.size();
            return x > y;
        }
        // A numeric identifier ranks below a textual one, so the side that is not numeric wins.
        if (numeric(a[i]) != numeric(b[i]))
            return !numeric(a[i]);
        return a[i] > b[i];
    }
    return a.size() > b.size();
}

// Without `platforms` this returns an empty key with the top-level url and signature. Those are
// checked again here because a Manifest need not come from read_manifest.
Result<ChosenPackage> choose_package(const Manifest& manifest, std::string_view target,
                                     std::string_view arch, std::string_view bundle_type) {
    if (!manifest.platforms) {
        if (!manifest.url)
            return fail(ErrorCode::InvalidInput,
                        "the `url` field was not set on the updater response");
        if (!manifest.signature)
            return fail(ErrorCode::InvalidInput,
                        "the `signature` field was not set on the updater response");
        return ChosenPackage{"", PlatformEntry{*manifest.url, *manifest.signature}};
    }
    const std::string with_kind =
        std::string(target) + "-" + std::string(arch) + "-" + std::string(bundle_type);
    const std::string without_kind = std::string(target) + "-" + std::string(arch);
    // The key that includes the bundle type is tried first, for example "linux-x86_64-appimage",
    // then "linux-x86_64". The returned key tells the caller which of the two matched.
    for (const auto& key : {with_kind, without_kind}) {
        if (auto it = manifest.platforms->find(key); it != manifest.platforms->end())
            return ChosenPackage{key, it->second};
    }
    // NotFound, unlike the InvalidInput errors above, means the manifest was valid but holds no
    // entry for this machine.
    return fail(ErrorCode::NotFound, "None of the fallback platforms `[\"" + with_kind + "\", \"" +
                                         without_kind +
                                         "\"]` were found in the response `platforms` object");
}

} // namespace platform::updater
