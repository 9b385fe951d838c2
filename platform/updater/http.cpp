/*
 * Performs one bounded HTTPS GET per call with libcurl. The three callbacks share a Transfer
 * record that lives on get's stack for the length of curl_easy_perform: on_header and on_body
 * collect the answer and enforce the size bound, and on_progress enforces the deadline and the
 * stall bound. Each callback records why it stopped the transfer in a flag, and get reads those
 * flags after the transfer in a fixed order, so the specific cause wins over the generic error
 * curl reports. The library's global setup runs once per process, before the first handle is made.
 */
#include "platform/updater/http.h"

#include "platform/url/url.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <exception>
#include <memory>
#include <mutex>

namespace platform::updater::http {

namespace {

struct CurlEasyDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using CurlEasy = std::unique_ptr<CURL, CurlEasyDeleter>;

struct CurlSlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using CurlSlist = std::unique_ptr<curl_slist, CurlSlistDeleter>;

// curl_global_init runs once across all threads; its status is kept, so every later call reports
// the same failure instead of trying again.
Result<void> ensure_curl() {
    static std::once_flag once;
    static CURLcode status = CURLE_OK;
    std::call_once(once, [] { status = curl_global_init(CURL_GLOBAL_DEFAULT); });
    if (status != CURLE_OK)
        return fail(ErrorCode::Internal,
                    std::string("the HTTP library could not be initialised: ") +
                        curl_easy_strerror(status));
    return {};
}

// What the callbacks see of one transfer.
struct Transfer {
    const Request* request = nullptr;
    CURL* handle = nullptr;
    Response response;
    std::string status_line_reason;
    std::string location; // the last answer's Location header
    // Set when a non-2xx body arrives and is refused; get then treats curl's write error as the
    // normal end of that answer.
    bool body_skipped = false;
    bool too_large = false;
    std::uint64_t received = 0;
    std::exception_ptr error;
    std::optional<Error> sink_error;
    // When a byte last arrived (a header line or body data), for the stall check.
    std::chrono::steady_clock::time_point last_activity = std::chrono::steady_clock::now();
    // The body byte count seen at the previous progress call; a change counts as activity.
    curl_off_t last_body_count = 0;
    bool stalled = false;
    std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
    bool overdue = false;
};

bool is_success(long status) {
    return status >= 200 && status <= 299;
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
        text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
        text.remove_suffix(1);
    return text;
}

// A value of at most 19 digits cannot overflow 64 bits: 9999999999999999999 is below 2^64. An
// empty text, a sign or any other character gives nothing, so such a Content-Length counts as not
// announced.
std::optional<std::uint64_t> decimal(std::string_view text) {
    if (text.empty() || text.size() > 19)
        return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return value;
}

// curl calls this once per header line, including the status line and the blank line that ends the
// headers, for every answer in a redirect chain. Returning anything other than `length` aborts the
// transfer. Exceptions are caught because they must not cross curl's C frames.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    std::size_t length = size * count;
    transfer->last_activity = std::chrono::steady_clock::now();
    try {
        std::string_view line(data, length);
        if (line.starts_with("HTTP/")) {
            // A new answer (after a redirect, or a 100 Continue): forget the previous one's.
            transfer->response.content_length.reset();
            transfer->status_line_reason.clear();
            transfer->location.clear();
            auto first = line.find(' ');
            // "HTTP/1.1 404 Not Found\r\n" gives "Not Found". "HTTP/2 200\r\n" has no second
            // space, so the reason stays empty.
            auto second = first == std::string_view::npos ? first : line.find(' ', first + 1);
            if (second != std::string_view::npos)
                transfer->status_line_reason = std::string(trim(line.substr(second + 1)));
            return length;
        }
        auto colon = line.find(':');
        if (colon != std::string_view::npos) {
            std::string name(trim(line.substr(0, colon)));
            std::transform(name.begin(), name.end(), name.begin(),
                           [](unsigned char c) { return std::tolower(c); });
            if (name == "content-length")
                transfer->response.content_length = decimal(trim(line.substr(colon + 1)));
            else if (name == "location")
                transfer->location = std::string(trim(line.substr(colon + 1)));
            return length;
        }
        if (trim(line).empty()) {
            // The end of one answer's headers: refuse an announced body over the bound before
            // a byte of it arrives.
            long status = 0;
            // Only a 2xx answer is bounded here, so a redirect that announces a large body passes.
            // Example: with a 1 MiB bound, a 200 announcing 2097152 bytes sets too_large before
            // any body byte arrives.
            curl_easy_getinfo(transfer->handle, CURLINFO_RESPONSE_CODE, &status);
            if (is_success(status) && transfer->response.content_length &&
                *transfer->response.content_length > transfer->request->max_body_bytes) {
                transfer->too_large = true;
                return 0;
            }
        }
        return length;
    } catch (...) {
        transfer->error = std::current_exception();
        return 0;
    }
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    std::size_t length = size * count;
    try {
        long status = 0;
        // The status is read for each chunk, because it belongs to whichever answer is current in
        // a redirect chain.
        curl_easy_getinfo(transfer->handle, CURLINFO_RESPONSE_CODE, &status);
        if (!is_success(status)) {
            // Only the status of a failed answer matters; its body is never read.
            transfer->body_skipped = true;
            return 0;
        }
        // The bound is checked before the chunk is kept, so a chunk that crosses it is never
        // stored. With a 1048576-byte bound, 1040000 bytes received and a 16384-byte chunk, the
        // total of 1056384 is refused whole.
        transfer->received += length;
        if (transfer->received > transfer->request->max_body_bytes) {
            transfer->too_large = true;
            return 0;
        }
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(data);
        if (transfer->request->sink) {
            // The sink's own error is kept so that get returns it unchanged instead of curl's
            // write error.
            if (auto kept = transfer->request->sink->append({bytes, length}); !kept) {
                transfer->sink_error = kept.error();
                return 0;
            }
        } else {
            auto& body = transfer->response.body;
            body.insert(body.end(), bytes, bytes + length);
        }
        // The total passed on is the announced Content-Length, or nothing when none was announced.
        if (transfer->request->on_chunk)
            transfer->request->on_chunk(length, transfer->response.content_length);
        return length;
    } catch (...) {
        transfer->error = std::current_exception();
        return 0;
    }
}

// Called about once a second even while nothing arrives. curl's own low-speed limit averages
// over several seconds, so it would let a stalled transfer run well past the limit.
int on_progress(void* user, curl_off_t, curl_off_t received, curl_off_t, curl_off_t) {
    // A non-zero return aborts the transfer. The deadline is tested first, so a trickling server
    // is reported as overdue rather than stalled.
    auto* transfer = static_cast<Transfer*>(user);
    auto now = std::chrono::steady_clock::now();
    // A server that trickles a byte now and then is never stalled; the deadline ends it.
    if (transfer->request->deadline && now - transfer->started >= *transfer->request->deadline) {
        transfer->overdue = true;
        return 1;
    }
    // `received` counts body bytes only; header bytes refresh last_activity in on_header.
    if (received != transfer->last_body_count) {
        transfer->last_body_count = received;
        transfer->last_activity = now;
        return 0;
    }
    if (now - transfer->last_activity >= transfer->request->limits->stall_timeout) {
        transfer->stalled = true;
        return 1;
    }
    return 0;
}

// Exact multiples of a MiB read in MiB: 536870912 gives "512 MiB", 1000 gives "1000 bytes".
std::string size_text(std::uint64_t bytes) {
    if (bytes % (1u << 20) == 0)
        return std::to_string(bytes >> 20) + " MiB";
    return std::to_string(bytes) + " bytes";
}

} // namespace

