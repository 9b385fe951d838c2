/*
 * Tests the pattern-string pieces against fixed expectations, each case seen through the public
 * functions only. A table of patterns is parsed and fed to both generators, checking the regular
 * expression text, its group names and the normalised pattern string together. A second table
 * expects the parser to fail with an exact reason. Direct tests pin down the tokenizer's two
 * policies and how the encoding callback is called. Fixed text is passed through unchanged, so
 * every expectation reflects the parser and generators alone.
 */
#include "platform/urlpattern/pattern_string.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace platform::urlpattern {
namespace {

// Encoding callback that returns the text as given, so the expected regexps and pattern strings
// show fixed text exactly as it appears in the pattern.
Result<std::string> identity(std::string_view s) {
    return std::string(s);
}

enum class Kind { Default, Hostname, Pathname };

// Default is handled after the switch, so every enumerator reaches a return without a default
// label hiding a newly added kind.
Options options_for(Kind kind) {
    switch (kind) {
    case Kind::Hostname:
        return hostname_options();
    case Kind::Pathname:
        return pathname_options();
    case Kind::Default:
        break;
    }
    return default_options();
}

// One row of the generation table: the component kind picks the options, regexp and group_names
// are the expected generate_regular_expression output, and pattern_string is what
// generate_pattern_string should give back.
struct GenerateCase {
    const char* name;
    Kind kind;
    const char* pattern;
    const char* regexp;
    std::vector<std::string> group_names;
    const char* pattern_string;
};

// Prints only the case name, so gtest reports a failing row by name rather than dumping the
// struct's bytes.
void PrintTo(const GenerateCase& c, std::ostream* os) {
    *os << c.name;
}

class PatternGenerate : public testing::TestWithParam<GenerateCase> {};

// The same options go to the parser and to both generators. The regexp is compared in the default
// EcmaScript dialect, which is why rows like NameOnly expect "[^]" for a segment wildcard with no
// delimiter.
TEST_P(PatternGenerate, RegularExpressionAndPatternString) {
    const auto& c = GetParam();
    const auto options = options_for(c.kind);
    auto parts = parse_pattern_string(c.pattern, options, identity);
    ASSERT_TRUE(parts) << parts.error().message;
    const auto regexp = generate_regular_expression(*parts, options);
    EXPECT_EQ(regexp.source, c.regexp);
    EXPECT_EQ(regexp.group_names, c.group_names);
    EXPECT_EQ(generate_pattern_string(*parts, options), c.pattern_string);
}

// clang-format off
const GenerateCase generate_cases[] = {
    {"Wildcard", Kind::Default, "*", "^(.*)$", {"0"}, "*"},
    {"Empty", Kind::Default, "", "^$", {}, ""},
    {"FixedProtocol", Kind::Default, "https", "^https$", {}, "https"},
    {"SubdomainWildcard", Kind::Hostname, "*.second.test", R"(^(.*)\.second\.test$)", {"0"}, "*.second.test"},
    {"NamedAndWildcardSegments", Kind::Pathname, "/:category/*", R"(^(?:\/([^\/]+?))(?:\/(.*))$)", {"category", "0"}, "/:category/*"},
    {"NamedSegment", Kind::Pathname, "/blog/:title", R"(^\/blog(?:\/([^\/]+?))$)", {"title"}, "/blog/:title"},
    {"NamedRegexp", Kind::Pathname, "/products/:id([0-9]+)", R"(^\/products(?:\/([0-9]+))$)", {"id"}, "/products/:id([0-9]+)"},
    {"TwoRegexps", Kind::Pathname, R"(/blog/:year(\d+)/:month(\d+))", R"(^\/blog(?:\/(\d+))(?:\/(\d+))$)", {"year", "month"}, R"(/blog/:year(\d+)/:month(\d+))"},
    {"UnnamedRegexp", Kind::Pathname, "/(foo|bar)", R"(^(?:\/(foo|bar))$)", {"0"}, "/(foo|bar)"},
    {"OptionalSegment", Kind::Pathname, "/:id?", R"(^(?:\/([^\/]+?))?$)", {"id"}, "/:id?"},
    {"OneOrMoreSegments", Kind::Pathname, "/:id+", R"(^(?:\/((?:[^\/]+?)(?:\/(?:[^\/]+?))*))$)", {"id"}, "/:id+"},
    {"ZeroOrMoreSegments", Kind::Pathname, "/:id*", R"(^(?:\/((?:[^\/]+?)(?:\/(?:[^\/]+?))*))?$)", {"id"}, "/:id*"},
    {"OptionalWildcard", Kind::Pathname, "/*?", R"(^(?:\/(.*))?$)", {"0"}, "/*?"},
    {"OptionalSubdomain", Kind::Hostname, "{:subdomain.}?shop.example", R"(^(?:([^\.]+?)\.)?shop\.example$)", {"subdomain"}, "{:subdomain.}?shop.example"},
    {"OptionalText", Kind::Default, "http{s}?", R"(^http(?:s)?$)", {}, "http{s}?"},
    {"PlainGroupMerges", Kind::Default, "{abc}d", "^abcd$", {}, "abcd"},
    {"NameOnly", Kind::Default, ":name", "^([^]+?)$", {"name"}, ":name"},
    {"NameBeforeText", Kind::Default, "{:foo}bar", "^([^]+?)bar$", {"foo"}, "{:foo}bar"},
    {"RegexpOnly", Kind::Default, R"((\d+))", R"(^(\d+)$)", {"0"}, R"((\d+))"},
    {"EscapedColon", Kind::Pathname, R"(/a\:b)", R"(^\/a:b$)", {}, R"(/a\:b)"},
    {"RegexpSpecialsEscaped", Kind::Default, R"(a.b\+c$)", R"(^a\.b\+c\$$)", {}, R"(a.b\+c$)"},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Table, PatternGenerate, testing::ValuesIn(generate_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// reason is the full error message, including the byte position where one is given.
struct RejectCase {
    const char* name;
    const char* pattern;
    const char* reason;
};

void PrintTo(const RejectCase& c, std::ostream* os) {
    *os << c.name;
}

class PatternReject : public testing::TestWithParam<RejectCase> {};

// Every rejected pattern is parsed with the pathname options. Each must fail with InvalidInput and
// exactly the listed message.
TEST_P(PatternReject, FailsWithReason) {
    const auto& c = GetParam();
    auto parts = parse_pattern_string(c.pattern, pathname_options(), identity);
    ASSERT_FALSE(parts);
    EXPECT_EQ(parts.error().code, ErrorCode::InvalidInput);
    EXPECT_EQ(parts.error().message, c.reason);
}

// clang-format off
const RejectCase reject_cases[] = {
    {"UnterminatedRegexp", "(", "unterminated regular expression group at position 0"},
    {"RegexpStartingWithQuestionMark", "/(?x)", "regular expression group starting with '?' at position 1"},
    {"CapturingGroupInRegexp", "/(a(b))", "capturing group inside a regular expression group at position 1"},
    {"EmptyRegexp", "/()", "empty regular expression group at position 1"},
    {"NonAsciiRegexp", "/(\xC3\xA9)", "non-ASCII regular expression at position 1"},
    {"MissingName", "/:", "missing group name at position 1"},
    {"NonAsciiName", "/:caf\xC3\xA9", "non-ASCII group name at position 1"},
    {"TrailingBackslash", "a\\", "trailing backslash at position 1"},
    {"UnclosedGroup", "/{abc", "unexpected end of pattern"},
    {"StrayClose", "/a}", "unexpected \"}\" at position 2"},
    {"NestedGroup", "{a{b}}", "unexpected \"{\" at position 2"},
    {"DuplicateName", "/:a/:a", "duplicate group name \"a\""},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Table, PatternReject, testing::ValuesIn(reject_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// The colons at offsets 4 and 8 become InvalidChar tokens carrying ":" as their value, and every
// other byte stays its own token. End sits at offset 10, the input length.
TEST(Tokenize, LenientTurnsStraySyntaxIntoInvalidChars) {
    // ":" before "/" and before "*" is no group name; the constructor-string parser relies on
    // reading those colons as plain separators.
    auto tokens = tokenize("http://a:*", TokenizePolicy::Lenient);
    ASSERT_TRUE(tokens);
    std::vector<TokenType> types;
    std::vector<std::size_t> indexes;
    for (const auto& t : *tokens) {
        types.push_back(t.type);
        indexes.push_back(t.index);
    }
    using T = TokenType;
    EXPECT_EQ(types, (std::vector<T>{T::Char, T::Char, T::Char, T::Char, T::InvalidChar, T::Char,
                                     T::Char, T::Char, T::InvalidChar, T::Asterisk, T::End}));
    EXPECT_EQ(indexes, (std::vector<std::size_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    EXPECT_EQ((*tokens)[4].value, ":");

    // The same input is refused under the strict policy, since there a colon must start a name.
    EXPECT_FALSE(tokenize("http://a:*", TokenizePolicy::Strict));
}

// Expected nine tokens: a, :hmm, (\d+), \:, {, b, }, ? and End. The name token drops its colon,
// and the regexp token drops its parentheses but keeps the offset 5 of its "(". End's offset 16 is
// the input length.
TEST(Tokenize, GroupsCollapseIntoOneToken) {
    auto tokens = tokenize(R"(a:hmm(\d+)\:{b}?)", TokenizePolicy::Strict);
    ASSERT_TRUE(tokens);
    ASSERT_EQ(tokens->size(), 9u);
    EXPECT_EQ((*tokens)[1].type, TokenType::Name);
    EXPECT_EQ((*tokens)[1].value, "hmm");
    EXPECT_EQ((*tokens)[2].type, TokenType::Regexp);
    EXPECT_EQ((*tokens)[2].value, R"(\d+)");
    EXPECT_EQ((*tokens)[2].index, 5u);
    EXPECT_EQ((*tokens)[3].type, TokenType::EscapedChar);
    EXPECT_EQ((*tokens)[3].value, ":");
    EXPECT_EQ((*tokens)[4].type, TokenType::Open);
    EXPECT_EQ((*tokens)[6].type, TokenType::Close);
    EXPECT_EQ((*tokens)[7].type, TokenType::OtherModifier);
    EXPECT_EQ((*tokens)[8].type, TokenType::End);
    EXPECT_EQ((*tokens)[8].index, 16u);
}

// The callback records each text it is asked to encode and wraps the result in angle brackets. The
// parts can then be checked to hold the callback's output rather than the raw text.
TEST(ParsePatternString, EncodesFixedTextOnly) {
    std::vector<std::string> seen;
    auto parts = parse_pattern_string("/a/:b{c}?/*", pathname_options(),
                                      [&](std::string_view s) -> Result<std::string> {
                                          seen.emplace_back(s);
                                          return "<" + std::string(s) + ">";
                                      });
    ASSERT_TRUE(parts);
    // Prefixes and suffixes go through the callback too, empty ones included.
    EXPECT_EQ(seen, (std::vector<std::string>{"/a", "/", "", "c", "/", ""}));
    // The four parts are fixed "/a", the named group b with prefix "/", the optional fixed text
    // "c", and the full wildcard with prefix "/".
    ASSERT_EQ(parts->size(), 4u);
    EXPECT_EQ((*parts)[0].value, "</a>");
    EXPECT_EQ((*parts)[1].prefix, "</>");
    EXPECT_EQ((*parts)[2].modifier, Modifier::Optional);
    EXPECT_EQ((*parts)[3].type, PartType::FullWildcard);
}

// The callback's error comes back unchanged as the parse result. The first fixed text, "a",
// already fails, so the message is the callback's own.
TEST(ParsePatternString, CallbackFailureStopsParsing) {
    auto parts = parse_pattern_string("a:b", default_options(), [](std::string_view) {
        return Result<std::string>(fail(ErrorCode::InvalidInput, "bad text"));
    });
    ASSERT_FALSE(parts);
    EXPECT_EQ(parts.error().message, "bad text");
}

} // namespace
} // namespace platform::urlpattern
