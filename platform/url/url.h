#pragma once

// A URL parsed by the WHATWG URL Standard's basic URL parser (the subset our callers need:
// special schemes with hosts, opaque non-special URLs such as mailto: and about:blank).
// Values are immutable; safe to share between threads.

#include "platform/base/result.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform::url {

class Url {
  public:
    // Parses an absolute URL. Fails with InvalidInput and a message naming the input.
    [[nodiscard]] static Result<Url> parse(std::string_view input);

    const std::string& href() const { return m_href; }
    // Scheme without the trailing ':' ("https"), lower case.
    const std::string& scheme() const { return m_scheme; }
    const std::string& username() const { return m_username; }
    const std::string& password() const { return m_password; }
    // Host in serialised form (lower case, IPv6 in brackets); empty when the URL has none.
    const std::string& host() const { return m_host; }
    bool has_host() const { return m_has_host; }
    // The port as written, or nothing when absent or equal to the scheme's default.
    std::optional<std::uint16_t> port() const { return m_port; }
    // The port, or the scheme's default port when absent (nothing for schemes without one).
    std::optional<std::uint16_t> effective_port() const;
    // Path ("/" at least for special schemes; opaque path for others).
    const std::string& path() const { return m_path; }
    // Query and fragment without their leading '?' / '#'; nothing when absent.
    const std::optional<std::string>& query() const { return m_query; }
    const std::optional<std::string>& fragment() const { return m_fragment; }

    bool is_special() const;
    // Scheme, host and port equal (the port compared with defaults applied).
    // URLs with an opaque origin (any scheme but http, https, ws, wss and ftp) are never
    // same-origin, not even with themselves.
    bool same_origin(const Url& other) const;

    friend bool operator==(const Url& a, const Url& b) { return a.m_href == b.m_href; }

  private:
    std::string m_href;
    std::string m_scheme;
    std::string m_username;
    std::string m_password;
    std::string m_host;
    bool m_has_host = false;
    std::optional<std::uint16_t> m_port;
    std::string m_path;
    std::optional<std::string> m_query;
    std::optional<std::string> m_fragment;

    friend class UrlParser;
};

// The default port of a special scheme ("http" 80, "https" 443, "ws" 80, "wss" 443, "ftp" 21).
std::optional<std::uint16_t> default_port(std::string_view scheme);

// The standard's percent-decode: every "%" followed by two hex digits becomes that byte; any
// other "%" stays as it is.
std::string percent_decode(std::string_view input);

} // namespace platform::url
