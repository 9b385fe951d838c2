// The URL Pattern matcher against the web-platform-tests URL Pattern data
// (tests/conformance/urlpatterntestdata.json): each case's construction (an error, or the
// component pattern strings) and, for a URL given as one string, whether it matches. Cases
// (or their match part) outside what the matcher serves are skipped with their reason, counted
// per reason, never dropped.

#include "platform/urlpattern/urlpattern.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <array>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace platform::urlpattern {
namespace {

using nlohmann::json;

// Stands in for a lone UTF-16 surrogate escape, which UTF-8 (and so a strict JSON reader)
// cannot hold: U+FDD0, a noncharacter the data does not use.
constexpr std::string_view lone_surrogate_mark = "\xEF\xB7\x90";

// One row of the test data with its zero-based index. skip holds the reason the whole row is
// skipped. skip_match is set only when construction is checked but matching is not.
struct ConformanceCase {
    std::size_t row = 0;
    json data;
    std::optional<std::string> skip;       // the whole case
    std::optional<std::string> skip_match; // the match part only
};

void PrintTo(const ConformanceCase& c, std::ostream* os) {
    *os << "row " << c.row;
}

bool is_surrogate_escape(const std::string& text, std::size_t i, char first, char last) {
    if (i + 6 > text.size() || text[i] != '\\' || text[i + 1] != 'u')
        return false;
    const char a = static_cast<char>(text[i + 2] | 0x20);
    const char b = static_cast<char>(text[i + 3] | 0x20);
    return a == 'd' && b >= first && b <= last;
}

// Replaces lone surrogate escapes by the mark; pairs stay as they are.
std::string mark_lone_surrogates(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == '\\') {
            out += "\\\\";
            ++i;
            continue;
        }
        if (is_surrogate_escape(text, i, '8', 'b')) {
            if (is_surrogate_escape(text, i + 6, 'c', 'f')) {
                out.append(text, i, 12);
                i += 11;
            } else {
                out += "\\ufdd0";
                i += 5;
            }
            continue;
        }
        // A low surrogate reached here had no high surrogate before it, so it is lone and gets
        // marked.
        if (is_surrogate_escape(text, i, 'c', 'f')) {
            out += "\\ufdd0";
            i += 5;
            continue;
        }
        out += text[i];
    }
    return out;
}

// Visits strings at any depth of arrays and objects. For objects only the values are tested, not
// the keys.
bool any_text(const json& value, const std::function<bool(const std::string&)>& predicate) {
    if (value.is_string())
        return predicate(value.get<std::string>());
    if (value.is_structured()) {
        for (const auto& item : value)
            if (any_text(item, predicate))
                return true;
    }
    return false;
}

bool has_non_ascii(const std::string& s) {
    for (char c : s)
        if (static_cast<unsigned char>(c) >= 0x80)
            return true;
    return false;
}

// The hostname part of a constructor string or URL, roughly: after "//", up to a path,
// query or fragment. Enough to tell an internationalised host from non-ASCII elsewhere.
std::string rough_host(const std::string& s) {
    const auto start = s.find("//");
    if (start == std::string::npos)
        return {};
    return s.substr(start + 2, s.find_first_of("/?#", start + 2) - (start + 2));
}

// Looks for a host with non-ASCII bytes or an "xn--" label in three places. These are each string
// argument of the pattern and inputs read as a URL, an init's hostname or baseURL, and the
// expected hostname.
bool names_idna_host(const json& c) {
    const auto host_is_idna = [](const std::string& host) {
        return has_non_ascii(host) || host.find("xn--") != std::string::npos;
    };
    for (const char* key : {"pattern", "inputs"}) {
        if (!c.contains(key))
            continue;
        for (const auto& argument : c[key]) {
            if (argument.is_string() && host_is_idna(rough_host(argument)))
                return true;
            if (argument.is_object() && argument.contains("hostname") &&
                argument["hostname"].is_string() && host_is_idna(argument["hostname"]))
                return true;
            if (argument.is_object() && argument.contains("baseURL") &&
                argument["baseURL"].is_string() && host_is_idna(rough_host(argument["baseURL"])))
                return true;
        }
    }
    const auto& expected = c.value("expected_obj", json());
    return expected.is_object() && expected.contains("hostname") &&
           host_is_idna(expected["hostname"].get<std::string>());
}

// A ":" group name that starts with, or runs into, a non-ASCII code point.
bool has_unicode_group_name(const std::string& s) {
    // The loop stops before the last byte, since a trailing ":" has no name to inspect. Example:
    // ":café" scans "caf", then meets byte 0xC3 and returns true. ":é" fails at once on its first
    // byte.
    for (std::size_t i = 0; i + 1 < s.size(); ++i) {
        if (s[i] != ':')
            continue;
        std::size_t j = i + 1;
        while (j < s.size() &&
               (std::isalnum(static_cast<unsigned char>(s[j])) || s[j] == '_' || s[j] == '$'))
            ++j;
        if (j < s.size() && static_cast<unsigned char>(s[j]) >= 0x80)
            return true;
    }
    return false;
}

