#include "platform/url/url.h"

#include "platform/url/basic_parser.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <utility>

// The basic URL parser of the WHATWG URL Standard, without a base URL and with UTF-8 as the
// only encoding. The input is processed byte by byte: every byte of a non-ASCII code point is
// in every percent-encode set, so encoding bytes one at a time gives the standard's result.
// Hosts are ASCII only: a host that is not ASCII after percent-decoding would need IDNA
// (UTS #46 and Punycode), which we do not implement, so it is rejected.

namespace platform::url {

namespace {

constexpr int eof = -1;

bool is_alpha(int c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_digit(int c) {
    return c >= '0' && c <= '9';
}
bool is_hex_digit(int c) {
    return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
int hex_value(int c) {
    if (is_digit(c)) {
        return c - '0';
    }
    return (c | 0x20) - 'a' + 10;
}
char to_lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c | 0x20) : c;
}

enum class EncodeSet { C0Control, Fragment, Query, SpecialQuery, Path, Userinfo };

bool in_encode_set(unsigned char c, EncodeSet set) {
    if (c < 0x20 || c > 0x7E) {
        return true;
    }
    const auto query = [c] { return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>'; };
    const auto path = [&] {
        return query() || c == '?' || c == '^' || c == '`' || c == '{' || c == '}';
    };
    switch (set) {
    case EncodeSet::C0Control:
        return false;
    case EncodeSet::Fragment:
        return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    case EncodeSet::Query:
        return query();
    case EncodeSet::SpecialQuery:
        return query() || c == '\'';
    case EncodeSet::Path:
        return path();
    case EncodeSet::Userinfo:
        return path() || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' ||
               (c >= '[' && c <= '^') || c == '|';
    }
    return true;
}

void append_encoded(std::string& out, char byte, EncodeSet set) {
    const auto c = static_cast<unsigned char>(byte);
    if (!in_encode_set(c, set)) {
        out += byte;
        return;
    }
    constexpr char digits[] = "0123456789ABCDEF";
    out += '%';
    out += digits[c >> 4];
    out += digits[c & 0xF];
}

std::string encode(std::string_view input, EncodeSet set) {
    std::string out;
    for (char c : input) {
        append_encoded(out, c, set);
    }
    return out;
}

bool is_forbidden_host_code_point(char c) {
    constexpr std::string_view forbidden("\0\t\n\r #/:<>?@[\\]^|", 17);
    return forbidden.find(c) != std::string_view::npos;
}

bool is_forbidden_domain_code_point(char c) {
    const auto u = static_cast<unsigned char>(c);
    return is_forbidden_host_code_point(c) || u <= 0x1F || c == '%' || u == 0x7F;
}

using HostResult = tl::expected<std::string, std::string>;

// --- IPv4 ---------------------------------------------------------------------------------

// Values above this are all equally out of range; capping keeps the arithmetic in 64 bits.
constexpr std::uint64_t ipv4_number_cap = std::uint64_t{1} << 40;

std::optional<std::uint64_t> parse_ipv4_number(std::string_view input) {
    if (input.empty()) {
        return std::nullopt;
    }
    int radix = 10;
    if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
        input.remove_prefix(2);
        radix = 16;
    } else if (input.size() >= 2 && input[0] == '0') {
        input.remove_prefix(1);
        radix = 8;
    }
    std::uint64_t value = 0;
    for (char c : input) {
        const bool ok = radix == 16 ? is_hex_digit(c) : (c >= '0' && c < '0' + radix);
        if (!ok) {
            return std::nullopt;
        }
        value = std::min(value * static_cast<std::uint64_t>(radix) +
                             static_cast<std::uint64_t>(hex_value(c)),
                         ipv4_number_cap);
    }
    return value;
}

std::vector<std::string_view> split_on_dots(std::string_view input) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        const auto dot = input.find('.', start);
        parts.push_back(input.substr(start, dot - start));
        if (dot == std::string_view::npos) {
            return parts;
        }
        start = dot + 1;
    }
}

