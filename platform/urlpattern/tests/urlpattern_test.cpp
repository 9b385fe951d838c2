#include "platform/urlpattern/urlpattern.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace platform::urlpattern {
namespace {

using testing::HasSubstr;

std::optional<std::string> opt(const char* s) {
    return s ? std::optional<std::string>(s) : std::nullopt;
}

// --- Constructor strings ------------------------------------------------------------------

struct ConstructorCase {
    const char* name;
    const char* input;
    // protocol, username, password, hostname, port, pathname, search, hash; nullptr: not given
    const char* expected[8];
};

void PrintTo(const ConstructorCase& c, std::ostream* os) {
    *os << c.name;
}

class ConstructorString : public testing::TestWithParam<ConstructorCase> {};

TEST_P(ConstructorString, SplitsIntoComponents) {
    const auto& c = GetParam();
    auto init = parse_constructor_string(c.input);
    ASSERT_TRUE(init) << init.error().message;
    EXPECT_EQ(init->protocol, opt(c.expected[0])) << "protocol";
    EXPECT_EQ(init->username, opt(c.expected[1])) << "username";
    EXPECT_EQ(init->password, opt(c.expected[2])) << "password";
    EXPECT_EQ(init->hostname, opt(c.expected[3])) << "hostname";
    EXPECT_EQ(init->port, opt(c.expected[4])) << "port";
    EXPECT_EQ(init->pathname, opt(c.expected[5])) << "pathname";
    EXPECT_EQ(init->search, opt(c.expected[6])) << "search";
    EXPECT_EQ(init->hash, opt(c.expected[7])) << "hash";
    EXPECT_EQ(init->base_url, std::nullopt);
}

// clang-format off
const ConstructorCase constructor_cases[] = {
    // The three origin patterns: no credentials given, and a host without a port gives the
    // empty port (the scheme's default), not a wildcard.
    {"WebHost", "https://velmora.test", {"https", nullptr, nullptr, "velmora.test", "", nullptr, nullptr, nullptr}},
    {"SecondDomain", "https://*.second.test", {"https", nullptr, nullptr, "*.second.test", "", nullptr, nullptr, nullptr}},
    {"LocalhostAnyPort", "http://localhost:*", {"http", nullptr, nullptr, "localhost", "*", nullptr, nullptr, nullptr}},
    {"WebHostWithPort", "https://localhost:8443", {"https", nullptr, nullptr, "localhost", "8443", nullptr, nullptr, nullptr}},
    {"Pathname", "https://example.com/:category/*", {"https", nullptr, nullptr, "example.com", "", "/:category/*", nullptr, nullptr}},
    {"GroupsAndHash", "http{s}?://{:subdomain.}?shop.example/products/:id([0-9]+)#reviews", {"http{s}?", nullptr, nullptr, "{:subdomain.}?shop.example", "", "/products/:id([0-9]+)", "", "reviews"}},
    {"Everything", R"(https://user\:pw@example.com:8080/p?q#h)", {"https", "user", "pw", "example.com", "8080", "/p", "q", "h"}},
    {"PasswordDigits", "https://user:1234@example.com", {"https", "user", "1234", "example.com", "", nullptr, nullptr, nullptr}},
    // ":" before a letter starts a named group, so it separates neither password nor port.
    {"NamedGroupInUserinfo", "https://user:pw@example.com", {"https", "user:pw", nullptr, "example.com", "", nullptr, nullptr, nullptr}},
    {"NamedGroupInHost", "https://example.com:abc", {"https", nullptr, nullptr, "example.com:abc", "", nullptr, nullptr, nullptr}},
    {"NamedGroupAfterScheme", "https:example.com", {nullptr, nullptr, nullptr, nullptr, nullptr, "https:example.com", nullptr, nullptr}},
    {"UsernameOnly", "https://user@example.com", {"https", "user", nullptr, "example.com", "", nullptr, nullptr, nullptr}},
    {"SearchRightAfterHost", "https://example.com?q", {"https", nullptr, nullptr, "example.com", "", "/", "q", nullptr}},
    {"HashRightAfterHost", "https://example.com#h", {"https", nullptr, nullptr, "example.com", "", "/", "", "h"}},
    {"NameInHostIsNoPort", "http://a.c:hmm.example.com:8080", {"http", nullptr, nullptr, "a.c:hmm.example.com", "8080", nullptr, nullptr, nullptr}},
    {"Ipv6Host", "https://[::1]:8080/", {"https", nullptr, nullptr, "[::1]", "8080", "/", nullptr, nullptr}},
    {"OpaquePath", "mailto:*@example.com", {"mailto", nullptr, nullptr, "", "", "*@example.com", nullptr, nullptr}},
    {"RelativePath", "/foo/*", {nullptr, nullptr, nullptr, nullptr, nullptr, "/foo/*", nullptr, nullptr}},
    {"RelativeSearch", "?q=1", {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, "q=1", nullptr}},
    {"RelativeHash", "#frag", {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, "frag"}},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Table, ConstructorString, testing::ValuesIn(constructor_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// --- Compiled components ------------------------------------------------------------------

struct CompileCase {
    const char* name;
    const char* input;
    // protocol, username, password, hostname, port, pathname, search, hash
    const char* expected[8];
};

void PrintTo(const CompileCase& c, std::ostream* os) {
    *os << c.name;
}

class Compile : public testing::TestWithParam<CompileCase> {};

TEST_P(Compile, NormalisesComponents) {
    const auto& c = GetParam();
    auto pattern = UrlPattern::compile(std::string_view(c.input));
    ASSERT_TRUE(pattern) << pattern.error().message;
    EXPECT_EQ(pattern->protocol(), c.expected[0]);
    EXPECT_EQ(pattern->username(), c.expected[1]);
    EXPECT_EQ(pattern->password(), c.expected[2]);
    EXPECT_EQ(pattern->hostname(), c.expected[3]);
    EXPECT_EQ(pattern->port(), c.expected[4]);
    EXPECT_EQ(pattern->pathname(), c.expected[5]);
    EXPECT_EQ(pattern->search(), c.expected[6]);
    EXPECT_EQ(pattern->hash(), c.expected[7]);
}

// clang-format off
const CompileCase compile_cases[] = {
    {"WebHost", "https://velmora.test", {"https", "*", "*", "velmora.test", "", "*", "*", "*"}},
    {"SecondDomain", "https://*.second.test", {"https", "*", "*", "*.second.test", "", "*", "*", "*"}},
    {"LocalhostAnyPort", "http://localhost:*", {"http", "*", "*", "localhost", "*", "*", "*", "*"}},
    {"WebHostWithPort", "https://localhost:8443", {"https", "*", "*", "localhost", "8443", "*", "*", "*"}},
    {"DefaultPortDropped", "https://example.com:443/x", {"https", "*", "*", "example.com", "", "/x", "*", "*"}},
    {"Canonicalised", "HTTPS://EX%61mple.COM/a b/./c?d e#f g", {"https", "*", "*", "example.com", "", "/a%20b/c", "d%20e", "f%20g"}},
    {"Groups", "http{s}?://{:subdomain.}?shop.example/products/:id([0-9]+)#reviews", {"http{s}?", "*", "*", "{:subdomain.}?shop.example", "", "/products/:id([0-9]+)", "", "reviews"}},
    {"Credentials", "https://us er:1234@example.com", {"https", "us%20er", "1234", "example.com", "", "*", "*", "*"}},
    {"Ipv6", R"(https://[\:\:1]:8080/)", {"https", "*", "*", R"([\:\:1])", "8080", "/", "*", "*"}},
    {"OpaquePath", "mailto:*@example.com", {"mailto", "*", "*", "", "", "*@example.com", "*", "*"}},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Table, Compile, testing::ValuesIn(compile_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CompileInit, UnsetComponentsAreWildcards) {
    UrlPatternInit init;
    init.pathname = "/books/:id";
    auto pattern = UrlPattern::compile(init);
    ASSERT_TRUE(pattern) << pattern.error().message;
    EXPECT_EQ(pattern->protocol(), "*");
    EXPECT_EQ(pattern->hostname(), "*");
    EXPECT_EQ(pattern->port(), "*");
    EXPECT_EQ(pattern->pathname(), "/books/:id");
    EXPECT_TRUE(*pattern->test("ftp://anyone@any.host:21/books/7?x#y"));
    EXPECT_FALSE(*pattern->test("https://h/books/7/8"));
}

TEST(CompileInit, StripsSeparatorsAndDropsDefaultPort) {
    UrlPatternInit init;
    init.protocol = "https:";
    init.port = "443";
    init.search = "?q=1";
    init.hash = "#top";
    auto pattern = UrlPattern::compile(init);
    ASSERT_TRUE(pattern);
    EXPECT_EQ(pattern->protocol(), "https");
    EXPECT_EQ(pattern->port(), "");
    EXPECT_EQ(pattern->search(), "q=1");
    EXPECT_EQ(pattern->hash(), "top");
}

TEST(CompileInit, RelativePathnameResolvesAgainstBaseUrl) {
    UrlPatternInit init;
    init.pathname = "admin/*";
    init.base_url = "https://discussion.example/forum/?page=2";
    auto pattern = UrlPattern::compile(init);
    ASSERT_TRUE(pattern) << pattern.error().message;
    EXPECT_EQ(pattern->protocol(), "https");
    EXPECT_EQ(pattern->username(), "*");
    EXPECT_EQ(pattern->hostname(), "discussion.example");
    EXPECT_EQ(pattern->port(), "");
    EXPECT_EQ(pattern->pathname(), "/forum/admin/*");
    EXPECT_EQ(pattern->search(), "*");
    EXPECT_TRUE(*pattern->test("https://edd:librarian@discussion.example/forum/admin/update?id=1"));
    EXPECT_FALSE(*pattern->test("https://discussion.example/admin/"));
    EXPECT_FALSE(*pattern->test("http://discussion.example:8080/forum/admin/"));
}

// --- Matching -----------------------------------------------------------------------------

struct MatchCase {
    const char* name;
    const char* pattern;
    const char* url;
    bool matches;
};

void PrintTo(const MatchCase& c, std::ostream* os) {
    *os << c.name;
}

class Match : public testing::TestWithParam<MatchCase> {};

TEST_P(Match, TestsUrl) {
    const auto& c = GetParam();
    auto pattern = UrlPattern::compile(std::string_view(c.pattern));
    ASSERT_TRUE(pattern) << pattern.error().message;
    auto result = pattern->test(c.url);
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(*result, c.matches);
}

constexpr const char* shop = "http{s}?://{:subdomain.}?shop.example/products/:id([0-9]+)#reviews";

// clang-format off
const MatchCase match_cases[] = {
    {"WebHostRoot", "https://velmora.test", "https://velmora.test/", true},
    {"WebHostAnyPath", "https://velmora.test", "https://velmora.test/login/x?next=/a#top", true},
    {"WebHostExplicitDefaultPort", "https://velmora.test", "https://velmora.test:443/", true},
    {"WebHostCredentials", "https://velmora.test", "https://u:p@velmora.test/", true},
    {"WebHostOtherPort", "https://velmora.test", "https://velmora.test:8443/", false},
    {"WebHostPlainHttp", "https://velmora.test", "http://velmora.test/", false},
    {"WebHostSubdomain", "https://velmora.test", "https://a.velmora.test/", false},
    {"WebHostSuffixTrick", "https://velmora.test", "https://velmora.test.evil/", false},
    {"SubdomainOne", "https://*.second.test", "https://a.second.test/", true},
    {"SubdomainTwo", "https://*.second.test", "https://x.y.second.test/p?q#f", true},
    {"SubdomainCredentials", "https://*.second.test", "https://user:pw@a.second.test/", true},
    {"SubdomainDefaultPort", "https://*.second.test", "https://a.second.test:443/", true},
    {"SubdomainOtherPort", "https://*.second.test", "https://a.second.test:8443/", false},
    {"BareSecondDomain", "https://*.second.test", "https://second.test/", false},
    {"SubdomainPlainHttp", "https://*.second.test", "http://a.second.test/", false},
    {"SecondDomainLookalike", "https://*.second.test", "https://evilsecond.test/", false},
    {"SecondDomainAsSubdomain", "https://*.second.test", "https://a.second.test.evil/", false},
    {"LocalhostNoPort", "http://localhost:*", "http://localhost/", true},
    {"LocalhostPort", "http://localhost:*", "http://localhost:3000/x?y", true},
    {"LocalhostUpperCase", "http://localhost:*", "http://LOCALHOST:8080", true},
    {"LocalhostHttps", "http://localhost:*", "https://localhost/", false},
    {"LocalhostLookalike", "http://localhost:*", "http://localhost.evil/", false},
    {"LocalhostByAddress", "http://localhost:*", "http://127.0.0.1/", false},
    {"OpaqueUrlAgainstOrigin", "https://velmora.test", "about:blank", false},
    {"DataUrlAgainstOrigin", "http://localhost:*", "data:text/html,hi", false},
    {"CategoryMatches", "https://example.com/:category/*", "https://example.com/products/", true},
    {"CategoryMatchesLong", "https://example.com/:category/*", "https://example.com/blog/our-greatest-product-ever", true},
    {"CategoryMissing", "https://example.com/:category/*", "https://example.com/", false},
    {"CategoryHttp", "https://example.com/:category/*", "http://example.com/products/", false},
    {"CategoryOtherPort", "https://example.com/:category/*", "https://example.com:8443/blog/our-greatest-product-ever", false},
    {"ShopPlain", shop, "https://shop.example/products/74205#reviews", true},
    {"ShopSubdomainAndUser", shop, "https://kathryn@voyager.shop.example/products/74656#reviews", true},
    {"ShopInsecure", shop, "http://insecure.shop.example/products/1701#reviews", true},
    {"ShopNoHash", shop, "https://shop.example/products/2000", false},
    {"ShopPort", shop, "http://shop.example:8080/products/0#reviews", false},
    {"ShopSearch", shop, "https://nx.shop.example/products/01?speed=5#reviews", false},
    {"ShopNotANumber", shop, "https://shop.example/products/chair#reviews", false},
    {"Ipv6Host", R"(https://[\:\:1]:8080)", "https://[0::1]:8080/x", true},
    {"Ipv6OtherHost", R"(https://[\:\:1]:8080)", "https://[::2]:8080/x", false},
    // Fixed text in the port is not the scheme's default port: "443*" once became "*".
    {"PortPrefixMatches", "https://h:443*", "https://h:4430/", true},
    {"PortPrefixOtherPort", "https://h:443*", "https://h:8080/", false},
    {"PortSuffixOtherPort", "https://h:*443", "https://h:8080/", false},
    {"OpaquePathMatches", "mailto:*@example.com", "mailto:someone@example.com", true},
    {"OpaquePathOtherDomain", "mailto:*@example.com", "mailto:someone@example.org", false},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Table, Match, testing::ValuesIn(match_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MatchBehaviour, LongPathUsesNoRecursion) {
    auto pattern = UrlPattern::compile(std::string_view("https://*.second.test"));
    ASSERT_TRUE(pattern);
    const std::string url = "https://a.second.test/" + std::string(1 << 20, 'a');
    EXPECT_TRUE(*pattern->test(url));
}

// Inputs that once took exponential time, overflowed the stack or threw. Each must finish at
// once with the right answer; a backtracking engine takes minutes on the first row and crashes
// on the long paths.
struct HostileMatchCase {
    const char* name;
    const char* pattern;
    std::string url;
    bool matches;
};

void PrintTo(const HostileMatchCase& c, std::ostream* os) {
    *os << c.name;
}

class HostileMatch : public testing::TestWithParam<HostileMatchCase> {};

TEST_P(HostileMatch, AnswersWithoutBacktracking) {
    const auto& c = GetParam();
    auto pattern = UrlPattern::compile(std::string_view(c.pattern));
    ASSERT_TRUE(pattern) << pattern.error().message;
    auto result = pattern->test(c.url);
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(*result, c.matches);
}

const std::string long_run(100'000, 'a');

// clang-format off
const HostileMatchCase hostile_match_cases[] = {
    {"RepeatedGroupBeforeMissingText", "https://h#:a*x", "https://h#" + long_run, false},
    {"RepeatedGroupBeforePresentText", "https://h#:a*x", "https://h#" + long_run + "x", true},
    {"WildcardAfterPrefixLongPath", "https://h/app/*", "https://h/app/" + long_run, true},
    {"WildcardAfterPrefixLongOtherPath", "https://h/app/*", "https://h/ap/" + long_run, false},
    {"RepeatedSegmentsLongPath", "https://h/:s+", "https://h/" + std::string(50'000, 'a') + std::string(50'000, '/') + "a", false},
    {"RepeatedSegmentsManySegments", "https://h/:s*", "https://h" + [] { std::string p; for (int i = 0; i < 20'000; ++i) p += "/ab"; return p; }(), true},
    {"RegexpGroupLongPath", "https://h/:id(a+)+b", "https://h/" + long_run, false},
    {"OptionalGroupsLongHost", "https://{:a.}?{:b.}?h/", "https://" + std::string(200, 'a') + ".h/", true},
    {"ManyWildcardsPath", "https://h/a*********************x", "https://h/a" + long_run, false},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Table, HostileMatch, testing::ValuesIn(hostile_match_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MatchBehaviour, ManyWildcardsCompileAtOnce) {
    // Twenty wildcards in the protocol once took seconds to compile.
    auto pattern = UrlPattern::compile(std::string_view("http********************x:"));
    ASSERT_TRUE(pattern) << pattern.error().message;
    EXPECT_FALSE(*pattern->test("https://h/"));
    EXPECT_TRUE(*pattern->test("httpsx:"));
}

TEST(MatchBehaviour, UnparsableInputIsAnError) {
    auto pattern = UrlPattern::compile(std::string_view("https://velmora.test"));
    ASSERT_TRUE(pattern);
    auto result = pattern->test("not a url");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, ErrorCode::InvalidInput);
    EXPECT_EQ(result.error().message, "Invalid URL \"not a url\": missing scheme");
}

TEST(MatchBehaviour, CopiesShareTheCompiledPattern) {
    auto pattern = UrlPattern::compile(std::string_view("https://*.second.test"));
    ASSERT_TRUE(pattern);
    UrlPattern copy = *pattern;
    UrlPattern moved = std::move(*pattern);
    EXPECT_TRUE(*copy.test("https://a.second.test/"));
    EXPECT_TRUE(*moved.test("https://a.second.test/"));
    EXPECT_EQ(copy.hostname(), "*.second.test");
}

// --- Rejections ---------------------------------------------------------------------------

struct RejectCase {
    const char* name;
    const char* input;
    const char* message;
};

void PrintTo(const RejectCase& c, std::ostream* os) {
    *os << c.name;
}

class CompileReject : public testing::TestWithParam<RejectCase> {};

TEST_P(CompileReject, FailsNamingThePattern) {
    const auto& c = GetParam();
    auto pattern = UrlPattern::compile(std::string_view(c.input));
    ASSERT_FALSE(pattern);
    EXPECT_EQ(pattern.error().code, ErrorCode::InvalidInput);
    EXPECT_EQ(pattern.error().message, c.message);
}

// clang-format off
const RejectCase reject_cases[] = {
    {"NoProtocol", "/foo/*", "Invalid URL pattern \"/foo/*\": a pattern without a base URL must give a protocol"},
    {"BadProtocol", "ht tp://x", "Invalid URL pattern \"ht tp://x\": protocol \"ht tp\": invalid protocol \"ht tp\""},
    {"BadHostname", "https://ex ample.com", "Invalid URL pattern \"https://ex ample.com\": hostname \"ex ample.com\": forbidden code point in host"},
    {"NonAsciiHostname", "https://b\xC3\xBC" "cher.example", "Invalid URL pattern \"https://b\xC3\xBC" "cher.example\": hostname \"b\xC3\xBC" "cher.example\": non-ASCII host (internationalised domain names are not supported)"},
    {"SecondAtSign", "https://u:p@ss@example.com", "Invalid URL pattern \"https://u:p@ss@example.com\": hostname \"ss@example.com\": forbidden code point in host"},
    {"UnescapedIpv6", "https://[::1]/", "Invalid URL pattern \"https://[::1]/\": hostname \"[::1]\": missing group name at position 1"},
    {"PortTooBig", "https://example.com:99999", "Invalid URL pattern \"https://example.com:99999\": port \"99999\": port out of range"},
    {"DuplicateGroup", "https://example.com/:id/:id", "Invalid URL pattern \"https://example.com/:id/:id\": pathname \"/:id/:id\": duplicate group name \"id\""},
    {"UnterminatedRegexp", "https://example.com/(a", "Invalid URL pattern \"https://example.com/(a\": pathname \"/(a\": unterminated regular expression group at position 1"},
    // Once an uncaught exception: the text after the group climbs above its own segment.
    {"DotSegmentsAfterGroup", "https://h/:a./..", "Invalid URL pattern \"https://h/:a./..\": pathname \"/:a./..\": \"./..\" has dot segments that leave the start of its segment"},
    {"Lookahead", "https://h/(a(?=b))", "Invalid URL pattern \"https://h/(a(?=b))\": pathname \"/(a(?=b))\": regular expression group (a(?=b)): only \"(?:\" groups are supported inside a regexp group"},
    {"InlineFlags", "https://h/(a(?i)b)", "Invalid URL pattern \"https://h/(a(?i)b)\": pathname \"/(a(?i)b)\": regular expression group (a(?i)b): only \"(?:\" groups are supported inside a regexp group"},
    {"NegatedEmptyClass", "https://h/([^]+)", "Invalid URL pattern \"https://h/([^]+)\": pathname \"/([^]+)\": regular expression group ([^]+): empty and negated empty classes are not supported"},
    {"ClassSetOperation", "https://h/([a-z--b])", "Invalid URL pattern \"https://h/([a-z--b])\": pathname \"/([a-z--b])\": regular expression group ([a-z--b]): nested classes and class set operations are not supported"},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Table, CompileReject, testing::ValuesIn(reject_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CompileRejectInit, NamesTheComponent) {
    UrlPatternInit init;
    init.port = "abc";
    auto pattern = UrlPattern::compile(init);
    ASSERT_FALSE(pattern);
    EXPECT_EQ(pattern.error().message, "Invalid URL pattern: port \"abc\": invalid port");
}

struct EngineRejectCase {
    const char* name;
    const char* input;
    const char* message_part;
};

void PrintTo(const EngineRejectCase& c, std::ostream* os) {
    *os << c.name;
}

class CompileRejectEngine : public testing::TestWithParam<EngineRejectCase> {};

TEST_P(CompileRejectEngine, RegularExpressionTheEngineRefuses) {
    const auto& c = GetParam();
    auto pattern = UrlPattern::compile(std::string_view(c.input));
    ASSERT_FALSE(pattern);
    EXPECT_EQ(pattern.error().code, ErrorCode::InvalidInput);
    EXPECT_THAT(pattern.error().message, HasSubstr(c.message_part));
}

// clang-format off
const EngineRejectCase engine_reject_cases[] = {
    {"UnclosedClass", "https://example.com/([)", "pathname \"/([)\": invalid regular expression /^(?:\\/([))$/: "},
    {"BackReference", "https://example.com/((?:a)\\1)", "invalid regular expression /^(?:\\/((?:a)\\1))$/: "},
    {"TooManyRepeats", "https://example.com/(a{2000})", "invalid regular expression /^(?:\\/(a{2000}))$/: "},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Table, CompileRejectEngine, testing::ValuesIn(engine_reject_cases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace platform::urlpattern
