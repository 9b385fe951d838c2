/*
 * Checks Version::parse, to_string and precedence with table-driven suites. Each valid row is
 * parsed, every field is compared with the expected one, and the text must come back unchanged
 * from to_string. Each invalid row must fail with InvalidInput and an exact message that quotes
 * the input and names the fault. Precedence checks build versions through a helper that records a
 * failure on a parse error, then compare every pair of a sorted chain by index order, plus ASCII
 * ordering and build-metadata cases.
 */
#include "platform/semver/semver.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace platform::semver {
namespace {

// One accepted input and the fields it must parse into; name becomes the test-name suffix through
// the instantiation's generator, so it must be unique and made only of letters, digits and
// underscores.
struct ValidCase {
    std::string name;
    std::string text;
    std::uint64_t major, minor, patch;
    std::vector<Identifier> pre_release;
    std::vector<std::string> build;
};

class ParseValid : public testing::TestWithParam<ValidCase> {};

// The last check needs to_string to give back the input byte for byte, so every valid row's text
// is already canonical: "1.0.0-alpha.1" must print as "1.0.0-alpha.1".
TEST_P(ParseValid, ReadsEveryPartAndWritesTheSameText) {
    const auto& row = GetParam();
    auto version = Version::parse(row.text);
    // ASSERT stops here before a failed result is dereferenced, and the streamed text shows the
    // parser's own reason.
    ASSERT_TRUE(version) << version.error().message;
    EXPECT_EQ(version->major, row.major);
    EXPECT_EQ(version->minor, row.minor);
    EXPECT_EQ(version->patch, row.patch);
    // Identifier is a variant, so equality also compares the alternative: "1" in a pre-release
    // must arrive as the number 1u, not the string "1".
    EXPECT_EQ(version->pre_release, row.pre_release);
    EXPECT_EQ(version->build, row.build);
    EXPECT_EQ(version->to_string(), row.text);
}

using Ids = std::vector<Identifier>;
using Labels = std::vector<std::string>;

// LargestNumbers holds 18446744073709551615, the largest std::uint64_t. LeadingZeroInAlphanumeric
// shows the leading-zero rule applies only to all-digit pre-release identifiers, so "0a" and "01a"
// stay strings. BuildLeadingZeros shows build identifiers keep leading zeros and always stay text.
INSTANTIATE_TEST_SUITE_P(
    Semver, ParseValid,
    testing::Values(
        ValidCase{"Plain", "1.0.3", 1, 0, 3, {}, {}}, ValidCase{"Zeros", "0.0.0", 0, 0, 0, {}, {}},
        ValidCase{"LargestNumbers",
                  "18446744073709551615.0.18446744073709551615",
                  18446744073709551615u,
                  0,
                  18446744073709551615u,
                  {},
                  {}},
        ValidCase{"PreRelease", "1.0.0-alpha.1", 1, 0, 0, Ids{"alpha", 1u}, {}},
        ValidCase{"PreReleaseZero", "1.0.0-0.3.7", 1, 0, 0, Ids{0u, 3u, 7u}, {}},
        ValidCase{"PreReleaseHyphens", "1.0.0-x-y-z.--", 1, 0, 0, Ids{"x-y-z", "--"}, {}},
        ValidCase{"LeadingZeroInAlphanumeric", "1.0.0-0a.01a", 1, 0, 0, Ids{"0a", "01a"}, {}},
        ValidCase{"Build", "1.0.0+20130313144700", 1, 0, 0, {}, Labels{"20130313144700"}},
        ValidCase{"BuildLeadingZeros", "1.0.0+001.0-x", 1, 0, 0, {}, Labels{"001", "0-x"}},
        ValidCase{"Both", "1.0.0-beta+exp.sha.5114f85", 1, 0, 0, Ids{"beta"},
                  Labels{"exp", "sha", "5114f85"}},
        ValidCase{"HyphenInBuildOnly", "1.0.0+a-b", 1, 0, 0, {}, Labels{"a-b"}}),
    [](const auto& info) { return info.param.name; });

// The message is compared whole, so any change of wording in the parser must be copied into these
// rows.
struct InvalidCase {
    std::string name;
    std::string text;
    std::string message;
};

class ParseInvalid : public testing::TestWithParam<InvalidCase> {};

TEST_P(ParseInvalid, RefusesWithMessageNamingTextAndFault) {
    const auto& row = GetParam();
    auto version = Version::parse(row.text);
    // The streamed part runs only when the assertion fails, that is when parse succeeded, so the
    // dereference always has a value.
    ASSERT_FALSE(version) << "parsed as " << version->to_string();
    EXPECT_EQ(version.error().code, ErrorCode::InvalidInput);
    EXPECT_EQ(version.error().message, row.message);
}

// Overflow is one past the largest std::uint64_t. LeadingV and TrailingBlank show that nothing is
// trimmed: the stray character stays inside the quoted part. EmptyMinor has three parts, so it
// reports the empty part rather than the part count. SecondPlus shows only the first '+' starts
// build metadata, making "a+b" one identifier with a bad character.
INSTANTIATE_TEST_SUITE_P(
    Semver, ParseInvalid,
    testing::Values(
        InvalidCase{"Empty", "", "invalid semantic version \"\": empty text"},
        InvalidCase{"TwoParts", "1.2",
                    "invalid semantic version \"1.2\": expected MAJOR.MINOR.PATCH"},
        InvalidCase{"FourParts", "1.2.3.4",
                    "invalid semantic version \"1.2.3.4\": expected MAJOR.MINOR.PATCH"},
        InvalidCase{"EmptyMinor", "1..3",
                    "invalid semantic version \"1..3\": minor version is empty"},
        InvalidCase{"LeadingV", "v1.2.3",
                    "invalid semantic version \"v1.2.3\": major version \"v1\" is not a number"},
        InvalidCase{"TrailingBlank", "1.2.3 ",
                    "invalid semantic version \"1.2.3 \": patch version \"3 \" is not a number"},
        InvalidCase{"LeadingZeroMajor", "01.2.3",
                    "invalid semantic version \"01.2.3\": major version \"01\" has a leading zero"},
        InvalidCase{"LeadingZeroPatch", "1.2.00",
                    "invalid semantic version \"1.2.00\": patch version \"00\" has a leading zero"},
        InvalidCase{"Overflow", "18446744073709551616.0.0",
                    "invalid semantic version \"18446744073709551616.0.0\": major version "
                    "\"18446744073709551616\" is too large"},
        InvalidCase{"EmptyPreRelease", "1.2.3-",
                    "invalid semantic version \"1.2.3-\": empty pre-release identifier"},
        InvalidCase{"EmptyPreReleaseIdentifier", "1.2.3-a..b",
                    "invalid semantic version \"1.2.3-a..b\": empty pre-release identifier"},
        InvalidCase{"PreReleaseLeadingZero", "1.2.3-alpha.01",
                    "invalid semantic version \"1.2.3-alpha.01\": pre-release identifier \"01\" "
                    "has a leading zero"},
        InvalidCase{"PreReleaseOverflow", "1.2.3-99999999999999999999",
                    "invalid semantic version \"1.2.3-99999999999999999999\": pre-release "
                    "identifier \"99999999999999999999\" is too large"},
        InvalidCase{"PreReleaseBadCharacter", "1.2.3-alpha_1",
                    "invalid semantic version \"1.2.3-alpha_1\": pre-release identifier "
                    "\"alpha_1\" has a character outside [0-9A-Za-z-]"},
        InvalidCase{"EmptyBuild", "1.2.3+",
                    "invalid semantic version \"1.2.3+\": empty build metadata identifier"},
        InvalidCase{"EmptyBuildIdentifier", "1.2.3+a.",
                    "invalid semantic version \"1.2.3+a.\": empty build metadata identifier"},
        InvalidCase{"SecondPlus", "1.2.3+a+b",
                    "invalid semantic version \"1.2.3+a+b\": build metadata identifier \"a+b\" "
                    "has a character outside [0-9A-Za-z-]"},
        InvalidCase{"NonAscii", "1.2.3-\xc3\xa9",
                    "invalid semantic version \"1.2.3-\xc3\xa9\": pre-release identifier "
                    "\"\xc3\xa9\" has a character outside [0-9A-Za-z-]"}),
    [](const auto& info) { return info.param.name; });

// On a parse error this records a non-fatal failure naming the text and returns a default Version,
// 0.0.0, so the comparisons still run and also report the bad entry.
Version parsed(const std::string& text) {
    auto version = Version::parse(text);
    EXPECT_TRUE(version) << text;
    return version.value_or(Version{});
}

// Each entry has lower precedence than every entry after it.
TEST(SemverPrecedence, FollowsTheChainInOrder) {
    // Ascending order. It covers numeric pre-release order ("2" before "10"), numeric below
    // alphanumeric ("10" before "alpha"), a longer list winning on an equal prefix ("alpha" before
    // "alpha.1"), a pre-release below its release, and numeric majors ("2.1.1" before "10.0.0").
    const std::vector<std::string> chain = {
        "0.9.99",     "1.0.0-0",      "1.0.0-1",       "1.0.0-2",
        "1.0.0-10",   "1.0.0-alpha",  "1.0.0-alpha.1", "1.0.0-alpha.beta",
        "1.0.0-beta", "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1",
        "1.0.0",      "1.0.1-a",      "1.0.1",         "1.1.0",
        "2.0.0",      "2.1.0",        "2.1.1",         "10.0.0",
    };
    for (std::size_t i = 0; i < chain.size(); ++i) {
        for (std::size_t j = 0; j < chain.size(); ++j) {
            // Comparing the indices gives a strong_ordering that is equal on the diagonal, so
            // every ordered pair, each entry with itself included, is checked: 20 entries give 400
            // comparisons.
            auto expected = i <=> j;
            EXPECT_EQ(parsed(chain[i]) <=> parsed(chain[j]), expected)
                << chain[i] << " vs " << chain[j];
        }
    }
}

TEST(SemverPrecedence, ComparesAlphanumericIdentifiersInAsciiOrder) {
    // Byte order: 'B' (66) comes before 'a' (97), and '-' (45) before '0' (48); "99" is numeric,
    // so it sorts below any alphanumeric identifier, even "--".
    EXPECT_LT(parsed("1.0.0-Beta"), parsed("1.0.0-alpha"));
    EXPECT_LT(parsed("1.0.0--"), parsed("1.0.0-0a"));
    EXPECT_LT(parsed("1.0.0-99"), parsed("1.0.0--"));
}

TEST(SemverPrecedence, IgnoresBuildMetadata) {
    EXPECT_EQ(parsed("1.0.0+a") <=> parsed("1.0.0+b.c"), std::strong_ordering::equal);
    EXPECT_EQ(parsed("1.0.0-rc.1+x"), parsed("1.0.0-rc.1"));
    // Build metadata cannot lift a pre-release: "+zzz" still leaves rc.1 below the release.
    EXPECT_LT(parsed("1.0.0-rc.1+zzz"), parsed("1.0.0+000"));
}

} // namespace
} // namespace platform::semver