bool ends_in_a_number(std::string_view input) {
    auto parts = split_on_dots(input);
    if (parts.back().empty()) {
        parts.pop_back();
        if (parts.empty()) {
            return false;
        }
    }
    const auto last = parts.back();
    bool all_digits = !last.empty();
    for (char c : last) {
        all_digits = all_digits && is_digit(c);
    }
    return all_digits || parse_ipv4_number(last).has_value();
}

HostResult parse_ipv4(std::string_view input) {
    auto parts = split_on_dots(input);
    if (parts.back().empty() && parts.size() > 1) {
        parts.pop_back();
    }
    if (parts.size() > 4) {
        return tl::unexpected<std::string>("IPv4 address with more than four parts");
    }
    std::vector<std::uint64_t> numbers;
    for (auto part : parts) {
        auto number = parse_ipv4_number(part);
        if (!number) {
            return tl::unexpected<std::string>("IPv4 address with a non-numeric part");
        }
        numbers.push_back(*number);
    }
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
        if (numbers[i] > 255) {
            return tl::unexpected<std::string>("IPv4 address part out of range");
        }
    }
    if (numbers.back() >= (std::uint64_t{1} << (8 * (5 - numbers.size())))) {
        return tl::unexpected<std::string>("IPv4 address out of range");
    }
    std::uint64_t address = numbers.back();
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
        address += numbers[i] << (8 * (3 - i));
    }
    std::string out;
    for (int shift = 24; shift >= 0; shift -= 8) {
        out += std::to_string((address >> shift) & 0xFF);
        if (shift != 0) {
            out += '.';
        }
    }
    return out;
}

// --- IPv6 ---------------------------------------------------------------------------------

HostResult parse_ipv6(std::string_view input) {
    const auto invalid = [] { return tl::unexpected<std::string>("invalid IPv6 address"); };
    std::array<std::uint16_t, 8> address{};
    std::size_t piece_index = 0;
    std::optional<std::size_t> compress;
    std::size_t pointer = 0;
    const auto c = [&] {
        return pointer < input.size() ? static_cast<unsigned char>(input[pointer]) : eof;
    };

    if (c() == ':') {
        if (input.substr(pointer + 1, 1) != ":") {
            return invalid();
        }
        pointer += 2;
        compress = ++piece_index;
    }
    while (c() != eof) {
        if (piece_index == 8) {
            return invalid();
        }
        if (c() == ':') {
            if (compress) {
                return invalid();
            }
            ++pointer;
            compress = ++piece_index;
            continue;
        }
        int value = 0;
        std::size_t length = 0;
        while (length < 4 && is_hex_digit(c())) {
            value = value * 0x10 + hex_value(c());
            ++pointer;
            ++length;
        }
        if (c() == '.') {
            if (length == 0) {
                return invalid();
            }
            pointer -= length;
            if (piece_index > 6) {
                return invalid();
            }
            int numbers_seen = 0;
            while (c() != eof) {
                int ipv4_piece = -1;
                if (numbers_seen > 0) {
                    if (c() == '.' && numbers_seen < 4) {
                        ++pointer;
                    } else {
                        return invalid();
                    }
                }
                if (!is_digit(c())) {
                    return invalid();
                }
                while (is_digit(c())) {
                    const int number = c() - '0';
                    if (ipv4_piece == -1) {
                        ipv4_piece = number;
                    } else if (ipv4_piece == 0) {
                        return invalid();
                    } else {
                        ipv4_piece = ipv4_piece * 10 + number;
                    }
                    if (ipv4_piece > 255) {
                        return invalid();
                    }
                    ++pointer;
                }
                address[piece_index] =
                    static_cast<std::uint16_t>(address[piece_index] * 0x100 + ipv4_piece);
                ++numbers_seen;
                if (numbers_seen == 2 || numbers_seen == 4) {
                    ++piece_index;
                }
            }
            if (numbers_seen != 4) {
                return invalid();
            }
            break;
        }
        if (c() == ':') {
            ++pointer;
            if (c() == eof) {
                return invalid();
            }
        } else if (c() != eof) {
            return invalid();
        }
        address[piece_index] = static_cast<std::uint16_t>(value);
        ++piece_index;
    }
    if (compress) {
        std::size_t swaps = piece_index - *compress;
        piece_index = 7;
        while (piece_index != 0 && swaps > 0) {
            std::swap(address[piece_index], address[*compress + swaps - 1]);
            --piece_index;
            --swaps;
        }
    } else if (piece_index != 8) {
        return invalid();
    }

    // Serialise, compressing the first longest run of two or more zero pieces.
    std::optional<std::size_t> longest_index;
    std::size_t longest_size = 1;
    for (std::size_t i = 0; i < 8;) {
        if (address[i] != 0) {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < 8 && address[end] == 0) {
            ++end;
        }
        if (end - i > longest_size) {
            longest_index = i;
            longest_size = end - i;
        }
        i = end;
    }
    std::string out = "[";
    constexpr char digits[] = "0123456789abcdef";
    for (std::size_t i = 0; i < 8; ++i) {
        if (longest_index && i == *longest_index) {
            out += i == 0 ? "::" : ":";
            i += longest_size - 1;
            continue;
        }
        std::string piece;
        for (unsigned v = address[i]; piece.empty() || v != 0; v >>= 4) {
            piece.insert(piece.begin(), digits[v & 0xF]);
        }
        out += piece;
        if (i != 7) {
            out += ':';
        }
    }
    out += ']';
    return out;
}

