#include "platform/semver/semver.h"

#include <algorithm>
#include <limits>

namespace platform::semver {

namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

bool is_identifier_char(char c) {
    return is_digit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-';
}

bool is_all_digits(std::string_view text) {
    return std::ranges::all_of(text, is_digit);
}

std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    for (;;) {
        auto at = text.find(separator);
        parts.push_back(text.substr(0, at));
        if (at == std::string_view::npos)
            return parts;
        text.remove_prefix(at + 1);
    }
}

// Every failure names the whole text first, so a message read out of context (a log line, a
// fatal stop at start-up) still says which value was refused.
tl::unexpected<Error> refuse(std::string_view text, std::string_view fault) {
    std::string message = "invalid semantic version \"";
    message.append(text);
    message.append("\": ");
    message.append(fault);
    return fail(ErrorCode::InvalidInput, std::move(message));
}

std::string quoted(std::string_view what, std::string_view value) {
    std::string out(what);
    out.append(" \"");
    out.append(value);
    out.push_back('"');
    return out;
}

// A numeric part: digits only, "0" or no leading zero, fitting in 64 bits. Returns the fault
// or the empty string.
std::string parse_number(std::string_view digits, std::string_view what, std::uint64_t& out) {
    if (digits.empty())
        return std::string(what) + " is empty";
    if (!is_all_digits(digits))
        return quoted(what, digits) + " is not a number";
    if (digits.size() > 1 && digits.front() == '0')
        return quoted(what, digits) + " has a leading zero";
    std::uint64_t value = 0;
    for (char c : digits) {
        auto digit = static_cast<std::uint64_t>(c - '0');
        if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10)
            return quoted(what, digits) + " is too large";
        value = value * 10 + digit;
    }
    out = value;
    return {};
}

std::string check_identifier_chars(std::string_view identifier, std::string_view what) {
    if (identifier.empty())
        return "empty " + std::string(what);
    if (!std::ranges::all_of(identifier, is_identifier_char))
        return quoted(what, identifier) + " has a character outside [0-9A-Za-z-]";
    return {};
}

} // namespace

Result<Version> Version::parse(std::string_view text) {
    if (text.empty())
        return refuse(text, "empty text");

    // '+' cannot occur before the build metadata and '-' cannot occur in the version core, so
    // the first of each marks where its section starts.
    std::string_view rest = text;
    std::string_view build;
    bool has_build = false;
    if (auto plus = rest.find('+'); plus != std::string_view::npos) {
        build = rest.substr(plus + 1);
        rest = rest.substr(0, plus);
        has_build = true;
    }
    std::string_view pre_release;
    bool has_pre_release = false;
    if (auto dash = rest.find('-'); dash != std::string_view::npos) {
        pre_release = rest.substr(dash + 1);
        rest = rest.substr(0, dash);
        has_pre_release = true;
    }

    Version version;
    auto core = split(rest, '.');
    if (core.size() != 3)
        return refuse(text, "expected MAJOR.MINOR.PATCH");
    constexpr std::string_view part_names[] = {"major version", "minor version", "patch version"};
    std::uint64_t* parts[] = {&version.major, &version.minor, &version.patch};
    for (std::size_t i = 0; i < 3; ++i) {
        if (auto fault = parse_number(core[i], part_names[i], *parts[i]); !fault.empty())
            return refuse(text, fault);
    }

    if (has_pre_release) {
        for (auto identifier : split(pre_release, '.')) {
            if (auto fault = check_identifier_chars(identifier, "pre-release identifier");
                !fault.empty())
                return refuse(text, fault);
            if (is_all_digits(identifier)) {
                std::uint64_t number = 0;
                if (auto fault = parse_number(identifier, "pre-release identifier", number);
                    !fault.empty())
                    return refuse(text, fault);
                version.pre_release.emplace_back(number);
            } else {
                version.pre_release.emplace_back(std::string(identifier));
            }
        }
    }

    if (has_build) {
        // Build metadata identifiers may have leading zeros: they are labels, never numbers.
        for (auto identifier : split(build, '.')) {
            if (auto fault = check_identifier_chars(identifier, "build metadata identifier");
                !fault.empty())
                return refuse(text, fault);
            version.build.emplace_back(identifier);
        }
    }
    return version;
}

std::string Version::to_string() const {
    std::string out =
        std::to_string(major) + '.' + std::to_string(minor) + '.' + std::to_string(patch);
    for (std::size_t i = 0; i < pre_release.size(); ++i) {
        out.push_back(i == 0 ? '-' : '.');
        if (auto* number = std::get_if<std::uint64_t>(&pre_release[i]))
            out.append(std::to_string(*number));
        else
            out.append(std::get<std::string>(pre_release[i]));
    }
    for (std::size_t i = 0; i < build.size(); ++i) {
        out.push_back(i == 0 ? '+' : '.');
        out.append(build[i]);
    }
    return out;
}

std::strong_ordering operator<=>(const Version& a, const Version& b) {
    if (auto c = a.major <=> b.major; c != 0)
        return c;
    if (auto c = a.minor <=> b.minor; c != 0)
        return c;
    if (auto c = a.patch <=> b.patch; c != 0)
        return c;
    // A release sorts after every pre-release of the same core.
    if (a.pre_release.empty() || b.pre_release.empty())
        return a.pre_release.empty() <=> b.pre_release.empty();
    // Identifier by identifier: numeric ones compare as numbers and sort below alphanumeric
    // ones (the variant's index order), alphanumeric ones compare byte-wise in ASCII order; a
    // shorter list that is a prefix of the longer sorts first.
    auto n = std::min(a.pre_release.size(), b.pre_release.size());
    for (std::size_t i = 0; i < n; ++i) {
        const auto& x = a.pre_release[i];
        const auto& y = b.pre_release[i];
        if (auto c = x.index() <=> y.index(); c != 0)
            return c;
        if (auto* number = std::get_if<std::uint64_t>(&x)) {
            if (auto c = *number <=> std::get<std::uint64_t>(y); c != 0)
                return c;
        } else if (auto c = std::get<std::string>(x).compare(std::get<std::string>(y)); c != 0) {
            return c < 0 ? std::strong_ordering::less : std::strong_ordering::greater;
        }
    }
    return a.pre_release.size() <=> b.pre_release.size();
}

} // namespace platform::semver
