#include "platform/urlpattern/urlpattern.h"

#include "platform/url/basic_parser.h"
#include "platform/url/url.h"
#include "platform/urlpattern/pattern_string.h"

#include <re2/re2.h>

#include <array>
#include <utility>
#include <vector>

// The URL Pattern Standard's "create" and "match" on top of pattern_string.h and the URL
// parser. Internal steps report a short reason; the public entry points prefix it with the
// pattern they were given.
//
// The standard's regular expressions are ECMAScript ones with the "v" flag; a backtracking
// engine takes exponential time on some of them (":a*x" against a long run of "a") and
// recurses per input character. Components run on RE2 instead, which matches in time linear
// in the input and without recursion. The expressions we generate mean the same in both
// grammars; regexp groups a pattern brings itself are passed on only when they use nothing
// whose meaning differs, and RE2 refuses what it cannot express (lookaround, back-references).

namespace platform::urlpattern {

namespace {

using url::StateOverride;
using url::UrlRecord;

Error reason(std::string text) {
    return Error{ErrorCode::InvalidInput, std::move(text)};
}

// --- Encoding callbacks -------------------------------------------------------------------

UrlRecord dummy_url() {
    UrlRecord url;
    (void)url::basic_parse("https://dummy.invalid/", url);
    return url;
}

Result<std::string> canonicalize_protocol(std::string_view value) {
    if (value.empty()) {
        return std::string();
    }
    UrlRecord url;
    if (auto r = url::basic_parse(std::string(value) + "://dummy.invalid/", url); !r) {
        return tl::unexpected(reason("invalid protocol \"" + std::string(value) + "\""));
    }
    return url.scheme;
}

Result<std::string> canonicalize_userinfo(std::string_view value) {
    return url::percent_encode_userinfo(value);
}

Result<std::string> canonicalize_hostname(std::string_view value) {
    if (value.empty()) {
        return std::string();
    }
    UrlRecord url = dummy_url();
    if (auto r = url::basic_parse(value, url, StateOverride::Hostname); !r) {
        return tl::unexpected(reason(r.error()));
    }
    return url.host.value_or("");
}

Result<std::string> canonicalize_ipv6_hostname(std::string_view value) {
    std::string result;
    for (char c : value) {
        const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!hex && c != '[' && c != ']' && c != ':') {
            return tl::unexpected(reason("invalid IPv6 address"));
        }
        result += (c >= 'A' && c <= 'F') ? static_cast<char>(c | 0x20) : c;
    }
    return result;
}

// https://urlpattern.spec.whatwg.org/#canonicalize-a-port ("canonicalize a port"), as the
// port component's encoding callback calls it: without a protocol value.
Result<std::string> canonicalize_port(std::string_view value) {
    // 1. If portValue is the empty string, return portValue.
    if (value.empty()) {
        return std::string();
    }
    // 2. Let dummyURL be a new URL record.
    // 3. (No protocolValue is given, so dummyURL keeps the empty scheme.) Fixed text such as
    //    the "443" of "443*" therefore stays as written; a scheme would drop its default port
    //    here and turn "443*" into "*", a pattern admitting every port. A whole port equal to
    //    the protocol's default was already emptied before compiling.
    UrlRecord url;
    // 4. Let parseResult be the result of running the basic URL parser given portValue with
    //    dummyURL as url and port state as state override.
    // 5. If parseResult is failure, then throw a TypeError.
    if (auto r = url::basic_parse(value, url, StateOverride::Port); !r) {
        return tl::unexpected(reason(r.error()));
    }
    // 6. Return dummyURL's port, serialized, or empty string if it is null.
    return url.port ? std::to_string(*url.port) : std::string();
}

// https://urlpattern.spec.whatwg.org/#canonicalize-a-pathname ("canonicalize a pathname").
Result<std::string> canonicalize_pathname(std::string_view value) {
    // 1. If value is the empty string, return value.
    if (value.empty()) {
        return std::string();
    }
    // 2. Let leading slash be true if the first code point in value is U+002F (/), else false.
    const bool leading_slash = value.front() == '/';
    // 3. Let modified value be "/-" if leading slash is false and otherwise the empty string.
    //    (The parser would add a leading "/" to a piece of a path; "/-" stands in for it, the
    //    "-" keeping a leading "." from reading as a dot segment, and is cut off in step 10.)
    std::string modified = leading_slash ? "" : "/-";
    // 4. Append value to the end of modified value.
    modified += value;
    // 5. Let dummyURL be the result of creating a dummy URL.
    UrlRecord url = dummy_url();
    // 6. Empty dummyURL's path.
    url.path.clear();
    // 7. Let parseResult be the result of running basic URL parser given modified value with
    //    dummyURL as url and path start state as state override.
    // 8. If parseResult is failure, then throw a TypeError. (The path start state does not
    //    fail.)
    (void)url::basic_parse(modified, url, StateOverride::PathStart);
    // 9. Let result be the result of URL path serializing dummyURL.
    std::string result = url.serialize_path();
    // 10. If leading slash is false, then set result to the code point substring from 2 to the
    //     end of the string within result.
    //     A piece such as "./.." climbs above the stand-in segment and takes it away, leaving
    //     fewer than two code points: the substring does not exist and the piece cannot be
    //     said as part of the pattern's path. Refused rather than cut.
    if (!leading_slash) {
        if (!result.starts_with("/-")) {
            return tl::unexpected(
                reason("\"" + std::string(value) +
                       "\" has dot segments that leave the start of its segment"));
        }
        result.erase(0, 2);
    }
    // 11. Return result.
    return result;
}

Result<std::string> canonicalize_opaque_pathname(std::string_view value) {
    if (value.empty()) {
        return std::string();
    }
    UrlRecord url = dummy_url();
    url.has_opaque_path = true;
    url.opaque_path.clear();
    if (auto r = url::basic_parse(value, url, StateOverride::OpaquePath); !r) {
        return tl::unexpected(reason(r.error()));
    }
    return url.serialize_path();
}

Result<std::string> canonicalize_search(std::string_view value) {
    if (value.empty()) {
        return std::string();
    }
    UrlRecord url = dummy_url();
    url.query = "";
    (void)url::basic_parse(value, url, StateOverride::Query);
    return *url.query;
}

Result<std::string> canonicalize_hash(std::string_view value) {
    if (value.empty()) {
        return std::string();
    }
    UrlRecord url = dummy_url();
    url.fragment = "";
    (void)url::basic_parse(value, url, StateOverride::Fragment);
    return *url.fragment;
}

// --- Components ---------------------------------------------------------------------------

// A component made of fixed text and full wildcards only ("*.second.test"), as pieces of text
// between wildcards. Such a component (the common case: every origin pattern of the permission
// table) is matched with plain searches, without building an automaton.
struct Glob {
    std::vector<std::string> literals; // literal i comes after wildcard i - 1
    bool leading_wildcard = false;
    bool trailing_wildcard = false;