// --- Hosts --------------------------------------------------------------------------------

HostResult parse_opaque_host(std::string_view input) {
    for (char c : input) {
        if (is_forbidden_host_code_point(c)) {
            return tl::unexpected<std::string>("forbidden code point in host");
        }
    }
    return encode(input, EncodeSet::C0Control);
}

HostResult parse_host(std::string_view input, bool is_opaque) {
    if (!input.empty() && input.front() == '[') {
        if (input.size() < 2 || input.back() != ']') {
            return tl::unexpected<std::string>("unclosed IPv6 address");
        }
        return parse_ipv6(input.substr(1, input.size() - 2));
    }
    if (is_opaque) {
        return parse_opaque_host(input);
    }
    std::string domain = percent_decode(input);
    for (char& c : domain) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            return tl::unexpected<std::string>(
                "non-ASCII host (internationalised domain names are not supported)");
        }
        c = to_lower(c);
    }
    if (domain.empty()) {
        return tl::unexpected<std::string>("empty host");
    }
    for (char c : domain) {
        if (is_forbidden_domain_code_point(c)) {
            return tl::unexpected<std::string>("forbidden code point in host");
        }
    }
    if (ends_in_a_number(domain)) {
        return parse_ipv4(domain);
    }
    return domain;
}

// --- The state machine --------------------------------------------------------------------

bool is_windows_drive_letter(std::string_view s) {
    return s.size() == 2 && is_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view s) {
    return is_windows_drive_letter(s) && s[1] == ':';
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (to_lower(a[i]) != to_lower(b[i])) {
            return false;
        }
    }
    return true;
}

bool is_single_dot_segment(std::string_view s) {
    return s == "." || equals_ignoring_case(s, "%2e");
}

bool is_double_dot_segment(std::string_view s) {
    return s == ".." || equals_ignoring_case(s, ".%2e") || equals_ignoring_case(s, "%2e.") ||
           equals_ignoring_case(s, "%2e%2e");
}

void shorten_path(UrlRecord& url) {
    if (url.scheme == "file" && url.path.size() == 1 &&
        is_normalized_windows_drive_letter(url.path[0])) {
        return;
    }
    if (!url.path.empty()) {
        url.path.pop_back();
    }
}

enum class State {
    SchemeStart,
    Scheme,
    SpecialAuthoritySlashes,
    SpecialAuthorityIgnoreSlashes,
    PathOrAuthority,
    Authority,
    Host,
    Port,
    File,
    FileSlash,
    FileHost,
    PathStart,
    Path,
    OpaquePath,
    Query,
    Fragment,
};

