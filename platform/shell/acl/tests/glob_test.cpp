/*
 * Checks that Glob patterns match a whole label, through a table of named cases: each pattern is
 * compiled, must keep its source text, and is then matched against one label. The cases cover '*'
 * (including backtracking over several stars), '?', bracket classes with ranges, '!' negation, a
 * leading ']' taken literally and a trailing '-'. A second test feeds patterns whose class is
 * never closed and expects InvalidInput with a message that names the bracket's position.
 */
#include "platform/shell/acl.h"

#include <gtest/gtest.h>

#include <string>

namespace platform::shell::acl {
namespace {

// The name also becomes the test name through the instantiation lambda, so each name must be
// unique and made only of letters, digits or underscores.
struct GlobCase {
    const char* name;
    const char* pattern;
    const char* label;
    bool matches;
};

// Lets gtest print a failing case by its name instead of dumping the struct's bytes.
void PrintTo(const GlobCase& c, std::ostream* os) {
    *os << c.name;
}

class GlobMatch : public testing::TestWithParam<GlobCase> {};

TEST_P(GlobMatch, MatchesWholeLabel) {
    const auto& c = GetParam();
    auto glob = Glob::compile(c.pattern);
    // ASSERT rather than EXPECT, so a failed compile stops here before glob is dereferenced below.
    ASSERT_TRUE(glob) << glob.error().message;
    EXPECT_EQ(glob->source(), c.pattern);
    EXPECT_EQ(glob->matches(c.label), c.matches);
}

// clang-format off
const GlobCase glob_cases[] = {
    {"Exact", "main", "main", true},
    {"ExactIsWhole", "main", "main2", false},
    {"ExactIsWholeLeft", "main", "xmain", false},
    {"ExactIsCaseSensitive", "main", "Main", false},
    {"ExactEmptyLabel", "main", "", false},
    {"EmptyPattern", "", "", true},
    {"EmptyPatternNonEmptyLabel", "", "a", false},
    {"Star", "*", "anything", true},
    {"StarEmpty", "*", "", true},
    {"StarPrefix", "main-*", "main-settings", true},
    {"StarPrefixEmptyRest", "main-*", "main-", true},
    {"StarPrefixMismatch", "main-*", "other-settings", false},
    {"StarMiddle", "a*z", "abcz", true},
    {"StarMiddleNeedsEnd", "a*z", "abcza", false},
    {"StarBacktracks", "*ab", "aab", true},
    {"StarsBacktrack", "a*b*c", "aXbYbZc", true},
    {"ConsecutiveStars", "a**", "a", true},
    {"Question", "win?", "win1", true},
    {"QuestionNeedsOne", "win?", "win", false},
    {"QuestionOnlyOne", "win?", "win12", false},
    {"Class", "w[0-9]", "w7", true},
    {"ClassMiss", "w[0-9]", "wx", false},
    {"ClassList", "[abc]x", "bx", true},
    {"ClassNegated", "[!abc]x", "dx", true},
    {"ClassNegatedMiss", "[!abc]x", "ax", false},
    {"ClassLiteralBracket", "[]]", "]", true},
    {"ClassTrailingDash", "[a-]", "-", true},
    {"ClassWithStar", "*[0-9]", "main9", true},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Table, GlobMatch, testing::ValuesIn(glob_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(GlobCompile, RejectsUnterminatedClass) {
    // "[]" and "[!]" count as unterminated because a ']' right after the opening bracket is a
    // member of the class (see ClassLiteralBracket), so a closing ']' is still needed.
    for (const char* pattern : {"[", "main[", "a[0-9", "[]", "[!]"}) {
        auto glob = Glob::compile(pattern);
        ASSERT_FALSE(glob) << pattern;
        EXPECT_EQ(glob.error().code, ErrorCode::InvalidInput);
    }
    // Position 4 is the zero-based index of '[' in "main[" (m, a, i, n, then '[').
    EXPECT_EQ(Glob::compile("main[").error().message,
              "Invalid glob pattern \"main[\": unterminated '[' at position 4");
}

} // namespace
} // namespace platform::shell::acl
