#include "platform/url/url.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace platform::url {
namespace {

struct ParseCase {
    const char* name;
    const char* input;
    const char* href;
    const char* host; // nullptr: no host
    int port;         // -1: none (absent or the scheme's default)
    const char* path;
    const char* query;    // nullptr: none
    const char* fragment; // nullptr: none
};

std::optional<std::string> opt(const char* s) {
    return s ? std::optional<std::string>(s) : std::nullopt;
}

void PrintTo(const ParseCase& c, std::ostream* os) {
    *os << c.name;
}

class UrlParse : public testing::TestWithParam<ParseCase> {};

TEST_P(UrlParse, SerialisesAndSplits) {
    const auto& c = GetParam();
    auto url = Url::parse(c.input);
    ASSERT_TRUE(url) << url.error().message;
    EXPECT_EQ(url->href(), c.href);
    EXPECT_EQ(url->has_host(), c.host != nullptr);
    EXPECT_EQ(url->host(), c.host ? c.host : "");
    EXPECT_EQ(url->port(), c.port < 0 ? std::nullopt : std::optional<std::uint16_t>(c.port));
    EXPECT_EQ(url->path(), c.path);
    EXPECT_EQ(url->query(), opt(c.query));
    EXPECT_EQ(url->fragment(), opt(c.fragment));
    // Serialising is idempotent: the href parses to itself.
    auto again = Url::parse(url->href());
    ASSERT_TRUE(again);
    EXPECT_EQ(again->href(), url->href());
}

// clang-format off
const ParseCase parse_cases[] = {
    {"Origin", "https://example.com", "https://example.com/", "example.com", -1, "/", nullptr, nullptr},
    {"CaseFolding", "HTTPS://EXAMPLE.com/A", "https://example.com/A", "example.com", -1, "/A", nullptr, nullptr},
    {"DotSegments", "https://example.com/a/./b/../c", "https://example.com/a/c", "example.com", -1, "/a/c", nullptr, nullptr},
    {"DotsAboveRoot", "https://EXAMPLE.com/../x", "https://example.com/x", "example.com", -1, "/x", nullptr, nullptr},
    {"EncodedDots", "https://example.com/%2e/a/%2E%2e/b", "https://example.com/b", "example.com", -1, "/b", nullptr, nullptr},
    {"TrailingDoubleDot", "https://example.com/a/b/..", "https://example.com/a/", "example.com", -1, "/a/", nullptr, nullptr},
    {"MissingSlashes", "https:example.org", "https://example.org/", "example.org", -1, "/", nullptr, nullptr},
    {"ExtraSlashes", "https://////example.com///", "https://example.com///", "example.com", -1, "///", nullptr, nullptr},
    {"Backslashes", "https:\\\\example.com\\a\\b", "https://example.com/a/b", "example.com", -1, "/a/b", nullptr, nullptr},
    {"EmptySegments", "https://example.org//", "https://example.org//", "example.org", -1, "//", nullptr, nullptr},
    {"SpaceInPath", "https://example.org/foo bar", "https://example.org/foo%20bar", "example.org", -1, "/foo%20bar", nullptr, nullptr},
    {"PathEncodeSet", "https://x/a^b{c}`d\"e", "https://x/a%5Eb%7Bc%7D%60d%22e", "x", -1, "/a%5Eb%7Bc%7D%60d%22e", nullptr, nullptr},
    {"BracketsKept", "https://example.com/[]?[]#[]", "https://example.com/[]?[]#[]", "example.com", -1, "/[]", "[]", "[]"},
    {"LonePercentKept", "https://example/%?%#%", "https://example/%?%#%", "example", -1, "/%", "%", "%"},
    {"NonAsciiPath", "https://example.com/\xC3\xA4", "https://example.com/%C3%A4", "example.com", -1, "/%C3%A4", nullptr, nullptr},
    {"QueryAndFragment", "http://example.com:8080/x?y=1&z#frag", "http://example.com:8080/x?y=1&z#frag", "example.com", 8080, "/x", "y=1&z", "frag"},
    {"SpecialQueryQuote", "https://x/?a b'c", "https://x/?a%20b%27c", "x", -1, "/", "a%20b%27c", nullptr},
    {"FragmentEncodeSet", "https://x/#a b`<\xC3\xA4", "https://x/#a%20b%60%3C%C3%A4", "x", -1, "/", nullptr, "a%20b%60%3C%C3%A4"},
    {"EmptyQueryAndFragment", "https://x/?#", "https://x/?#", "x", -1, "/", "", ""},
    {"DefaultPortHttp", "http://example.com:80/", "http://example.com/", "example.com", -1, "/", nullptr, nullptr},
    {"DefaultPortHttps", "https://example.com:443", "https://example.com/", "example.com", -1, "/", nullptr, nullptr},
    {"DefaultPortLeadingZero", "https://example.com:0443/", "https://example.com/", "example.com", -1, "/", nullptr, nullptr},
    {"DefaultPortWs", "ws://h:80/s", "ws://h/s", "h", -1, "/s", nullptr, nullptr},
    {"OtherPort", "https://a.second.test:8443/", "https://a.second.test:8443/", "a.second.test", 8443, "/", nullptr, nullptr},
    {"EmptyPort", "https://example.com:/", "https://example.com/", "example.com", -1, "/", nullptr, nullptr},
    {"Credentials", "https://user:pw@example.org/", "https://user:pw@example.org/", "example.org", -1, "/", nullptr, nullptr},
    {"CredentialsEncoded", "https://a b:c@d@example.org/", "https://a%20b:c%40d@example.org/", "example.org", -1, "/", nullptr, nullptr},
    {"PercentDecodedHost", "https://exam%70le.org/", "https://example.org/", "example.org", -1, "/", nullptr, nullptr},
    {"PunycodeHostKept", "https://xn--bcher-kva.example/", "https://xn--bcher-kva.example/", "xn--bcher-kva.example", -1, "/", nullptr, nullptr},
    {"Ipv4", "http://127.0.0.1:3000/", "http://127.0.0.1:3000/", "127.0.0.1", 3000, "/", nullptr, nullptr},
    {"Ipv4Hex", "http://0x7f.1/", "http://127.0.0.1/", "127.0.0.1", -1, "/", nullptr, nullptr},
    {"Ipv4TrailingDot", "http://127.0.0.1./", "http://127.0.0.1/", "127.0.0.1", -1, "/", nullptr, nullptr},
    {"Ipv4Number", "http://4294967295/", "http://255.255.255.255/", "255.255.255.255", -1, "/", nullptr, nullptr},
    {"Ipv6Loopback", "http://[0:0::1]:3000/", "http://[::1]:3000/", "[::1]", 3000, "/", nullptr, nullptr},
    {"Ipv6Compression", "http://[2001:DB8:0:0:1:0:0:1]/", "http://[2001:db8::1:0:0:1]/", "[2001:db8::1:0:0:1]", -1, "/", nullptr, nullptr},
    {"Ipv6WithIpv4", "http://[::ffff:192.168.0.1]/", "http://[::ffff:c0a8:1]/", "[::ffff:c0a8:1]", -1, "/", nullptr, nullptr},
    {"TrimmedAndTabsRemoved", " \x01https://exa\tmple.com/\n ", "https://example.com/", "example.com", -1, "/", nullptr, nullptr},
    {"FileUrl", "file:///home/user/x", "file:///home/user/x", "", -1, "/home/user/x", nullptr, nullptr},
    {"FileLocalhost", "file://localhost/etc", "file:///etc", "", -1, "/etc", nullptr, nullptr},
    {"FileDriveLetter", "file:///C|/demo", "file:///C:/demo", "", -1, "/C:/demo", nullptr, nullptr},
    {"AboutBlank", "about:blank", "about:blank", nullptr, -1, "blank", nullptr, nullptr},
    {"Mailto", "mailto:User@Example.com?subject=Hi", "mailto:User@Example.com?subject=Hi", nullptr, -1, "User@Example.com", "subject=Hi", nullptr},
    {"Tel", "TEL:+1-555-0100", "tel:+1-555-0100", nullptr, -1, "+1-555-0100", nullptr, nullptr},
    {"Data", "data:text/html,<p>Hi there</p>", "data:text/html,<p>Hi there</p>", nullptr, -1, "text/html,<p>Hi there</p>", nullptr, nullptr},
    {"OpaqueSpaceBeforeQuery", "data:a ?b", "data:a%20?b", nullptr, -1, "a%20", "b", nullptr},
    {"NonSpecialOpaqueHost", "foo://Host:1/a/../b?c d'#e", "foo://Host:1/b?c%20d'#e", "Host", 1, "/b", "c%20d'", "e"},
    {"NonSpecialNonAsciiHost", "sc://\xC3\xB1.test/", "sc://%C3%B1.test/", "%C3%B1.test", -1, "/", nullptr, nullptr},
    {"NonSpecialEmptyHost", "foo:///x", "foo:///x", "", -1, "/x", nullptr, nullptr},
    {"NonSpecialPathOnly", "non-spec:/a/../b", "non-spec:/b", nullptr, -1, "/b", nullptr, nullptr},
    {"NonSpecialDotSlashGuard", "web+demo:/.//not-a-host/", "web+demo:/.//not-a-host/", nullptr, -1, "//not-a-host/", nullptr, nullptr},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Table, UrlParse, testing::ValuesIn(parse_cases),
                         [](const auto& info) { return std::string(info.param.name); });

struct RejectCase {
    const char* name;
    const char* input;
    const char* reason;
};

void PrintTo(const RejectCase& c, std::ostream* os) {
    *os << c.name;
}

class UrlReject : public testing::TestWithParam<RejectCase> {};

TEST_P(UrlReject, FailsNamingTheInput) {
    const auto& c = GetParam();
    auto url = Url::parse(c.input);
    ASSERT_FALSE(url) << url->href();
    EXPECT_EQ(url.error().code, ErrorCode::InvalidInput);
    EXPECT_EQ(url.error().message, "Invalid URL \"" + std::string(c.input) + "\": " + c.reason);
}

// clang-format off
const RejectCase reject_cases[] = {
    {"Empty", "", "missing scheme"},
    {"Relative", "example", "missing scheme"},
    {"PathOnly", "/path", "missing scheme"},
    {"DigitFirst", "1http://x", "missing scheme"},
    {"SpaceInHost", "https://ex ample.org/", "forbidden code point in host"},
    {"EncodedHashInHost", "https://exa%23mple.org", "forbidden code point in host"},
    {"CaretInHost", "https://example^example/", "forbidden code point in host"},
    {"OpaqueHostBracket", "foo://exa[mple.org", "forbidden code point in host"},
    {"NonAsciiHost", "https://b\xC3\xBC" "cher.example/", "non-ASCII host (internationalised domain names are not supported)"},
    {"NonAsciiEncodedHost", "https://b%C3%BCcher.example/", "non-ASCII host (internationalised domain names are not supported)"},
    {"LetterPort", "https://example.com:demo", "invalid port"},
    {"MixedPort", "https://example.org:7z", "invalid port"},
    {"PortTooBig", "https://example.org:70000", "port out of range"},
    {"NoHost", "https://", "missing host"},
    {"PortWithoutHost", "https://:443", "missing host"},
    {"CredentialsWithoutHost", "https://user:pass@", "credentials without a host"},
    {"Ipv6NotAnAddress", "http://[www.example.com]/", "invalid IPv6 address"},
    {"Ipv6Unclosed", "https://[::1", "unclosed IPv6 address"},
    {"Ipv6TooManyPieces", "https://[1:2:3:4:5:6:7:8:9]", "invalid IPv6 address"},
    {"Ipv6DoubleCompression", "https://[1::1::1]", "invalid IPv6 address"},
    {"Ipv6TooFewPieces", "https://[1:2:3]", "invalid IPv6 address"},
    {"Ipv4TooManyParts", "https://1.2.3.4.5/", "IPv4 address with more than four parts"},
    {"Ipv4NonNumeric", "https://test.42", "IPv4 address with a non-numeric part"},
    {"Ipv4BadOctal", "https://09/", "IPv4 address with a non-numeric part"},
    {"Ipv4PartOutOfRange", "https://255.255.4000.1", "IPv4 address part out of range"},
    {"Ipv4OutOfRange", "https://1.2.65536/", "IPv4 address out of range"},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Table, UrlReject, testing::ValuesIn(reject_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Url, KeepsCredentials) {
    auto url = Url::parse("https://user:p%20w@a.second.test/");
    ASSERT_TRUE(url);
    EXPECT_EQ(url->username(), "user");
    EXPECT_EQ(url->password(), "p%20w");
    auto no_password = Url::parse("https://user:@h/");
    ASSERT_TRUE(no_password);
    EXPECT_EQ(no_password->href(), "https://user@h/");
}

TEST(Url, DefaultAndEffectivePorts) {
    EXPECT_EQ(default_port("http"), 80);
    EXPECT_EQ(default_port("https"), 443);
    EXPECT_EQ(default_port("ws"), 80);
    EXPECT_EQ(default_port("wss"), 443);
    EXPECT_EQ(default_port("ftp"), 21);
    EXPECT_EQ(default_port("file"), std::nullopt);
    EXPECT_EQ(default_port("HTTP"), std::nullopt);

    EXPECT_EQ(Url::parse("https://x/")->effective_port(), 443);
    EXPECT_EQ(Url::parse("http://x:8080/")->effective_port(), 8080);
    EXPECT_EQ(Url::parse("about:blank")->effective_port(), std::nullopt);
}

TEST(Url, SpecialSchemes) {
    for (const char* input :
         {"http://x/", "https://x/", "ws://x/", "wss://x/", "ftp://x/", "file:///x"}) {
        EXPECT_TRUE(Url::parse(input)->is_special()) << input;
    }
    for (const char* input : {"about:blank", "data:,x", "mailto:a@b", "foo://x/"}) {
        EXPECT_FALSE(Url::parse(input)->is_special()) << input;
    }
}

TEST(Url, SameOrigin) {
    const auto same = [](const char* a, const char* b) {
        return Url::parse(a)->same_origin(*Url::parse(b));
    };
    EXPECT_TRUE(same("https://velmora.test/", "https://velmora.test:443/login?x#y"));
    EXPECT_TRUE(same("http://localhost:8080/a", "http://LOCALHOST:8080/b"));
    EXPECT_FALSE(same("https://velmora.test/", "http://velmora.test/"));
    EXPECT_FALSE(same("https://velmora.test/", "https://velmora.test:8443/"));
    EXPECT_FALSE(same("https://velmora.test/", "https://a.velmora.test/"));
    // Opaque origins are never the same, not even as themselves.
    EXPECT_FALSE(same("about:blank", "about:blank"));
    EXPECT_FALSE(same("file:///a", "file:///a"));
}

} // namespace
} // namespace platform::url