State initial_state(StateOverride o) {
    switch (o) {
    case StateOverride::Hostname:
        return State::Host;
    case StateOverride::Port:
        return State::Port;
    case StateOverride::PathStart:
        return State::PathStart;
    case StateOverride::OpaquePath:
        return State::OpaquePath;
    case StateOverride::Query:
        return State::Query;
    case StateOverride::Fragment:
        return State::Fragment;
    }
    return State::SchemeStart;
}

class Parser {
  public:
    Parser(std::string input, UrlRecord& url, std::optional<StateOverride> state_override)
        : m_input(std::move(input)), m_url(url), m_override(state_override),
          m_state(state_override ? initial_state(*state_override) : State::SchemeStart) {}

    ParseOutcome run();

  private:
    using Step = std::optional<ParseOutcome>; // a value ends the run

    int c() const {
        return m_pointer >= 0 && static_cast<std::size_t>(m_pointer) < m_input.size()
                   ? static_cast<unsigned char>(m_input[static_cast<std::size_t>(m_pointer)])
                   : eof;
    }
    std::string_view remaining() const {
        const auto next = static_cast<std::size_t>(m_pointer + 1);
        return next < m_input.size() ? std::string_view(m_input).substr(next) : std::string_view();
    }
    bool special() const { return m_url.is_special(); }
    bool is_end_of_authority(int ch) const {
        return ch == eof || ch == '/' || ch == '?' || ch == '#' || (special() && ch == '\\');
    }
    static Step failure(std::string reason) {
        return ParseOutcome(tl::unexpect, std::move(reason));
    }
    static Step done() { return ParseOutcome(); }

    Step step();
    Step scheme_state();
    Step authority_state();
    Step host_state();
    Step port_state();
    Step file_host_state();
    Step path_state();
    Step query_state();

    std::string m_input;
    UrlRecord& m_url;
    std::optional<StateOverride> m_override;
    State m_state;
    std::string m_buffer;
    bool m_at_sign_seen = false;
    bool m_inside_brackets = false;
    bool m_password_token_seen = false;
    std::ptrdiff_t m_pointer = 0;
};

ParseOutcome Parser::run() {
    for (;; ++m_pointer) {
        if (auto result = step()) {
            return *result;
        }
        if (m_pointer >= static_cast<std::ptrdiff_t>(m_input.size())) {
            return {};
        }
    }
}

Parser::Step Parser::step() {
    const int ch = c();
    switch (m_state) {
    case State::SchemeStart:
        if (is_alpha(ch)) {
            m_buffer += to_lower(static_cast<char>(ch));
            m_state = State::Scheme;
            return {};
        }
        return failure("missing scheme");
    case State::Scheme:
        return scheme_state();
    case State::SpecialAuthoritySlashes:
        m_state = State::SpecialAuthorityIgnoreSlashes;
        if (ch == '/' && remaining().starts_with('/')) {
            ++m_pointer;
        } else {
            --m_pointer;
        }
        return {};
    case State::SpecialAuthorityIgnoreSlashes:
        if (ch != '/' && ch != '\\') {
            m_state = State::Authority;
            --m_pointer;
        }
        return {};
    case State::PathOrAuthority:
        if (ch == '/') {
            m_state = State::Authority;
        } else {
            m_state = State::Path;
            --m_pointer;
        }
        return {};
    case State::Authority:
        return authority_state();
    case State::Host:
        return host_state();
    case State::Port:
        return port_state();
    case State::File:
        m_url.scheme = "file";
        m_url.host = "";
        if (ch == '/' || ch == '\\') {
            m_state = State::FileSlash;
        } else {
            m_state = State::Path;
            --m_pointer;
        }
        return {};
    case State::FileSlash:
        if (ch == '/' || ch == '\\') {
            m_state = State::FileHost;
        } else {
            m_state = State::Path;
            --m_pointer;
        }
        return {};
    case State::FileHost:
        return file_host_state();
    case State::PathStart:
        if (special()) {
            m_state = State::Path;
            if (ch != '/' && ch != '\\') {
                --m_pointer;
            }
        } else if (!m_override && ch == '?') {
            m_url.query = "";
            m_state = State::Query;
        } else if (!m_override && ch == '#') {
            m_url.fragment = "";
            m_state = State::Fragment;
        } else if (ch != eof) {
            m_state = State::Path;
            if (ch != '/') {
                --m_pointer;
            }
        } else if (m_override && !m_url.host) {
            m_url.path.emplace_back();
        }
        return {};
    case State::Path:
        return path_state();
    case State::OpaquePath:
        if (ch == '?') {
            m_url.query = "";
            m_state = State::Query;
        } else if (ch == '#') {
            m_url.fragment = "";
            m_state = State::Fragment;
        } else if (ch == ' ') {
            const auto rest = remaining();
            const bool before_query_or_fragment = rest.starts_with('?') || rest.starts_with('#');
            m_url.opaque_path += before_query_or_fragment ? "%20" : " ";
        } else if (ch != eof) {
            append_encoded(m_url.opaque_path, static_cast<char>(ch), EncodeSet::C0Control);
        }
        return {};
    case State::Query:
        return query_state();
    case State::Fragment:
        if (ch != eof) {
            append_encoded(*m_url.fragment, static_cast<char>(ch), EncodeSet::Fragment);
        }
        return {};
    }
    return failure("internal parser error");
}

