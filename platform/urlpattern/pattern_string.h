#pragma once

// Pattern strings of the URL Pattern Standard: the tokenizer, the pattern-string parser that
// turns one component's pattern into a part list, and the two generators that turn a part list
// back into a regular expression and into a normalised pattern string. Used by urlpattern.cpp
// and its tests; not part of the public interface.

#include "platform/base/result.h"

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::urlpattern {

enum class TokenType {
    Open,
    Close,
    Regexp,
    Name,
    Char,
    EscapedChar,
    OtherModifier,
    Asterisk,
    End,
    InvalidChar,
};

enum class TokenizePolicy { Strict, Lenient };

struct Token {
    TokenType type = TokenType::InvalidChar;
    std::size_t index = 0; // byte offset of the token in the input
    std::string value;
};

// Tokenizes a pattern string. Only the strict policy fails; the lenient one turns what it
// cannot read into invalid-char tokens.
[[nodiscard]] Result<std::vector<Token>> tokenize(std::string_view input, TokenizePolicy policy);

enum class PartType { FixedText, Regexp, SegmentWildcard, FullWildcard };
enum class Modifier { None, Optional, ZeroOrMore, OneOrMore };

struct Part {
    PartType type = PartType::FixedText;
    std::string value;
    Modifier modifier = Modifier::None;
    std::string name;
    std::string prefix;
    std::string suffix;
};

struct Options {
    std::string delimiter_code_point; // "" or one ASCII character
    std::string prefix_code_point;    // "" or one ASCII character
};

Options default_options();
Options hostname_options();
Options pathname_options();

// Validates and canonicalises a piece of fixed text of one component.
using EncodingCallback = std::function<Result<std::string>(std::string_view)>;

// "parse a pattern string". Errors carry a short reason ("duplicate group name \"id\"").
[[nodiscard]] Result<std::vector<Part>> parse_pattern_string(std::string_view input,
                                                             const Options& options,
                                                             const EncodingCallback& encode);

struct RegularExpression {
    std::string source;
    std::vector<std::string> group_names;
};

// The grammar a generated expression is written in: the standard's ECMAScript text, or the
// same expression for RE2, which reads "[^]" (a segment wildcard without a delimiter)
// differently.
enum class RegexpDialect { EcmaScript, Re2 };

// "generate a regular expression and name list".
RegularExpression generate_regular_expression(const std::vector<Part>& parts,
                                              const Options& options,
                                              RegexpDialect dialect = RegexpDialect::EcmaScript);

// "generate a pattern string".
std::string generate_pattern_string(const std::vector<Part>& parts, const Options& options);

std::string escape_pattern_string(std::string_view input);
std::string escape_regexp_string(std::string_view input);

} // namespace platform::urlpattern
