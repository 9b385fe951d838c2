/*
 * Turns one relay message into a BridgeRequest in two parsing passes: first the envelope text,
 * then the page's request, which the envelope carries as a string. Each pass is depth-checked
 * before it is parsed. The request holds a key and either JSON args, a byte array limited to
 * 0–255, or neither, which becomes an empty object. Every failure is InvalidInput with a message
 * naming the fault. serialize_origin and is_from_committed_page compare a sender's origin with the
 * last committed URL, and bridge_reply builds the answer text.
 */
#include "platform/shell/gtk/bridge_message.h"

#include "platform/base/json_depth.h"

#include <cstdint>
#include <vector>

namespace platform::shell::gtk {

namespace {

using nlohmann::json;

// Command arguments are records a few levels deep; a page's value nested far deeper would make
// every later copy or print of it recurse that deep.
constexpr std::size_t max_depth = 128;

// The depth check runs on the raw text, so an overly nested value is refused before json::parse
// builds it.
Result<json> parse_json(std::string_view text, std::string_view what) {
    if (json_nests_deeper_than(text, max_depth))
        return fail(ErrorCode::InvalidInput, "invalid bridge message: " + std::string(what) +
                                                 " nests deeper than " + std::to_string(max_depth) +
                                                 " levels");
    // With exceptions off, a syntax error yields a discarded value instead of throwing; it is
    // checked next.
    json value = json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded())
        return fail(ErrorCode::InvalidInput,
                    "invalid bridge message: " + std::string(what) + " is not JSON");
    return value;
}

Result<std::vector<std::uint8_t>> read_bytes(const json& bytes) {
    if (!bytes.is_array())
        return fail(ErrorCode::InvalidInput, "invalid bridge message: bytes is not an array");
    std::vector<std::uint8_t> out;
    out.reserve(bytes.size());
    for (const json& byte : bytes) {
        // Only unsigned integers pass: 256 exceeds the limit, -1 parses as a signed integer and
        // 1.0 as a float, so all three are refused.
        if (!byte.is_number_unsigned() || byte.get<std::uint64_t>() > 255)
            return fail(ErrorCode::InvalidInput,
                        "invalid bridge message: bytes holds a value that is not a byte");
        out.push_back(static_cast<std::uint8_t>(byte.get<std::uint64_t>()));
    }
    return out;
}

} // namespace

Result<BridgeRequest> parse_bridge_message(std::string_view text) {
    auto envelope = parse_json(text, "the message");
    if (!envelope)
        return tl::unexpected(envelope.error());
    // Both members are confirmed to be strings first, so the later get_ref and get calls cannot
    // throw.
    if (!envelope->is_object() || !envelope->contains("origin") ||
        !(*envelope)["origin"].is_string() || !envelope->contains("request") ||
        !(*envelope)["request"].is_string())
        return fail(ErrorCode::InvalidInput,
                    "invalid bridge message: origin and request must be texts");

    // The request is JSON text nested inside a string, so it gets its own parse and depth check.
    auto request = parse_json((*envelope)["request"].get_ref<const std::string&>(), "the request");
    if (!request)
        return tl::unexpected(request.error());
    if (!request->is_object())
        return fail(ErrorCode::InvalidInput,
                    "invalid bridge message: the request is not an object");
    auto key = request->find("key");
    if (key == request->end() || !key->is_string())
        return fail(ErrorCode::InvalidInput, "invalid bridge message: key must be a text");

    BridgeRequest out;
    out.origin = (*envelope)["origin"].get<std::string>();
    out.key = key->get<std::string>();

    auto args = request->find("args");
    auto bytes = request->find("bytes");
    // Carrying both args and bytes is refused rather than having one of them picked.
    if (args != request->end() && bytes != request->end())
        return fail(ErrorCode::InvalidInput,
                    "invalid bridge message: a request carries args or bytes, not both");
    if (bytes != request->end()) {
        auto payload = read_bytes(*bytes);
        if (!payload)
            return tl::unexpected(payload.error());
        out.arguments = std::move(*payload);
    } else if (args != request->end()) {
        // Moving out of the request is fine because it is not read again.
        out.arguments = std::move(*args);
    } else {
        out.arguments = json::object();
    }
    return out;
}

std::string serialize_origin(const url::Url& url) {
    const std::string& scheme = url.scheme();
    // Only these schemes have a scheme/host/port origin; any other scheme, or a URL without a
    // host, gives "null".
    const bool tuple_origin = scheme == "http" || scheme == "https" || scheme == "ws" ||
                              scheme == "wss" || scheme == "ftp";
    if (!tuple_origin || !url.has_host())
        return "null";
    std::string origin = scheme + "://" + url.host();
    if (auto port = url.port())
        origin += ":" + std::to_string(*port);
    return origin;
}

bool is_from_committed_page(std::string_view committed_url, std::string_view sender_origin) {
    auto committed = url::Url::parse(committed_url);
    // A committed URL that does not parse never matches, whatever the sender sent.
    return committed && serialize_origin(*committed) == sender_origin;
}

std::string bridge_reply(bool ok, const nlohmann::json& value) {
    json reply = {{"ok", ok}, {"value", value}};
    // An indent of -1 gives compact text; non-ASCII stays raw UTF-8, and invalid UTF-8 is replaced
    // instead of making dump throw.
    return reply.dump(-1, ' ', /*ensure_ascii=*/false, json::error_handler_t::replace);
}

} // namespace platform::shell::gtk
