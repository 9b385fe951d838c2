#pragma once

// A bounded HTTPS GET over libcurl, for the update client only. Only HTTPS is spoken, on the
// first request and on every redirect: what the client fetches (which release, which package)
// never travels in the clear. Each call owns its transfer outright, so calls from several
// threads do not meet. Blocking.

#include "platform/base/result.h"
#include "platform/shell/context.h"
#include "platform/updater/client.h"

#include <chrono>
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
    // The whole request, from the start to the last byte; nothing: only the stall bound.
    std::optional<std::chrono::seconds> deadline;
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

// Fails on an address that is not HTTPS (before any request), on transport errors (connection,
// TLS, a redirect to an address that is not HTTPS, a stalled, overlong or oversized transfer) and
// when the sink cannot be written; any status is a success here.
[[nodiscard]] Result<Response> get(const Request& request);

// The standard reason phrase of a status code, or an empty text.
std::string_view standard_reason(long status);

} // namespace platform::updater::http