    bool matches(std::string_view input) const {
        if (literals.size() == 1 && !leading_wildcard && !trailing_wildcard) {
            return input == literals[0];
        }
        std::size_t position = 0;
        for (std::size_t i = 0; i < literals.size(); ++i) {
            const std::string& text = literals[i];
            const bool first = i == 0 && !leading_wildcard;
            const bool last = i + 1 == literals.size() && !trailing_wildcard;
            if (first) {
                if (!input.starts_with(text)) {
                    return false;
                }
                position = text.size();
            } else if (last) {
                return input.size() >= position + text.size() && input.ends_with(text);
            } else {
                const auto found = input.find(text, position);
                if (found == std::string_view::npos) {
                    return false;
                }
                position = found + text.size();
            }
        }
        return trailing_wildcard || position == input.size();
    }
};

std::optional<Glob> as_glob(const std::vector<Part>& parts) {
    Glob glob;
    bool after_wildcard = true; // so that a leading literal opens a new piece
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const Part& part = parts[i];
        if (part.modifier != Modifier::None) {
            return std::nullopt;
        }
        if (part.type == PartType::FixedText) {
            if (after_wildcard) {
                glob.literals.emplace_back();
            }
            glob.literals.back() += part.value;
            after_wildcard = false;
        } else if (part.type == PartType::FullWildcard && part.prefix.empty() &&
                   part.suffix.empty()) {
            if (i == 0) {
                glob.leading_wildcard = true;
            }
            after_wildcard = true;
        } else {
            return std::nullopt;
        }
    }
    glob.trailing_wildcard = !parts.empty() && after_wildcard;
    if (glob.literals.empty()) {
        // "" matches only the empty string; "*" matches anything.
        glob.literals.emplace_back();
    }
    return glob;
}