// Regular-expression forms RE2 cannot express or would read otherwise; the matcher refuses
// them where ECMAScript accepts them.
bool has_ecmascript_only_regexp(const std::string& s) {
    // These are plain substring searches over the whole pattern text, not only inside groups. Any
    // pattern containing one of these forms anywhere is skipped.
    for (const char* form :
         {"(?=", "(?!", "(?<", "\\p{", "\\P{", "\\u", "\\k<", "[^]", "[]", "--", "&&"})
        if (s.find(form) != std::string::npos)
            return true;
    return false;
}

// Checks run in this order and the first match gives the reason, so each skipped case is counted
// under exactly one reason.
std::optional<std::string> whole_case_skip(const json& c) {
    const json& pattern = c["pattern"];
    if (any_text(c, [](const std::string& s) { return s.find(lone_surrogate_mark) != s.npos; }))
        return "a lone UTF-16 surrogate (UTF-8 text cannot hold it)";
    for (const auto& argument : pattern) {
        if (argument.is_object() && argument.contains("ignoreCase"))
            return "the ignoreCase option (not supported)";
    }
    // Covers an init dictionary passed with a second argument; the two-string form is still
    // constructed.
    if (pattern.size() >= 2 && pattern[0].is_object())
        return "a base URL argument beside an init dictionary (our init carries its base)";
    // Anything beyond a pattern and a base URL string is an options argument.
    if (pattern.size() > 2 || (pattern.size() == 2 && !pattern[1].is_string()))
        return "constructor options (not supported)";
    if (names_idna_host(c))
        return "an internationalised domain name (IDNA is not supported)";
    if (any_text(pattern, has_unicode_group_name))
        return "a Unicode group name (group names are ASCII here)";
    if (any_text(pattern, has_ecmascript_only_regexp))
        return "an ECMAScript-only regular expression feature (RE2 cannot express it)";
    return std::nullopt;
}

// Only one absolute URL given as a single string is tested. Rows whose inputs add a base URL or
// give components keep their construction checks.
std::optional<std::string> match_skip(const json& c) {
    if (!c.contains("inputs") || c["inputs"].empty())
        return "no input to match";
    const json& inputs = c["inputs"];
    if (inputs.size() > 1)
        return "an input relative to a base URL (the matcher tests absolute URLs)";
    if (!inputs[0].is_string())
        return "an input given as components (the matcher tests URL text)";
    return std::nullopt;
}