// Preferred over the server's own phrase; the result is empty for codes not listed, and then get
// falls back to the phrase from the status line.
std::string_view standard_reason(long status) {
    switch (status) {
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 202:
        return "Accepted";
    case 204:
        return "No Content";
    case 206:
        return "Partial Content";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 303:
        return "See Other";
    case 304:
        return "Not Modified";
    case 307:
        return "Temporary Redirect";
    case 308:
        return "Permanent Redirect";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 406:
        return "Not Acceptable";
    case 408:
        return "Request Timeout";
    case 410:
        return "Gone";
    case 429:
        return "Too Many Requests";
    case 500:
        return "Internal Server Error";
    case 501:
        return "Not Implemented";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    case 504:
        return "Gateway Timeout";
    default:
        return "";
    }
}

Result<Response> get(const Request& request) {
    // Refused before any request: even a signed package's address tells an onlooker what is
    // being installed.
    if (auto url = url::Url::parse(request.url); !url || url->scheme() != "https")
        return fail(ErrorCode::Refused, "the address " + request.url +
                                            " is not HTTPS; the update client fetches "
                                            "nothing in the clear");
    if (auto ready = ensure_curl(); !ready)
        return tl::unexpected(ready.error());
    CurlEasy handle(curl_easy_init());
    if (!handle)
        return fail(ErrorCode::Internal, "the HTTP library could not start a transfer");
    // The header list is held until get returns, because curl reads it during the transfer. Accept
    // is the only header added.
    const std::string accept = "Accept: " + request.accept;
    CurlSlist headers(curl_slist_append(nullptr, accept.c_str()));
    if (!headers)
        return fail(ErrorCode::Internal, "the HTTP library could not hold a header");
    Transfer transfer;
    transfer.request = &request;
    transfer.handle = handle.get();
    // curl writes its error detail here during the transfer, so the buffer must outlive
    // curl_easy_perform.
    char error_text[CURL_ERROR_SIZE] = {};
    // `request.limits` is dereferenced without a check: every caller must set it.
    const Limits& limits = *request.limits;

    CURL* h = handle.get();
    curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(h, CURLOPT_USERAGENT, request.user_agent.c_str());
    // A redirect to any other scheme fails with CURLE_UNSUPPORTED_PROTOCOL, which is reported
    // below with the Location header's target.
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
    // curl then uses no signals for its timeouts, which matters because calls may run on several
    // threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, static_cast<long>(limits.connect_timeout.count()));
    // Also curl's own overall limit, which holds in phases where no progress call comes.
    if (request.deadline)
        curl_easy_setopt(h, CURLOPT_TIMEOUT_MS,
                         static_cast<long>(std::chrono::milliseconds(*request.deadline).count()));
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &transfer);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
    // Demo and test builds trust their stand-in's certificate for its host, in place of the
    // system's store; peer and host verification stay on for every request.
    if (request.trusted_certificate && *request.trusted_certificate) {
        const auto& trusted = **request.trusted_certificate;
        auto url = url::Url::parse(request.url);
        if (url && url->host() == trusted.host) {
            curl_blob blob{};
            blob.data = const_cast<char*>(trusted.pem.data());
            blob.len = trusted.pem.size();
            // CURL_BLOB_COPY makes curl keep its own copy, so `blob` may go out of scope before
            // the transfer.
            blob.flags = CURL_BLOB_COPY;
            curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &blob);
        }
    }

    // Blocks until the transfer completes, fails, or a callback aborts it.
    CURLcode code = curl_easy_perform(h);
    // The callbacks' flags are checked before curl's code, because an abort by a callback appears
    // to curl only as a write error or an aborted transfer.
    if (transfer.error)
        return fail(ErrorCode::Internal, "the transfer of " + request.url + " failed internally");
    if (transfer.sink_error)
        return tl::unexpected(*transfer.sink_error);
    if (transfer.too_large)
        return fail(ErrorCode::Refused, "the answer from " + request.url + " is larger than " +
                                            size_text(request.max_body_bytes) +
                                            "; the transfer was stopped");
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    // A timeout counts as overdue only when the deadline has really passed. Example: a 60-second
    // deadline and a connect timeout after 30 seconds leave `overdue` false, so the generic
    // failure below reports it.
    if (code == CURLE_OPERATION_TIMEDOUT && request.deadline &&
        std::chrono::steady_clock::now() - transfer.started >= *request.deadline)
        transfer.overdue = true;
    if (transfer.overdue)
        return fail(ErrorCode::Io, "the answer from " + request.url + " did not arrive within " +
                                       std::to_string(request.deadline->count()) +
                                       " seconds; the transfer was stopped");
    if (code == CURLE_UNSUPPORTED_PROTOCOL) {
        // The first address was HTTPS (checked above): a redirect led elsewhere.
        return fail(ErrorCode::Refused, "the request to " + request.url + " was redirected to " +
                                            (transfer.location.empty() ? std::string("an address")
                                                                       : transfer.location) +
                                            ", which is not HTTPS; the transfer was stopped");
    }
    if (transfer.stalled)
        return fail(ErrorCode::Io, "no data arrived from " + request.url + " for " +
                                       std::to_string(limits.stall_timeout.count()) +
                                       " seconds; the transfer was stopped");
    // A write error caused by a skipped non-2xx body is not a failure: the caller gets that status
    // with an empty body.
    if (code != CURLE_OK && !(code == CURLE_WRITE_ERROR && transfer.body_skipped)) {
        std::string detail = error_text[0] ? error_text : curl_easy_strerror(code);
        return fail(ErrorCode::Io, "the request to " + request.url + " failed: " + detail);
    }
    // After redirects, this is the status of the last answer.
    transfer.response.status = status;
    auto standard = standard_reason(status);
    transfer.response.reason =
        !standard.empty() ? std::string(standard) : transfer.status_line_reason;
    return std::move(transfer.response);
}

} // namespace platform::updater::http