struct Component {
    std::string pattern_string;
    RegularExpression regular_expression;
    bool has_regexp_groups = false;
    std::optional<Glob> glob;
    // Shared by copies of the pattern; RE2's matching functions are safe to call from any
    // thread on a const object.
    std::shared_ptr<const re2::RE2> engine;

    Result<bool> matches(std::string_view input) const {
        if (glob) {
            return glob->matches(input);
        }
        return re2::RE2::FullMatch(re2::StringPiece(input.data(), input.size()), *engine);
    }
};

// Regexp groups of a pattern's own are ECMAScript with the "v" flag. RE2 reads most of that
// alike, refuses lookaround and back-references by itself, but silently reads a few forms
// otherwise: "[^]" and "[]" (a class holding "]" in RE2), "(?i)" and other inline flags (an
// error in ECMAScript), and the "v" flag's set operations and nested classes.
Result<void> check_portable_regexp(std::string_view value) {
    bool in_class = false;
    for (std::size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        const std::string_view rest = value.substr(i);
        if (c == '\\') {
            ++i;
            continue;
        }
        if (in_class) {
            if (c == ']') {
                in_class = false;
            } else if (c == '[' || rest.starts_with("--") || rest.starts_with("&&")) {
                return tl::unexpected(
                    reason("nested classes and class set operations are not supported"));
            }
            continue;
        }
        if (c == '[') {
            if (rest.starts_with("[]") || rest.starts_with("[^]")) {
                return tl::unexpected(reason("empty and negated empty classes are not supported"));
            }
            in_class = true;
            // A "]" right after "[" or "[^" is still the class's end in ECMAScript; the checks
            // above have refused both forms, so the next "]" ends it.
        } else if (rest.starts_with("(?") && !rest.starts_with("(?:")) {
            return tl::unexpected(
                reason("only \"(?:\" groups are supported inside a regexp group"));
        }
    }
    return {};
}

Result<Component> compile_component(std::string_view name, std::string_view input,
                                    const EncodingCallback& encode, const Options& options) {
    const auto failed = [&](const std::string& why) {
        return tl::unexpected(
            reason(std::string(name) + " \"" + std::string(input) + "\": " + why));
    };
    auto parts = parse_pattern_string(input, options, encode);
    if (!parts) {
        return failed(parts.error().message);
    }
    Component component;
    component.regular_expression = generate_regular_expression(*parts, options);
    component.pattern_string = generate_pattern_string(*parts, options);
    for (const auto& part : *parts) {
        component.has_regexp_groups |= part.type == PartType::Regexp;
    }
    for (const auto& part : *parts) {
        if (part.type == PartType::Regexp) {
            if (auto r = check_portable_regexp(part.value); !r) {
                return failed("regular expression group (" + part.value +
                              "): " + r.error().message);
            }
        }
    }
    component.glob = as_glob(*parts);
    if (!component.glob) {
        const std::string source =
            generate_regular_expression(*parts, options, RegexpDialect::Re2).source;
        re2::RE2::Options engine_options;
        engine_options.set_log_errors(false);
        engine_options.set_never_capture(true);
        auto engine = std::make_shared<const re2::RE2>(source, engine_options);
        if (!engine->ok()) {
            return failed("invalid regular expression /" + component.regular_expression.source +
                          "/: " + engine->error());
        }
        component.engine = std::move(engine);
    }
    return component;
}

constexpr std::array<std::string_view, 6> special_schemes = {"ftp",   "file", "http",
                                                             "https", "ws",   "wss"};

bool protocol_component_matches_special_scheme(const Component& protocol) {
    for (auto scheme : special_schemes) {
        if (auto matched = protocol.matches(scheme); matched && *matched) {
            return true;
        }
    }
    return false;
}

// --- Constructor string parsing -----------------------------------------------------------

class ConstructorStringParser {
  public:
    explicit ConstructorStringParser(std::string_view input) : m_input(input) {}

    Result<UrlPatternInit> parse();

  private:
    enum class State {
        Init,
        Protocol,
        Authority,
        Username,
        Password,
        Hostname,
        Port,
        Pathname,
        Search,
        Hash,
        Done,
    };

    std::optional<std::string>* field(State state) {
        switch (state) {
        case State::Protocol:
            return &m_result.protocol;
        case State::Username:
            return &m_result.username;
        case State::Password:
            return &m_result.password;
        case State::Hostname:
            return &m_result.hostname;
        case State::Port:
            return &m_result.port;
        case State::Pathname:
            return &m_result.pathname;
        case State::Search:
            return &m_result.search;
        case State::Hash:
            return &m_result.hash;
        default:
            return nullptr;
        }
    }