std::vector<ConformanceCase> load_cases() {
    std::ifstream in(VELMORA_CONFORMANCE_DIR "/urlpatterntestdata.json", std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // Parsing runs without exceptions, so a missing or malformed file gives a non-array value and
    // an empty case list. The data test's size check then reports it.
    auto all = json::parse(mark_lone_surrogates(text), nullptr, /*allow_exceptions=*/false);
    std::vector<ConformanceCase> cases;
    if (!all.is_array())
        return cases;
    for (std::size_t row = 0; row < all.size(); ++row) {
        // skip_match is computed only for cases that are not skipped whole.
        ConformanceCase c{row, all[row], whole_case_skip(all[row]), std::nullopt};
        if (!c.skip)
            c.skip_match = match_skip(all[row]);
        cases.push_back(std::move(c));
    }
    return cases;
}

// Loaded once and shared by the parameterised suite and the data test, so both see the same rows
// and skip reasons.
const std::vector<ConformanceCase>& cases() {
    static const std::vector<ConformanceCase> loaded = load_cases();
    return loaded;
}

std::optional<std::string> optional_text(const json& object, const char* key) {
    if (object.contains(key) && object[key].is_string())
        return object[key].get<std::string>();
    return std::nullopt;
}

// The JSON arguments are mirrored onto the matcher's entry points: no argument compiles an
// all-default init, and one string compiles the constructor string.
Result<UrlPattern> construct(const json& pattern) {
    if (pattern.empty())
        return UrlPattern::compile(UrlPatternInit{});
    if (pattern[0].is_string()) {
        const std::string text = pattern[0];
        if (pattern.size() == 1)
            return UrlPattern::compile(std::string_view(text));
        // With a base URL: the string's components, completed from the base.
        auto init = parse_constructor_string(text);
        if (!init)
            return tl::unexpected(init.error());
        // whole_case_skip has already skipped any row whose second argument is not a string, so
        // this get cannot meet another type.
        init->base_url = pattern[1].get<std::string>();
        return UrlPattern::compile(*init);
    }
    // Keys that are absent or not strings leave the init field empty.
    const json& object = pattern[0];
    UrlPatternInit init;
    init.protocol = optional_text(object, "protocol");
    init.username = optional_text(object, "username");
    init.password = optional_text(object, "password");
    init.hostname = optional_text(object, "hostname");
    init.port = optional_text(object, "port");
    init.pathname = optional_text(object, "pathname");
    init.search = optional_text(object, "search");
    init.hash = optional_text(object, "hash");
    init.base_url = optional_text(object, "baseURL");
    return UrlPattern::compile(init);
}

// A base URL comes either as the second constructor argument or as the init's baseURL key.
bool uses_base_url(const json& pattern) {
    return (pattern.size() == 2) ||
           (!pattern.empty() && pattern[0].is_object() && pattern[0].contains("baseURL"));
}

class UrlPatternConformance : public testing::TestWithParam<ConformanceCase> {};

TEST_P(UrlPatternConformance, ConstructsAndMatchesAsTheStandardSays) {
    const auto& c = GetParam();
    if (c.skip)
        GTEST_SKIP() << *c.skip;
    SCOPED_TRACE("case: " + c.data.dump());
    auto pattern = construct(c.data["pattern"]);
    const json expected = c.data.value("expected_obj", json());
    // An expected value of "error" means construction must fail, and nothing else is checked.
    if (expected == "error") {
        EXPECT_FALSE(pattern) << "compiled, but the standard refuses it";
        return;
    }
    ASSERT_TRUE(pattern) << pattern.error().message;

    // Components the case names must read as it says; the others read as the init gave them,
    // "" when the case lists them as exactly empty, else "*" (unless a base URL filled them in).
    const std::array<std::pair<const char*, std::string>, 8> components = {{
        {"protocol", pattern->protocol()},
        {"username", pattern->username()},
        {"password", pattern->password()},
        {"hostname", pattern->hostname()},
        {"port", pattern->port()},
        {"pathname", pattern->pathname()},
        {"search", pattern->search()},
        {"hash", pattern->hash()},
    }};
    // Each component's expectation comes from the first source that names it: expected_obj, then
    // exactly_empty_components, then the init as given. When none does, the component must read
    // "*", unless a base URL may have filled it in, in which case it is left unchecked.
    const json empty = c.data.value("exactly_empty_components", json::array());
    for (const auto& [name, value] : components) {
        // An empty pattern list has no init, so json() here makes the given-init branch never
        // apply.
        const json& given = c.data["pattern"].empty() ? json() : c.data["pattern"][0];
        if (expected.is_object() && expected.contains(name)) {
            EXPECT_EQ(value, expected[name].get<std::string>()) << name;
        } else if (std::find(empty.begin(), empty.end(), name) != empty.end()) {
            EXPECT_EQ(value, "") << name;
        } else if (given.is_object() && given.contains(name)) {
            EXPECT_EQ(value, given[name].get<std::string>()) << name;
        } else if (!uses_base_url(c.data["pattern"])) {
            EXPECT_EQ(value, "*") << name;
        }
    }

    // Printed rather than skipped through gtest, because the construction checks above have
    // already run and should still count as a pass.
    if (c.skip_match) {
        std::printf("match part skipped: %s\n", c.skip_match->c_str());
        return;
    }
    const std::string input = c.data["inputs"][0];
    const json& expected_match = c.data["expected_match"];
    auto result = pattern->test(input);
    // An input that is not a URL matches nothing.
    const bool matched = result && *result;
    // The data gives a result object when the input matches, so any other expected_match value
    // means no match.
    EXPECT_EQ(matched, expected_match.is_object()) << "testing " << input;
}

INSTANTIATE_TEST_SUITE_P(Wpt, UrlPatternConformance, testing::ValuesIn(cases()),
                         [](const auto& info) { return "Row" + std::to_string(info.param.row); });

TEST(UrlPatternConformanceData, EveryCaseIsRunOrSkippedWithAReason) {
    // More than 300 rows shows the data file was found and parsed, since a load failure yields
    // zero cases.
    ASSERT_GT(cases().size(), 300u) << "the data file did not load";
    std::map<std::string, std::size_t> skipped;
    std::map<std::string, std::size_t> match_skipped;
    std::size_t matched = 0;
    for (const auto& c : cases()) {
        if (c.skip)
            ++skipped[*c.skip];
        else if (c.skip_match)
            ++match_skipped[*c.skip_match];
        else
            ++matched;
    }
    // Constructed counts every case not skipped whole, including those whose match part was
    // skipped.
    std::size_t constructed = cases().size();
    for (const auto& [reason, count] : skipped)
        constructed -= count;
    std::printf("%zu cases: %zu constructed, of which %zu also matched\n", cases().size(),
                constructed, matched);
    for (const auto& [reason, count] : skipped)
        std::printf("%zu skipped: %s\n", count, reason.c_str());
    for (const auto& [reason, count] : match_skipped)
        std::printf("%zu constructed, match skipped: %s\n", count, reason.c_str());
}

} // namespace
} // namespace platform::urlpattern
