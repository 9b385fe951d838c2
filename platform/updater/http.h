#pragma once

// A bounded HTTPS GET over libcurl, for the update client only. Each call owns its transfer
// outright, so calls from several threads do not meet. Blocking.

#include "platform/base/result.h"
#include "platform/shell/context.h"
#include "platform/updater/client.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace platform::updater::http {

struct Request {
    std::string url;
    std::string accept;
    std::string user_agent;
    std::uint64_t max_body_bytes = 0;
    // Schemes a redirect may lead to ("https", or "http,https").
    std::string redirect_protocols = "https";
    // Where the body of a 2xx answer goes: this file; nothing: Response::body.
    Package* sink = nullptr;
    const Limits* limits = nullptr;
    const std::optional<shell::TrustedCertificate>* trusted_certificate = nullptr;
    // Called with each received chunk of a successful (2xx) answer, and the announced length.
    std::function<void(std::size_t, std::optional<std::uint64_t>)> on_chunk;
};

struct Response {
    long status = 0;
    std::string reason; // the reason phrase
    // The body of a 2xx answer, unless it went to the request's sink; the body of any other
    // answer is not read.
    std::vector<std::uint8_t> body;
    std::optional<std::uint64_t> content_length;
};

// Fails on transport errors (connection, TLS, a stalled or oversized transfer) and when the sink
// cannot be written; any status is a success here.
[[nodiscard]] Result<Response> get(const Request& request);

// The standard reason phrase of a status code, or an empty text.
std::string_view standard_reason(long status);

} // namespace platform::updater::http