    void change_state(State new_state, std::size_t skip);
    void rewind() {
        m_token_index = m_component_start;
        m_token_increment = 0;
    }
    void rewind_and_set_state(State state) {
        rewind();
        m_state = state;
    }
    const Token& safe_token(std::size_t index) const {
        return index < m_tokens.size() ? m_tokens[index] : m_tokens.back();
    }
    bool is_non_special_pattern_char(std::size_t index, std::string_view value) const {
        const Token& token = safe_token(index);
        return token.value == value &&
               (token.type == TokenType::Char || token.type == TokenType::EscapedChar ||
                token.type == TokenType::InvalidChar);
    }
    bool is_char(std::string_view value) const {
        return is_non_special_pattern_char(m_token_index, value);
    }
    bool is_protocol_suffix() const { return is_char(":"); }
    bool next_is_authority_slashes() const {
        return is_non_special_pattern_char(m_token_index + 1, "/") &&
               is_non_special_pattern_char(m_token_index + 2, "/");
    }
    bool is_identity_terminator() const { return is_char("@"); }
    bool is_password_prefix() const { return is_char(":"); }
    bool is_port_prefix() const { return is_char(":"); }
    bool is_pathname_start() const { return is_char("/"); }
    bool is_hash_prefix() const { return is_char("#"); }
    bool is_search_prefix() const {
        if (is_char("?")) {
            return true;
        }
        if (m_tokens[m_token_index].value != "?") {
            return false;
        }
        if (m_token_index == 0) {
            return true;
        }
        // A "?" right after a group is that group's modifier.
        const auto previous = safe_token(m_token_index - 1).type;
        return previous != TokenType::Name && previous != TokenType::Regexp &&
               previous != TokenType::Close && previous != TokenType::Asterisk;
    }
    std::string make_component_string() const {
        const Token& token = m_tokens[m_token_index];
        const std::size_t start = safe_token(m_component_start).index;
        return std::string(m_input.substr(start, token.index - start));
    }
    Result<void> compute_protocol_matches_special_scheme_flag() {
        auto protocol = compile_component("protocol", make_component_string(),
                                          canonicalize_protocol, default_options());
        if (!protocol) {
            return tl::unexpected(protocol.error());
        }
        m_protocol_matches_special_scheme = protocol_component_matches_special_scheme(*protocol);
        return {};
    }

    std::string_view m_input;
    std::vector<Token> m_tokens;
    UrlPatternInit m_result;
    std::size_t m_component_start = 0;
    std::size_t m_token_index = 0;
    std::size_t m_token_increment = 1;
    int m_group_depth = 0;
    int m_hostname_ipv6_bracket_depth = 0;
    bool m_protocol_matches_special_scheme = false;
    State m_state = State::Init;
};