Parser::Step Parser::scheme_state() {
    const int ch = c();
    if (is_alpha(ch) || is_digit(ch) || ch == '+' || ch == '-' || ch == '.') {
        m_buffer += to_lower(static_cast<char>(ch));
        return {};
    }
    if (ch != ':') {
        // Without a base URL, "no scheme state" always fails.
        return failure("missing scheme");
    }
    m_url.scheme = std::exchange(m_buffer, {});
    if (m_url.scheme == "file") {
        m_state = State::File;
    } else if (special()) {
        m_state = State::SpecialAuthoritySlashes;
    } else if (remaining().starts_with('/')) {
        m_state = State::PathOrAuthority;
        ++m_pointer;
    } else {
        m_url.has_opaque_path = true;
        m_url.opaque_path.clear();
        m_state = State::OpaquePath;
    }
    return {};
}

Parser::Step Parser::authority_state() {
    const int ch = c();
    if (ch == '@') {
        if (m_at_sign_seen) {
            m_buffer.insert(0, "%40");
        }
        m_at_sign_seen = true;
        for (char code_point : m_buffer) {
            if (code_point == ':' && !m_password_token_seen) {
                m_password_token_seen = true;
                continue;
            }
            append_encoded(m_password_token_seen ? m_url.password : m_url.username, code_point,
                           EncodeSet::Userinfo);
        }
        m_buffer.clear();
        return {};
    }
    if (is_end_of_authority(ch)) {
        if (m_at_sign_seen && m_buffer.empty()) {
            return failure("credentials without a host");
        }
        m_pointer -= static_cast<std::ptrdiff_t>(m_buffer.size()) + 1;
        m_buffer.clear();
        m_state = State::Host;
        return {};
    }
    m_buffer += static_cast<char>(ch);
    return {};
}

Parser::Step Parser::host_state() {
    const int ch = c();
    if (m_override && m_url.scheme == "file") {
        --m_pointer;
        m_state = State::FileHost;
        return {};
    }
    if (ch == ':' && !m_inside_brackets) {
        if (m_buffer.empty()) {
            return failure("missing host");
        }
        if (m_override == StateOverride::Hostname) {
            return failure("a hostname cannot carry a port");
        }
        auto host = parse_host(m_buffer, !special());
        if (!host) {
            return failure(host.error());
        }
        m_url.host = std::move(*host);
        m_buffer.clear();
        m_state = State::Port;
        return {};
    }
    if (is_end_of_authority(ch)) {
        --m_pointer;
        if (special() && m_buffer.empty()) {
            return failure("missing host");
        }
        if (m_override && m_buffer.empty() && (m_url.includes_credentials() || m_url.port)) {
            return failure("missing host");
        }
        auto host = parse_host(m_buffer, !special());
        if (!host) {
            return failure(host.error());
        }
        m_url.host = std::move(*host);
        m_buffer.clear();
        m_state = State::PathStart;
        return m_override ? done() : Step{};
    }
    if (ch == '[') {
        m_inside_brackets = true;
    } else if (ch == ']') {
        m_inside_brackets = false;
    }
    m_buffer += static_cast<char>(ch);
    return {};
}

