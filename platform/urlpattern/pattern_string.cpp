/*
 * Turns a URL pattern string into parts and back. The tokenizer splits the UTF-8 input into typed
 * tokens, either stopping at the first bad construct (strict) or recording it as an InvalidChar
 * token (lenient). The parser walks the strict token list left to right, gathering literal text
 * and flushing it through the caller's encoding callback as a FixedText part before each group
 * part. It keeps each group's prefix, suffix, modifier and name. generate_regular_expression turns
 * the parts into an anchored regular expression plus its capture group names, and
 * generate_pattern_string rebuilds a pattern string that parses back to the same parts. The
 * Options value supplies the segment delimiter and the prefix code point used at every stage.
 */
#include "platform/urlpattern/pattern_string.h"

#include <tuple>
#include <utility>

// Positions are byte offsets into the UTF-8 input rather than code point indexes; every use of
// a position (substrings, "is this the last code point") reads the same either way.
//
// Group names follow ECMAScript's IdentifierStart/IdentifierPart for ASCII. We carry no Unicode
// identifier tables, so a strict pattern whose group name runs into a non-ASCII code point is
// rejected instead of being split at a point the standard would not split it.

namespace platform::urlpattern {

namespace {

// Because this value is at or above 0x80, a malformed byte inside a group name or regular
// expression trips the same strict non-ASCII checks as real non-ASCII text.
constexpr char32_t replacement_character = 0xFFFD;

// Decodes the code point at `index`, returning it and the index after it. Malformed bytes
// decode one at a time as U+FFFD.
std::pair<char32_t, std::size_t> decode_at(std::string_view s, std::size_t index) {
    // Precondition: index < s.size(); the callers in generate_pattern_string check for a non-empty
    // string first.
    const auto lead = static_cast<unsigned char>(s[index]);
    if (lead < 0x80) {
        return {lead, index + 1};
    }
    // Continuation bytes (0x80 to 0xBF) give length 0, and a sequence cut off by the end of the
    // input also falls back to one byte of U+FFFD.
    const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
    if (length == 0 || index + length > s.size()) {
        return {replacement_character, index + 1};
    }
    // The mask keeps the lead byte's payload bits: 0x1F for length 2, 0x0F for 3, 0x07 for 4.
    // Example: C3 A9 gives 0x03, then (0x03 << 6) | 0x29 = 0xE9.
    char32_t cp = lead & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) {
        const auto byte = static_cast<unsigned char>(s[index + i]);
        // On a bad continuation byte only the lead byte is consumed, so the following bytes are
        // decoded again on their own.
        if ((byte & 0xC0) != 0x80) {
            return {replacement_character, index + 1};
        }
        cp = (cp << 6) | (byte & 0x3F);
    }
    return {cp, index + length};
}

// ASCII letters, '$' and '_' may start a name; digits are allowed only after the first code point,
// so ":1" has no name.
bool is_ascii_name_code_point(char32_t cp, bool first) {
    const bool letter =
        (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z') || cp == '$' || cp == '_';
    return letter || (!first && cp >= '0' && cp <= '9');
}

// "is a valid name code point", used where a wrong "yes" only adds harmless braces.
bool may_be_name_code_point(char32_t cp, bool first) {
    return cp >= 0x80 || is_ascii_name_code_point(cp, first);
}

// Error text for the parser. The End token has an empty value, so it is described by its role
// instead.
std::string describe(const Token& token) {
    if (token.type == TokenType::End) {
        return "end of pattern";
    }
    return "\"" + token.value + "\" at position " + std::to_string(token.index);
}

// Single use: run() consumes the state. m_index is the start of the token being scanned and
// m_next_index is just past the current code point m_code_point.
class Tokenizer {
  public:
    Tokenizer(std::string_view input, TokenizePolicy policy) : m_input(input), m_policy(policy) {}

    Result<std::vector<Token>> run();

  private:
    void get_next_code_point() {
        std::tie(m_code_point, m_next_index) = decode_at(m_input, m_next_index);
    }
    void seek_and_get_next_code_point(std::size_t index) {
        m_next_index = index;
        get_next_code_point();
    }
    // True when the code point just read is the final one in the input.
    bool at_last_code_point() const { return m_next_index >= m_input.size(); }

    // The token's index is always m_index, the start of its whole lexeme, even when the value
    // starts later. For ":foo" the index points at ':' while the value is "foo".
    void add_token(TokenType type, std::size_t next_position, std::size_t value_position,
                   std::size_t value_length) {
        m_tokens.push_back(
            Token{type, m_index, std::string(m_input.substr(value_position, value_length))});
        m_index = next_position;
    }
    void add_token_with_default_length(TokenType type, std::size_t next_position,
                                       std::size_t value_position) {
        add_token(type, next_position, value_position, next_position - value_position);
    }
    void add_token_with_default_position_and_length(TokenType type) {
        add_token_with_default_length(type, m_next_index, m_index);
    }
    // Records a tokenizing error; false means the strict policy gave up.
    bool tokenizing_error(std::size_t next_position, std::size_t value_position,
                          std::string reason) {
        if (m_policy == TokenizePolicy::Strict) {
            m_error = std::move(reason) + " at position " + std::to_string(m_index);
            return false;
        }
        add_token_with_default_length(TokenType::InvalidChar, next_position, value_position);
        return true;
    }

    bool name();
    bool regexp();

    std::string_view m_input;
    TokenizePolicy m_policy;
    std::vector<Token> m_tokens;
    std::size_t m_index = 0;
    std::size_t m_next_index = 0;
    char32_t m_code_point = 0;
    std::string m_error;
};

Result<std::vector<Token>> Tokenizer::run() {
    // Each case must advance m_index, through add_token or a lenient tokenizing_error, or fail;
    // otherwise this loop would not progress.
    while (m_index < m_input.size()) {
        seek_and_get_next_code_point(m_index);
        bool ok = true;
        switch (m_code_point) {
        case '*':
            add_token_with_default_position_and_length(TokenType::Asterisk);
            break;
        case '+':
        case '?':
            add_token_with_default_position_and_length(TokenType::OtherModifier);
            break;
        // The EscapedChar value is the single code point after the backslash, without the
        // backslash, so "\:" gives the value ":" at the backslash's index.
        case '\\': {
            if (at_last_code_point()) {
                ok = tokenizing_error(m_next_index, m_index, "trailing backslash");
                break;
            }
            const auto escaped_index = m_next_index;
            get_next_code_point();
            add_token_with_default_length(TokenType::EscapedChar, m_next_index, escaped_index);
            break;
        }
        case '{':
            add_token_with_default_position_and_length(TokenType::Open);
            break;
        case '}':
            add_token_with_default_position_and_length(TokenType::Close);
            break;
        case ':':
            ok = name();
            break;
        case '(':
            ok = regexp();
            break;
        // Any other code point, multi-byte ones included, becomes a Char token holding all of its
        // bytes.
        default:
            add_token_with_default_position_and_length(TokenType::Char);
            break;
        }
        if (!ok) {
            return fail(ErrorCode::InvalidInput, m_error);
        }
    }
    // The trailing End token is a sentinel. The parser reads m_tokens[m_index] without a bounds
    // check, and only its final consume_required(End) ever consumes this token.
    add_token_with_default_length(TokenType::End, m_index, m_index);
    return std::move(m_tokens);
}

// Takes the longest run of ASCII name code points after ':'. Example: ":id/x" gives Name "id", and
// '/' is then scanned as a Char. In lenient mode a missing name records just ":" as InvalidChar.
bool Tokenizer::name() {
    auto name_position = m_next_index;
    const auto name_start = name_position;
    while (name_position < m_input.size()) {
        seek_and_get_next_code_point(name_position);
        const bool first = name_position == name_start;
        if (!is_ascii_name_code_point(m_code_point, first)) {
            // In lenient mode, or for an ASCII code point, the name simply ends here.
            if (m_code_point >= 0x80 && m_policy == TokenizePolicy::Strict) {
                m_error = "non-ASCII group name at position " + std::to_string(m_index);
                return false;
            }
            break;
        }
        name_position = m_next_index;
    }
    if (name_position <= name_start) {
        return tokenizing_error(name_start, m_index, "missing group name");
    }
    add_token_with_default_length(TokenType::Name, name_position, name_start);
    return true;
}

// Scans from just after '(' to the matching ')', tracking nesting depth. Escapes skip the next
// code point, and nested groups must start with "(?". On a lenient error only "(" becomes
// InvalidChar, and scanning resumes right after it.
bool Tokenizer::regexp() {
    int depth = 1;
    auto regexp_position = m_next_index;
    const auto regexp_start = regexp_position;
    const auto error = [&](const char* reason) {
        return tokenizing_error(regexp_start, m_index, reason);
    };
    while (regexp_position < m_input.size()) {
        seek_and_get_next_code_point(regexp_position);
        if (m_code_point >= 0x80) {
            return error("non-ASCII regular expression");
        }
        // Only the group's very first code point is checked, so a '?' later on, or one after a
        // nested '(', is accepted.
        if (regexp_position == regexp_start && m_code_point == '?') {
            return error("regular expression group starting with '?'");
        }
        if (m_code_point == '\\') {
            if (at_last_code_point()) {
                return error("unterminated regular expression group");
            }
            get_next_code_point();
            if (m_code_point >= 0x80) {
                return error("non-ASCII regular expression");
            }
            regexp_position = m_next_index;
            continue;
        }
        if (m_code_point == ')') {
            --depth;
            if (depth == 0) {
                regexp_position = m_next_index;
                break;
            }
        } else if (m_code_point == '(') {
            ++depth;
            if (at_last_code_point()) {
                return error("unterminated regular expression group");
            }
            const auto temporary_position = m_next_index;
            get_next_code_point();
            if (m_code_point != '?') {
                return error("capturing group inside a regular expression group");
            }
            // Rewinds so that the '?' is read again by the next iteration as an ordinary code
            // point.
            m_next_index = temporary_position;
        }
        regexp_position = m_next_index;
    }
    if (depth != 0) {
        return error("unterminated regular expression group");
    }
    // The regexp position is just past the closing ')', so the ')' is subtracted. Example: "(\d+)"
    // has regexp_start 1 and ends at position 5, giving length 3 and the value "\d+".
    const auto regexp_length = regexp_position - regexp_start - 1;
    if (regexp_length == 0) {
        return error("empty regular expression group");
    }
    add_token(TokenType::Regexp, regexp_position, regexp_start, regexp_length);
    return true;
}

// Matches a lazy, non-empty run of anything but the delimiter. With pathname options this gives
// "[^\/]+?"; with an empty delimiter it gives "[^]+?".
std::string segment_wildcard_regexp(const Options& options) {
    return "[^" + escape_regexp_string(options.delimiter_code_point) + "]+?";
}

// Serves both as the regular expression of a full wildcard and as the value a parsed regexp is
// compared against to detect one.
constexpr std::string_view full_wildcard_regexp_value = ".*";

std::string modifier_string(Modifier modifier) {
    switch (modifier) {
    case Modifier::ZeroOrMore:
        return "*";
    case Modifier::Optional:
        return "?";
    case Modifier::OneOrMore:
        return "+";
    case Modifier::None:
        break;
    }
    return "";
}

// Fixed text collects in m_pending_fixed_value and is flushed as one FixedText part before any
// group part is added. Unnamed groups get names "0", "1", and so on from m_next_numeric_name. The
// options and callback are held by reference, so they must outlive the parser.
class PatternParser {
  public:
    PatternParser(std::vector<Token> tokens, const Options& options, const EncodingCallback& encode)
        : m_tokens(std::move(tokens)), m_options(options), m_encode(encode),
          m_segment_wildcard_regexp(segment_wildcard_regexp(options)) {}

    Result<std::vector<Part>> run();

  private:
    // The returned pointers stay valid because m_tokens is never modified after construction.
    const Token* try_consume(TokenType type) {
        if (m_tokens[m_index].type != type) {
            return nullptr;
        }
        return &m_tokens[m_index++];
    }
    const Token* try_consume_modifier() {
        const Token* token = try_consume(TokenType::OtherModifier);
        return token ? token : try_consume(TokenType::Asterisk);
    }
    // An asterisk counts as a wildcard only when no name came before it. In ":foo*" it is left for
    // try_consume_modifier and becomes ZeroOrMore.
    const Token* try_consume_regexp_or_wildcard(const Token* name_token) {
        const Token* token = try_consume(TokenType::Regexp);
        if (!name_token && !token) {
            token = try_consume(TokenType::Asterisk);
        }
        return token;
    }
    Result<void> consume_required(TokenType type) {
        if (!try_consume(type)) {
            return fail(ErrorCode::InvalidInput, "unexpected " + describe(m_tokens[m_index]));
        }
        return {};
    }
    // Joins Char and EscapedChar values. Escaped characters have already lost their backslash.
    std::string consume_text() {
        std::string result;
        for (;;) {
            const Token* token = try_consume(TokenType::Char);
            if (!token) {
                token = try_consume(TokenType::EscapedChar);
            }
            if (!token) {
                return result;
            }
            result += token->value;
        }
    }
    Result<void> maybe_add_part_from_pending_fixed_value();
    Result<void> add_part(std::string prefix, const Token* name_token,
                          const Token* regexp_or_wildcard_token, std::string suffix,
                          const Token* modifier_token);

    std::vector<Token> m_tokens;
    const Options& m_options;
    const EncodingCallback& m_encode;
    std::string m_segment_wildcard_regexp;
    std::vector<Part> m_parts;
    std::string m_pending_fixed_value;
    std::size_t m_index = 0;
    int m_next_numeric_name = 0;
};

Result<std::vector<Part>> PatternParser::run() {
    while (m_index < m_tokens.size()) {
        // A lone Char becomes a group's prefix only if it equals the prefix code point. With
        // pathname options "/:id" gives prefix "/", while "a:id" moves 'a' into the fixed text.
        // With empty options every such Char becomes fixed text.
        const Token* char_token = try_consume(TokenType::Char);
        const Token* name_token = try_consume(TokenType::Name);
        const Token* regexp_or_wildcard_token = try_consume_regexp_or_wildcard(name_token);
        if (name_token || regexp_or_wildcard_token) {
            std::string prefix = char_token ? char_token->value : "";
            if (!prefix.empty() && prefix != m_options.prefix_code_point) {
                m_pending_fixed_value += prefix;
                prefix.clear();
            }
            if (auto r = maybe_add_part_from_pending_fixed_value(); !r) {
                return tl::unexpected(r.error());
            }
            const Token* modifier_token = try_consume_modifier();
            if (auto r = add_part(std::move(prefix), name_token, regexp_or_wildcard_token, "",
                                  modifier_token);
                !r) {
                return tl::unexpected(r.error());
            }
            continue;
        }
        const Token* fixed_token = char_token;
        if (!fixed_token) {
            fixed_token = try_consume(TokenType::EscapedChar);
        }
        if (fixed_token) {
            m_pending_fixed_value += fixed_token->value;
            continue;
        }
        // A braced group: text, an optional name, an optional regexp or wildcard, text, then a
        // required '}'. A nested '{' fails at the consume_required(Close) call.
        if (try_consume(TokenType::Open)) {
            std::string prefix = consume_text();
            name_token = try_consume(TokenType::Name);
            regexp_or_wildcard_token = try_consume_regexp_or_wildcard(name_token);
            std::string suffix = consume_text();
            if (auto r = consume_required(TokenType::Close); !r) {
                return tl::unexpected(r.error());
            }
            const Token* modifier_token = try_consume_modifier();
            if (auto r = add_part(std::move(prefix), name_token, regexp_or_wildcard_token,
                                  std::move(suffix), modifier_token);
                !r) {
                return tl::unexpected(r.error());
            }
            continue;
        }
        // Any other token, such as a leading "?" or a stray "}", ends up here and fails unless it
        // is End.
        if (auto r = maybe_add_part_from_pending_fixed_value(); !r) {
            return tl::unexpected(r.error());
        }
        if (auto r = consume_required(TokenType::End); !r) {
            return tl::unexpected(r.error());
        }
    }
    return std::move(m_parts);
}

Result<void> PatternParser::maybe_add_part_from_pending_fixed_value() {
    if (m_pending_fixed_value.empty()) {
        return {};
    }
    // The callback sees each run of adjacent literal text as one string, not character by
    // character.
    auto encoded = m_encode(std::exchange(m_pending_fixed_value, {}));
    if (!encoded) {
        return tl::unexpected(encoded.error());
    }
    m_parts.push_back(Part{PartType::FixedText, std::move(*encoded), Modifier::None, {}, {}, {}});
    return {};
}

Result<void> PatternParser::add_part(std::string prefix, const Token* name_token,
                                     const Token* regexp_or_wildcard_token, std::string suffix,
                                     const Token* modifier_token) {
    Modifier modifier = Modifier::None;
    if (modifier_token) {
        // Only "?", "*" or "+" can reach here, so any value other than "?" or "*" is "+".
        modifier = modifier_token->value == "?"   ? Modifier::Optional
                   : modifier_token->value == "*" ? Modifier::ZeroOrMore
                                                  : Modifier::OneOrMore;
    }
    if (!name_token && !regexp_or_wildcard_token && modifier == Modifier::None) {
        // A "{foo}" grouping: plain text that joins the text around it.
        m_pending_fixed_value += prefix;
        return {};
    }
    if (auto r = maybe_add_part_from_pending_fixed_value(); !r) {
        return r;
    }
    if (!name_token && !regexp_or_wildcard_token) {
        // A "{foo}?" grouping: optional text, a part of its own.
        if (prefix.empty()) {
            return {};
        }
        auto encoded = m_encode(prefix);
        if (!encoded) {
            return tl::unexpected(encoded.error());
        }
        m_parts.push_back(Part{PartType::FixedText, std::move(*encoded), modifier, {}, {}, {}});
        return {};
    }

    std::string regexp_value;
    // No regexp means a segment wildcard, '*' means ".*", and otherwise the written regexp is
    // used.
    if (!regexp_or_wildcard_token) {
        regexp_value = m_segment_wildcard_regexp;
    } else if (regexp_or_wildcard_token->type == TokenType::Asterisk) {
        regexp_value = full_wildcard_regexp_value;
    } else {
        regexp_value = regexp_or_wildcard_token->value;
    }
    PartType type = PartType::Regexp;
    // A regexp written out to equal either wildcard is stored as that wildcard type with an empty
    // value. Example: "(.*)" becomes a FullWildcard.
    if (regexp_value == m_segment_wildcard_regexp) {
        type = PartType::SegmentWildcard;
        regexp_value.clear();
    } else if (regexp_value == full_wildcard_regexp_value) {
        type = PartType::FullWildcard;
        regexp_value.clear();
    }

    std::string name;
    if (name_token) {
        name = name_token->value;
    } else {
        name = std::to_string(m_next_numeric_name++);
    }
    // Only custom names can collide. FixedText parts have empty names, Name tokens are never
    // empty, and custom names cannot start with a digit the way numeric names do.
    for (const auto& part : m_parts) {
        if (part.name == name) {
            return fail(ErrorCode::InvalidInput, "duplicate group name \"" + name + "\"");
        }
    }
    // The callback is applied even to an empty prefix or suffix.
    auto encoded_prefix = m_encode(prefix);
    if (!encoded_prefix) {
        return tl::unexpected(encoded_prefix.error());
    }
    auto encoded_suffix = m_encode(suffix);
    if (!encoded_suffix) {
        return tl::unexpected(encoded_suffix.error());
    }
    m_parts.push_back(Part{type, std::move(regexp_value), modifier, std::move(name),
                           std::move(*encoded_prefix), std::move(*encoded_suffix)});
    return {};
}

} // namespace

Options default_options() {
    return {"", ""};
}
Options hostname_options() {
    return {".", ""};
}
// Both code points are "/", so "/" is the path's segment delimiter and also the prefix a group may
// take.
Options pathname_options() {
    return {"/", "/"};
}

Result<std::vector<Token>> tokenize(std::string_view input, TokenizePolicy policy) {
    return Tokenizer(input, policy).run();
}

Result<std::vector<Part>> parse_pattern_string(std::string_view input, const Options& options,
                                               const EncodingCallback& encode) {
    // Parsing always tokenizes strictly, so the parser never sees InvalidChar tokens.
    auto tokens = tokenize(input, TokenizePolicy::Strict);
    if (!tokens) {
        return tl::unexpected(tokens.error());
    }
    return PatternParser(std::move(*tokens), options, encode).run();
}

// The result is anchored with "^" and "$", and group_names lists one name per non-FixedText part
// in the order of its capture group. Example with pathname options: "/:id" gives
// ^(?:\/([^\/]+?))$.
RegularExpression generate_regular_expression(const std::vector<Part>& parts,
                                              const Options& options, RegexpDialect dialect) {
    RegularExpression out;
    std::string& result = out.source;
    result = "^";
    for (const auto& part : parts) {
        if (part.type == PartType::FixedText) {
            if (part.modifier == Modifier::None) {
                result += escape_regexp_string(part.value);
            } else {
                // Optional or repeated literal text becomes a non-capturing group, so the modifier
                // applies to the whole text.
                result +=
                    "(?:" + escape_regexp_string(part.value) + ")" + modifier_string(part.modifier);
            }
            continue;
        }
        out.group_names.push_back(part.name);
        std::string regexp_value = part.value;
        if (part.type == PartType::SegmentWildcard) {
            // The Re2 dialect with an empty delimiter uses "(?s:.)+?" instead of the "[^]+?" form.
            regexp_value = dialect == RegexpDialect::Re2 && options.delimiter_code_point.empty()
                               ? "(?s:.)+?"
                               : segment_wildcard_regexp(options);
        } else if (part.type == PartType::FullWildcard) {
            regexp_value = full_wildcard_regexp_value;
        }
        const bool repeats =
            part.modifier == Modifier::ZeroOrMore || part.modifier == Modifier::OneOrMore;
        if (part.prefix.empty() && part.suffix.empty()) {
            if (!repeats) {
                result += "(" + regexp_value + ")" + modifier_string(part.modifier);
            } else {
                // The repetition sits inside the capture group, so the group captures all
                // repetitions rather than only the last one.
                result += "((?:" + regexp_value + ")" + modifier_string(part.modifier) + ")";
            }
            continue;
        }
        const auto prefix = escape_regexp_string(part.prefix);
        const auto suffix = escape_regexp_string(part.suffix);
        if (!repeats) {
            result += "(?:" + prefix + "(" + regexp_value + ")" + suffix + ")" +
                      modifier_string(part.modifier);
            continue;
        }
        // Repeated with a prefix or suffix: the first repetition has no prefix and the last no
        // suffix; the ones in between carry both.
        result += "(?:" + prefix + "((?:" + regexp_value + ")(?:" + suffix + prefix +
                  "(?:" + regexp_value + "))*)" + suffix + ")";
        // Zero-or-more makes the whole prefixed group optional, because the "*" inside it already
        // stands for further repetitions.
        if (part.modifier == Modifier::ZeroOrMore) {
            result += "?";
        }
    }
    result += "$";
    return out;
}

// Builds a pattern string that parses back to the same parts. It adds "{...}" only where bare
// syntax would attach text to a neighbouring group, and it omits numeric names because the parser
// generates those.
std::string generate_pattern_string(const std::vector<Part>& parts, const Options& options) {
    std::string result;
    for (std::size_t index = 0; index < parts.size(); ++index) {
        const Part& part = parts[index];
        const Part* previous = index > 0 ? &parts[index - 1] : nullptr;
        const Part* next = index + 1 < parts.size() ? &parts[index + 1] : nullptr;
        if (part.type == PartType::FixedText) {
            if (part.modifier == Modifier::None) {
                result += escape_pattern_string(part.value);
            } else {
                result +=
                    "{" + escape_pattern_string(part.value) + "}" + modifier_string(part.modifier);
            }
            continue;
        }
        const bool custom_name =
            !part.name.empty() && !(part.name[0] >= '0' && part.name[0] <= '9');
        bool needs_grouping = !part.suffix.empty() ||
                              (!part.prefix.empty() && part.prefix != options.prefix_code_point);
        // A named segment wildcard followed by text that could continue the name, or by an unnamed
        // part, would merge with it on reparse. For example ":id" followed by the unnamed regexp
        // "(\d+)" would become one part, so braces are added.
        if (!needs_grouping && custom_name && part.type == PartType::SegmentWildcard &&
            part.modifier == Modifier::None && next && next->prefix.empty() &&
            next->suffix.empty()) {
            if (next->type == PartType::FixedText) {
                needs_grouping = !next->value.empty() &&
                                 may_be_name_code_point(decode_at(next->value, 0).first, false);
            } else {
                needs_grouping =
                    !next->name.empty() && next->name[0] >= '0' && next->name[0] <= '9';
            }
        }
        // A prefixless group after fixed text ending in the prefix code point would take that text
        // as its prefix on reparse. With pathname options, fixed "/" then :id is written "/{:id}".
        if (!needs_grouping && part.prefix.empty() && previous &&
            previous->type == PartType::FixedText && !previous->value.empty() &&
            std::string_view(previous->value).ends_with(options.prefix_code_point) &&
            !options.prefix_code_point.empty()) {
            needs_grouping = true;
        }
        if (needs_grouping) {
            result += "{";
        }
        result += escape_pattern_string(part.prefix);
        if (custom_name) {
            result += ":" + part.name;
        }
        if (part.type == PartType::Regexp) {
            result += "(" + part.value + ")";
        } else if (part.type == PartType::SegmentWildcard && !custom_name) {
            result += "(" + segment_wildcard_regexp(options) + ")";
        } else if (part.type == PartType::FullWildcard) {
            // A bare "*" right after an unbraced group with no modifier would be read as that
            // group's modifier, so "(.*)" is written instead.
            if (!custom_name &&
                (!previous || previous->type == PartType::FixedText ||
                 previous->modifier != Modifier::None || needs_grouping || !part.prefix.empty())) {
                result += "*";
            } else {
                result += "(" + std::string(full_wildcard_regexp_value) + ")";
            }
        }
        // A suffix starting with a possible name code point would be read into the name, so a
        // backslash is placed before it. A non-empty suffix always forces braces here.
        if (part.type == PartType::SegmentWildcard && custom_name && !part.suffix.empty() &&
            may_be_name_code_point(decode_at(part.suffix, 0).first, false)) {
            result += "\\";
        }
        result += escape_pattern_string(part.suffix);
        if (needs_grouping) {
            result += "}";
        }
        result += modifier_string(part.modifier);
    }
    return result;
}

namespace {

// Works byte by byte. Bytes of multi-byte UTF-8 sequences are at least 0x80, so they never match a
// special character and pass through unchanged.
std::string escape(std::string_view input, std::string_view special) {
    std::string result;
    for (char c : input) {
        if (special.find(c) != std::string_view::npos) {
            result += '\\';
        }
        result += c;
    }
    return result;
}

} // namespace

std::string escape_pattern_string(std::string_view input) {
    return escape(input, "+*?:{}()\\");
}

std::string escape_regexp_string(std::string_view input) {
    return escape(input, ".+*?^${}()[]|/\\");
}

} // namespace platform::urlpattern