Result<UrlPatternInit> ConstructorStringParser::parse() {
    auto tokens = tokenize(m_input, TokenizePolicy::Lenient);
    if (!tokens) {
        return tl::unexpected(tokens.error());
    }
    m_tokens = std::move(*tokens);
    while (m_token_index < m_tokens.size()) {
        m_token_increment = 1;
        if (m_tokens[m_token_index].type == TokenType::End) {
            if (m_state == State::Init) {
                // No protocol: a relative pattern, starting with whatever it starts with.
                rewind();
                if (is_hash_prefix()) {
                    change_state(State::Hash, 1);
                } else if (is_search_prefix()) {
                    change_state(State::Search, 1);
                } else {
                    change_state(State::Pathname, 0);
                }
                m_token_index += m_token_increment;
                continue;
            }
            if (m_state == State::Authority) {
                // No "@": the authority is all host (and port).
                rewind_and_set_state(State::Hostname);
                m_token_index += m_token_increment;
                continue;
            }
            change_state(State::Done, 0);
            break;
        }
        // Component boundaries never fall inside a "{...}" group.
        if (m_tokens[m_token_index].type == TokenType::Open) {
            ++m_group_depth;
            m_token_index += m_token_increment;
            continue;
        }
        if (m_group_depth > 0) {
            if (m_tokens[m_token_index].type == TokenType::Close) {
                --m_group_depth;
            } else {
                m_token_index += m_token_increment;
                continue;
            }
        }
        switch (m_state) {
        case State::Init:
            if (is_protocol_suffix()) {
                rewind_and_set_state(State::Protocol);
            }
            break;
        case State::Protocol:
            if (is_protocol_suffix()) {
                if (auto r = compute_protocol_matches_special_scheme_flag(); !r) {
                    return tl::unexpected(r.error());
                }
                State next_state = State::Pathname;
                std::size_t skip = 1;
                if (next_is_authority_slashes()) {
                    next_state = State::Authority;
                    skip = 3;
                } else if (m_protocol_matches_special_scheme) {
                    next_state = State::Authority;
                }
                change_state(next_state, skip);
            }
            break;
        case State::Authority:
            if (is_identity_terminator()) {
                rewind_and_set_state(State::Username);
            } else if (is_pathname_start() || is_search_prefix() || is_hash_prefix()) {
                rewind_and_set_state(State::Hostname);
            }
            break;
        case State::Username:
            if (is_password_prefix()) {
                change_state(State::Password, 1);
            } else if (is_identity_terminator()) {
                change_state(State::Hostname, 1);
            }
            break;
        case State::Password:
            if (is_identity_terminator()) {
                change_state(State::Hostname, 1);
            }
            break;
        case State::Hostname:
            if (is_char("[")) {
                ++m_hostname_ipv6_bracket_depth;
            } else if (is_char("]")) {
                --m_hostname_ipv6_bracket_depth;
            } else if (is_port_prefix() && m_hostname_ipv6_bracket_depth == 0) {
                change_state(State::Port, 1);
            } else if (is_pathname_start()) {
                change_state(State::Pathname, 0);
            } else if (is_search_prefix()) {
                change_state(State::Search, 1);
            } else if (is_hash_prefix()) {
                change_state(State::Hash, 1);
            }
            break;
        case State::Port:
            if (is_pathname_start()) {
                change_state(State::Pathname, 0);
            } else if (is_search_prefix()) {
                change_state(State::Search, 1);
            } else if (is_hash_prefix()) {
                change_state(State::Hash, 1);
            }
            break;
        case State::Pathname:
            if (is_search_prefix()) {
                change_state(State::Search, 1);
            } else if (is_hash_prefix()) {
                change_state(State::Hash, 1);
            }
            break;
        case State::Search:
            if (is_hash_prefix()) {
                change_state(State::Hash, 1);
            }
            break;
        case State::Hash:
        case State::Done:
            break;
        }
        m_token_index += m_token_increment;
    }
    // A host without a port means the scheme's default port; "host:*" is how to say "any".
    if (m_result.hostname && !m_result.port) {
        m_result.port = "";
    }
    return m_result;
}

void ConstructorStringParser::change_state(State new_state, std::size_t skip) {
    if (auto* component = field(m_state)) {
        *component = make_component_string();
    }
    const auto state_in = [this](std::initializer_list<State> states) {
        for (State s : states) {
            if (m_state == s) {
                return true;
            }
        }
        return false;
    };
    if (m_state != State::Init && new_state != State::Done) {
        if (state_in({State::Protocol, State::Authority, State::Username, State::Password}) &&
            (new_state == State::Port || new_state == State::Pathname ||
             new_state == State::Search || new_state == State::Hash) &&
            !m_result.hostname) {
            m_result.hostname = "";
        }
        if (state_in({State::Protocol, State::Authority, State::Username, State::Password,
                      State::Hostname, State::Port}) &&
            (new_state == State::Search || new_state == State::Hash) && !m_result.pathname) {
            m_result.pathname = m_protocol_matches_special_scheme ? "/" : "";
        }
        if (state_in({State::Protocol, State::Authority, State::Username, State::Password,
                      State::Hostname, State::Port, State::Pathname}) &&
            new_state == State::Hash && !m_result.search) {
            m_result.search = "";
        }
    }
    m_state = new_state;
    m_token_index += skip;
    m_component_start = m_token_index;
    m_token_increment = 0;
}

// --- Creating a pattern -------------------------------------------------------------------

bool is_absolute_pathname(std::string_view input) {
    if (input.empty()) {
        return false;
    }
    if (input[0] == '/') {
        return true;
    }
    return input.size() >= 2 && (input[0] == '\\' || input[0] == '{') && input[1] == '/';
}

