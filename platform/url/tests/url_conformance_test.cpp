// The URL parser against the web-platform-tests URL data (tests/conformance/urltestdata.json).
// Cases outside what the parser serves are skipped with their reason, each row on its own and
// counted per reason, never dropped.

#include "platform/url/url.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace platform::url {
namespace {

// One row of the data file, with the reason it is skipped when it falls outside the parser's
// scope.
struct ConformanceCase {
    // Counts the comment strings too, so the number matches the row's position in the JSON array
    // and names its test.
    std::size_t row = 0; // position in the data file, comments included
    nlohmann::json data;
    std::optional<std::string> skip; // the reason, when outside the parser's scope
};

// Makes googletest print only the row number, not the whole JSON object.
void PrintTo(const ConformanceCase& c, std::ostream* os) {
    *os << "row " << c.row;
}

// Returns -1 for any character that is not a hexadecimal digit.
int hex_value(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The host as the input writes it, percent-decoded: after "//" (or a scheme's ':' for the
// special-scheme forms without slashes), after any userinfo, up to the path, query or fragment.
std::string written_host(const std::string& input) {
    auto start = input.find("//");
    if (start == std::string::npos)
        start = input.find(':');
    if (start == std::string::npos)
        return {};
    std::string rest = input.substr(start);
    while (!rest.empty() && (rest[0] == '/' || rest[0] == '\\' || rest[0] == ':'))
        rest.erase(0, 1);
    rest = rest.substr(0, rest.find_first_of("/\\?#"));
    if (auto at = rest.rfind('@'); at != std::string::npos)
        rest.erase(0, at + 1);
    std::string decoded;
    for (std::size_t i = 0; i < rest.size(); ++i) {
        // Decodes only a '%' followed by two hex digits; a stray or trailing '%' is copied as it
        // is.
        if (rest[i] == '%' && i + 2 < rest.size() && hex_value(rest[i + 1]) >= 0 &&
            hex_value(rest[i + 2]) >= 0) {
            decoded += static_cast<char>(hex_value(rest[i + 1]) * 16 + hex_value(rest[i + 2]));
            i += 2;
        } else {
            decoded += rest[i];
        }
    }
    return decoded;
}

// True for any byte at or above 0x80 in the written host, or for a label beginning with "xn--" or
// "XN--".
bool needs_idna(const nlohmann::json& data) {
    const auto host = written_host(data.value("input", ""));
    for (std::size_t i = 0; i < host.size(); ++i) {
        if (static_cast<unsigned char>(host[i]) >= 0x80)
            return true;
        // Matches only at the start of a label, either at the host's start or after a dot.
        if (i + 4 <= host.size() && (i == 0 || host[i - 1] == '.') &&
            (host.compare(i, 4, "xn--") == 0 || host.compare(i, 4, "XN--") == 0))
            return true;
    }
    return false;
}

std::vector<ConformanceCase> load_cases() {
    std::ifstream in(VELMORA_CONFORMANCE_DIR "/urltestdata.json");
    // Parses without exceptions; a missing or broken file gives a non-array value, so no cases
    // load and the count test below fails.
    auto all = nlohmann::json::parse(in, nullptr, /*allow_exceptions=*/false);
    std::vector<ConformanceCase> cases;
    if (!all.is_array())
        return cases;
    for (std::size_t row = 0; row < all.size(); ++row) {
        if (!all[row].is_object())
            continue; // a comment line of the data file
        ConformanceCase c{row, all[row], std::nullopt};
        // operator[] on this non-const object inserts null for a missing key, so an absent base
        // and a null base both mean no base. The base test comes first, so a row with both traits
        // is counted under the base reason.
        if (!c.data["base"].is_null())
            c.skip = "relative to a base URL (the parser reads absolute URLs only)";
        else if (needs_idna(c.data))
            c.skip = "internationalised domain name (IDNA is not supported)";
        cases.push_back(std::move(c));
    }
    return cases;
}

const std::vector<ConformanceCase>& cases() {
    // Loaded once and shared by the instantiation and the count test.
    static const std::vector<ConformanceCase> loaded = load_cases();
    return loaded;
}

std::string port_text(const Url& url) {
    // An absent port gives the empty string that the data uses.
    return url.port() ? std::to_string(*url.port()) : "";
}

class UrlConformance : public testing::TestWithParam<ConformanceCase> {};

TEST_P(UrlConformance, ParsesAsTheStandardSays) {
    const auto& c = GetParam();
    if (c.skip)
        GTEST_SKIP() << *c.skip;
    const std::string input = c.data["input"];
    SCOPED_TRACE("input: " + input);
    auto url = Url::parse(input);
    // Failure rows only check that parsing fails; href() in the message is reached only when a URL
    // was wrongly produced.
    if (c.data.value("failure", false)) {
        EXPECT_FALSE(url) << "parsed as " << url->href();
        return;
    }
    ASSERT_TRUE(url) << url.error().message;
    EXPECT_EQ(url->href(), c.data["href"]);
    EXPECT_EQ(url->scheme() + ":", c.data["protocol"]);
    EXPECT_EQ(url->username(), c.data["username"]);
    EXPECT_EQ(url->password(), c.data["password"]);
    EXPECT_EQ(url->host(), c.data["hostname"]);
    EXPECT_EQ(port_text(*url), c.data["port"]);
    EXPECT_EQ(url->path(), c.data["pathname"]);
    const auto& query = url->query();
    // An absent query and an empty one both compare as "", as the data's "search" does; the
    // fragment and "hash" are handled the same way.
    EXPECT_EQ(query && !query->empty() ? "?" + *query : "", c.data["search"]);
    const auto& fragment = url->fragment();
    EXPECT_EQ(fragment && !fragment->empty() ? "#" + *fragment : "", c.data["hash"]);
}

INSTANTIATE_TEST_SUITE_P(Wpt, UrlConformance, testing::ValuesIn(cases()),
                         [](const auto& info) { return "Row" + std::to_string(info.param.row); });

TEST(UrlConformanceData, EveryCaseIsRunOrSkippedWithAReason) {
    // More than 500 cases guards against a file that loaded only in part or not at all.
    ASSERT_GT(cases().size(), 500u) << "the data file did not load";
    std::map<std::string, std::size_t> skipped;
    std::size_t run = 0;
    for (const auto& c : cases()) {
        if (c.skip)
            ++skipped[*c.skip];
        else
            ++run;
    }
    std::printf("%zu cases: %zu run\n", cases().size(), run);
    for (const auto& [reason, count] : skipped)
        std::printf("%zu skipped: %s\n", count, reason.c_str());
}

} // namespace
} // namespace platform::url
