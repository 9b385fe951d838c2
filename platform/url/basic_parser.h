#pragma once

// The URL Standard's URL record and its basic URL parser, including the state overrides that
// the URL Pattern canonicalisation steps drive. Only platform/url and platform/urlpattern use
// this header; everyone else goes through Url.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <vector>

namespace platform::url {

bool is_special_scheme(std::string_view scheme);

struct UrlRecord {
    std::string scheme;
    std::string username;
    std::string password;
    // The host, serialised; nothing for a URL without one ("mailto:x").
    std::optional<std::string> host;
    std::optional<std::uint16_t> port;
    // A URL either has an opaque path (a single string) or a list of path segments.
    bool has_opaque_path = false;
    std::string opaque_path;
    std::vector<std::string> path;
    std::optional<std::string> query;
    std::optional<std::string> fragment;

    bool is_special() const { return is_special_scheme(scheme); }
    bool includes_credentials() const { return !username.empty() || !password.empty(); }
    // "URL path serializing".
    std::string serialize_path() const;
    // The URL serializer.
    std::string serialize() const;
};

// The states the parser may be started in instead of "scheme start state".
enum class StateOverride { Hostname, Port, PathStart, OpaquePath, Query, Fragment };

// Why a parse failed, in a few words ("invalid port").
using ParseOutcome = tl::expected<void, std::string>;

// The basic URL parser without a base URL. Without a state override `url` must be a new
// record and the input is a whole URL; with one, `url` is modified in place as the standard's
// setters do.
[[nodiscard]] ParseOutcome basic_parse(std::string_view input, UrlRecord& url,
                                       std::optional<StateOverride> state_override = {});

// UTF-8 percent-encodes with the userinfo percent-encode set ("set the username/password").
std::string percent_encode_userinfo(std::string_view input);

} // namespace platform::url