// "process a URLPatternInit" with type "pattern" and no defaults.
Result<UrlPatternInit> process_init(const UrlPatternInit& init) {
    UrlPatternInit result;
    std::optional<UrlRecord> base;
    if (init.base_url) {
        base.emplace();
        if (auto r = url::basic_parse(*init.base_url, *base); !r) {
            return tl::unexpected(
                reason("invalid base URL \"" + *init.base_url + "\": " + r.error()));
        }
        // Components the init leaves out come from the base URL, up to the most specific
        // one it gives; the credentials never do.
        const bool has_origin = init.protocol || init.hostname || init.port;
        if (!init.protocol) {
            result.protocol = escape_pattern_string(base->scheme);
        }
        if (!init.protocol && !init.hostname) {
            result.hostname = escape_pattern_string(base->host.value_or(""));
        }
        if (!has_origin) {
            result.port = base->port ? std::to_string(*base->port) : "";
        }
        if (!has_origin && !init.pathname) {
            result.pathname = escape_pattern_string(base->serialize_path());
        }
        if (!has_origin && !init.pathname && !init.search) {
            result.search = escape_pattern_string(base->query.value_or(""));
        }
        if (!has_origin && !init.pathname && !init.search && !init.hash) {
            result.hash = escape_pattern_string(base->fragment.value_or(""));
        }
    }
    if (init.protocol) {
        std::string_view protocol = *init.protocol;
        if (protocol.ends_with(':')) {
            protocol.remove_suffix(1);
        }
        result.protocol = std::string(protocol);
    }
    if (init.username) {
        result.username = init.username;
    }
    if (init.password) {
        result.password = init.password;
    }
    if (init.hostname) {
        result.hostname = init.hostname;
    }
    if (init.port) {
        result.port = init.port;
    }
    if (init.pathname) {
        result.pathname = init.pathname;
        if (base && !base->has_opaque_path && !is_absolute_pathname(*result.pathname)) {
            const std::string base_path = escape_pattern_string(base->serialize_path());
            const auto slash = base_path.rfind('/');
            if (slash != std::string::npos) {
                result.pathname = base_path.substr(0, slash + 1) + *result.pathname;
            }
        }
    }
    if (init.search) {
        std::string_view search = *init.search;
        if (search.starts_with('?')) {
            search.remove_prefix(1);
        }
        result.search = std::string(search);
    }
    if (init.hash) {
        std::string_view hash = *init.hash;
        if (hash.starts_with('#')) {
            hash.remove_prefix(1);
        }
        result.hash = std::string(hash);
    }
    return result;
}

bool hostname_pattern_is_ipv6_address(std::string_view input) {
    if (input.size() < 2) {
        return false;
    }
    return input[0] == '[' || ((input[0] == '{' || input[0] == '\\') && input[1] == '[');
}

struct ComponentSet {
    Component protocol;
    Component username;
    Component password;
    Component hostname;
    Component port;
    Component pathname;
    Component search;
    Component hash;
};

// "create a URL pattern" from an init dictionary.
Result<ComponentSet> create(const UrlPatternInit& init) {
    auto processed = process_init(init);
    if (!processed) {
        return tl::unexpected(processed.error());
    }
    for (auto* component :
         {&processed->protocol, &processed->username, &processed->password, &processed->hostname,
          &processed->port, &processed->pathname, &processed->search, &processed->hash}) {
        if (!*component) {
            *component = "*";
        }
    }
    // An explicit default port means the same as none.
    if (url::is_special_scheme(*processed->protocol)) {
        const auto port = url::default_port(*processed->protocol);
        if (port && *processed->port == std::to_string(*port)) {
            processed->port = "";
        }
    }

    ComponentSet components;
    struct Step {
        const char* name;
        const std::string& input;
        EncodingCallback encode;
        Options options;
        Component& out;
    };
    const bool ipv6 = hostname_pattern_is_ipv6_address(*processed->hostname);
    const Step origin_steps[] = {
        {"protocol", *processed->protocol, canonicalize_protocol, default_options(),
         components.protocol},
        {"username", *processed->username, canonicalize_userinfo, default_options(),
         components.username},
        {"password", *processed->password, canonicalize_userinfo, default_options(),
         components.password},
        {"hostname", *processed->hostname,
         ipv6 ? EncodingCallback(canonicalize_ipv6_hostname) : canonicalize_hostname,
         hostname_options(), components.hostname},
        {"port", *processed->port, canonicalize_port, default_options(), components.port},
    };
    for (const auto& step : origin_steps) {
        auto component = compile_component(step.name, step.input, step.encode, step.options);
        if (!component) {
            return tl::unexpected(component.error());
        }
        step.out = std::move(*component);
    }
    // Special schemes have hierarchical paths; anything else may have an opaque one.
    const bool special = protocol_component_matches_special_scheme(components.protocol);
    const Step path_steps[] = {
        {"pathname", *processed->pathname,
         special ? EncodingCallback(canonicalize_pathname) : canonicalize_opaque_pathname,
         special ? pathname_options() : default_options(), components.pathname},
        {"search", *processed->search, canonicalize_search, default_options(), components.search},
        {"hash", *processed->hash, canonicalize_hash, default_options(), components.hash},
    };
    for (const auto& step : path_steps) {
        auto component = compile_component(step.name, step.input, step.encode, step.options);
        if (!component) {
            return tl::unexpected(component.error());
        }
        step.out = std::move(*component);
    }
    return components;
}

} // namespace