Parser::Step Parser::port_state() {
    const int ch = c();
    if (is_digit(ch)) {
        m_buffer += static_cast<char>(ch);
        return {};
    }
    if (!is_end_of_authority(ch) && !m_override) {
        return failure("invalid port");
    }
    if (!m_buffer.empty()) {
        std::uint32_t port = 0;
        for (char digit : m_buffer) {
            port = port * 10 + static_cast<std::uint32_t>(digit - '0');
            if (port > 65535) {
                return failure("port out of range");
            }
        }
        const auto default_port_value = default_port(m_url.scheme);
        if (default_port_value && *default_port_value == port) {
            m_url.port.reset();
        } else {
            m_url.port = static_cast<std::uint16_t>(port);
        }
        m_buffer.clear();
        if (m_override) {
            return done();
        }
    }
    if (m_override) {
        return failure("invalid port");
    }
    m_state = State::PathStart;
    --m_pointer;
    return {};
}

Parser::Step Parser::file_host_state() {
    const int ch = c();
    if (ch != eof && ch != '/' && ch != '\\' && ch != '?' && ch != '#') {
        m_buffer += static_cast<char>(ch);
        return {};
    }
    --m_pointer;
    if (!m_override && is_windows_drive_letter(m_buffer)) {
        // The buffer is kept: the path state takes it as the first segment.
        m_state = State::Path;
        return {};
    }
    if (m_buffer.empty()) {
        m_url.host = "";
        if (m_override) {
            return done();
        }
        m_state = State::PathStart;
        return {};
    }
    auto host = parse_host(m_buffer, !special());
    if (!host) {
        return failure(host.error());
    }
    m_url.host = *host == "localhost" ? std::string() : std::move(*host);
    if (m_override) {
        return done();
    }
    m_buffer.clear();
    m_state = State::PathStart;
    return {};
}

Parser::Step Parser::path_state() {
    const int ch = c();
    const bool slash = ch == '/' || (special() && ch == '\\');
    if (!(ch == eof || slash || (!m_override && (ch == '?' || ch == '#')))) {
        append_encoded(m_buffer, static_cast<char>(ch), EncodeSet::Path);
        return {};
    }
    if (is_double_dot_segment(m_buffer)) {
        shorten_path(m_url);
        if (!slash) {
            m_url.path.emplace_back();
        }
    } else if (is_single_dot_segment(m_buffer)) {
        if (!slash) {
            m_url.path.emplace_back();
        }
    } else {
        if (m_url.scheme == "file" && m_url.path.empty() && is_windows_drive_letter(m_buffer)) {
            m_buffer[1] = ':';
        }
        m_url.path.push_back(m_buffer);
    }
    m_buffer.clear();
    if (ch == '?') {
        m_url.query = "";
        m_state = State::Query;
    } else if (ch == '#') {
        m_url.fragment = "";
        m_state = State::Fragment;
    }
    return {};
}

Parser::Step Parser::query_state() {
    const int ch = c();
    if ((!m_override && ch == '#') || ch == eof) {
        const auto set = special() ? EncodeSet::SpecialQuery : EncodeSet::Query;
        *m_url.query += encode(m_buffer, set);
        m_buffer.clear();
        if (ch == '#') {
            m_url.fragment = "";
            m_state = State::Fragment;
        }
        return {};
    }
    m_buffer += static_cast<char>(ch);
    return {};
}

bool is_c0_control_or_space(char c) {
    return static_cast<unsigned char>(c) <= 0x20;
}

} // namespace