struct UrlPattern::Components : ComponentSet {
    explicit Components(ComponentSet set) : ComponentSet(std::move(set)) {}
};

Result<UrlPatternInit> parse_constructor_string(std::string_view input) {
    auto init = ConstructorStringParser(input).parse();
    if (!init) {
        return fail(ErrorCode::InvalidInput,
                    "Invalid URL pattern \"" + std::string(input) + "\": " + init.error().message);
    }
    return init;
}

Result<UrlPattern> UrlPattern::compile(const UrlPatternInit& init) {
    auto components = create(init);
    if (!components) {
        return fail(ErrorCode::InvalidInput, "Invalid URL pattern: " + components.error().message);
    }
    return UrlPattern(std::make_shared<const Components>(std::move(*components)));
}

Result<UrlPattern> UrlPattern::compile(std::string_view constructor_string) {
    const auto failed = [&](const std::string& why) {
        return fail(ErrorCode::InvalidInput,
                    "Invalid URL pattern \"" + std::string(constructor_string) + "\": " + why);
    };
    auto init = ConstructorStringParser(constructor_string).parse();
    if (!init) {
        return failed(init.error().message);
    }
    if (!init->protocol) {
        return failed("a pattern without a base URL must give a protocol");
    }
    auto components = create(*init);
    if (!components) {
        return failed(components.error().message);
    }
    return UrlPattern(std::make_shared<const Components>(std::move(*components)));
}

Result<bool> UrlPattern::test(std::string_view url) const {
    auto parsed = url::Url::parse(url);
    if (!parsed) {
        return tl::unexpected(parsed.error());
    }
    const auto port = parsed->port() ? std::to_string(*parsed->port()) : std::string();
    const std::pair<const Component&, std::string_view> checks[] = {
        {m_components->protocol, parsed->scheme()},
        {m_components->username, parsed->username()},
        {m_components->password, parsed->password()},
        {m_components->hostname, parsed->host()},
        {m_components->port, port},
        {m_components->pathname, parsed->path()},
        {m_components->search, parsed->query() ? *parsed->query() : std::string_view()},
        {m_components->hash, parsed->fragment() ? *parsed->fragment() : std::string_view()},
    };
    for (const auto& [component, value] : checks) {
        auto matched = component.matches(value);
        if (!matched || !*matched) {
            return matched;
        }
    }
    return true;
}

std::string UrlPattern::protocol() const {
    return m_components->protocol.pattern_string;
}
std::string UrlPattern::username() const {
    return m_components->username.pattern_string;
}
std::string UrlPattern::password() const {
    return m_components->password.pattern_string;
}
std::string UrlPattern::hostname() const {
    return m_components->hostname.pattern_string;
}
std::string UrlPattern::port() const {
    return m_components->port.pattern_string;
}
std::string UrlPattern::pathname() const {
    return m_components->pathname.pattern_string;
}
std::string UrlPattern::search() const {
    return m_components->search.pattern_string;
}
std::string UrlPattern::hash() const {
    return m_components->hash.pattern_string;
}

UrlPattern::UrlPattern(std::shared_ptr<const Components> components)
    : m_components(std::move(components)) {}
UrlPattern::UrlPattern(const UrlPattern&) = default;
UrlPattern& UrlPattern::operator=(const UrlPattern&) = default;
UrlPattern::UrlPattern(UrlPattern&&) noexcept = default;
UrlPattern& UrlPattern::operator=(UrlPattern&&) noexcept = default;
UrlPattern::~UrlPattern() = default;

} // namespace platform::urlpattern