std::string percent_decode(std::string_view input) {
    std::string out;
    for (std::size_t i = 0; i < input.size(); ++i) {
        if (input[i] == '%' && i + 2 < input.size() && is_hex_digit(input[i + 1]) &&
            is_hex_digit(input[i + 2])) {
            out += static_cast<char>(hex_value(input[i + 1]) * 16 + hex_value(input[i + 2]));
            i += 2;
        } else {
            out += input[i];
        }
    }
    return out;
}

bool is_special_scheme(std::string_view scheme) {
    return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
           scheme == "ftp" || scheme == "file";
}

std::string UrlRecord::serialize_path() const {
    if (has_opaque_path) {
        return opaque_path;
    }
    std::string out;
    for (const auto& segment : path) {
        out += '/';
        out += segment;
    }
    return out;
}

std::string UrlRecord::serialize() const {
    std::string out = scheme + ":";
    if (host) {
        out += "//";
        if (includes_credentials()) {
            out += username;
            if (!password.empty()) {
                out += ":" + password;
            }
            out += '@';
        }
        out += *host;
        if (port) {
            out += ":" + std::to_string(*port);
        }
    } else if (!has_opaque_path && path.size() > 1 && path[0].empty()) {
        // Keeps "web+demo:/.//not-a-host/" from turning into a URL with a host.
        out += "/.";
    }
    out += serialize_path();
    if (query) {
        out += "?" + *query;
    }
    if (fragment) {
        out += "#" + *fragment;
    }
    return out;
}

ParseOutcome basic_parse(std::string_view input, UrlRecord& url,
                         std::optional<StateOverride> state_override) {
    if (!state_override) {
        while (!input.empty() && is_c0_control_or_space(input.front())) {
            input.remove_prefix(1);
        }
        while (!input.empty() && is_c0_control_or_space(input.back())) {
            input.remove_suffix(1);
        }
    }
    std::string cleaned;
    for (char c : input) {
        if (c != '\t' && c != '\n' && c != '\r') {
            cleaned += c;
        }
    }
    // The query and fragment states append to a component that entering them sets.
    if (state_override == StateOverride::Query && !url.query) {
        url.query = "";
    }
    if (state_override == StateOverride::Fragment && !url.fragment) {
        url.fragment = "";
    }
    return Parser(std::move(cleaned), url, state_override).run();
}

std::string percent_encode_userinfo(std::string_view input) {
    return encode(input, EncodeSet::Userinfo);
}

Result<Url> Url::parse(std::string_view input) {
    UrlRecord record;
    if (auto outcome = basic_parse(input, record); !outcome) {
        return fail(ErrorCode::InvalidInput,
                    "Invalid URL \"" + std::string(input) + "\": " + outcome.error());
    }
    Url url;
    url.m_href = record.serialize();
    url.m_path = record.serialize_path();
    url.m_scheme = std::move(record.scheme);
    url.m_username = std::move(record.username);
    url.m_password = std::move(record.password);
    url.m_has_host = record.host.has_value();
    url.m_host = record.host.value_or("");
    url.m_port = record.port;
    url.m_query = std::move(record.query);
    url.m_fragment = std::move(record.fragment);
    return url;
}

std::optional<std::uint16_t> Url::effective_port() const {
    return m_port ? m_port : default_port(m_scheme);
}

bool Url::is_special() const {
    return is_special_scheme(m_scheme);
}

bool Url::same_origin(const Url& other) const {
    // Only these schemes have tuple origins; every other URL's origin is opaque and so is
    // never the same as another's.
    const auto tuple_origin = [](const std::string& scheme) {
        return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
               scheme == "ftp";
    };
    return tuple_origin(m_scheme) && m_scheme == other.m_scheme && m_host == other.m_host &&
           effective_port() == other.effective_port();
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws") {
        return 80;
    }
    if (scheme == "https" || scheme == "wss") {
        return 443;
    }
    if (scheme == "ftp") {
        return 21;
    }
    return std::nullopt;
}

} // namespace platform::url
