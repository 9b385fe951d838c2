/*
 * Converts the page's JSON clock update into a ClockUpdate, accepting a keyed object or a
 * positional array at each level. read_update hands each part to read_state and read_error. Those
 * two pick the object or array reader by JSON type, and the readers use the integer and boolean
 * readers. Every reader returns at the first fault with a message built from found(), so the
 * caller gets either a complete value or one message.
 */
#include "clock/read.h"

#include <charconv>
#include <cstdint>
#include <limits>

namespace velmora::clock {

namespace {

using Json = nlohmann::json;
using Failure = tl::unexpected<std::string>;

// Named as the expected type in integer faults, e.g. invalid type: string "5", expected i64.
constexpr std::string_view i64_name = "i64";

std::string escape_string(const std::string& text) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        // U+0080 to U+009F, the C1 controls, are two bytes in UTF-8: C2 80 to C2 9F.
        if (c == 0xC2 && i + 1 < text.size()) {
            auto next = static_cast<unsigned char>(text[i + 1]);
            if (next >= 0x80 && next <= 0x9F) {
                out += "\\u{";
                out += hex[next >> 4];
                out += hex[next & 0xf];
                out += "}";
                ++i;
                continue;
            }
        }
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\0':
            out += "\\0";
            break;
        default:
            if (c < 0x20 || c == 0x7f) {
                out += "\\u{";
                if (c >= 0x10)
                    out += hex[c >> 4];
                out += hex[c & 0xf];
                out += "}";
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out + "\"";
}

// Shortest round-trip text of a double. A result with no point, exponent or 'n' gets ".0", so 1
// reads 1.0 while 1e+100, inf and nan stay as written.
std::string float_text(double value) {
    char buffer[64];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    std::string text(buffer, ec == std::errc() ? end : buffer);
    if (text.find_first_of(".eEn") == std::string::npos) // keep 1.0 from reading as 1
        text += ".0";
    return text;
}

// The short description of an offending value.
std::string found(const Json& value) {
    switch (value.type()) {
    case Json::value_t::null:
        return "null";
    case Json::value_t::boolean:
        return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_integer:
        return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
    case Json::value_t::number_unsigned:
        return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
    case Json::value_t::number_float:
        return "floating point `" + float_text(value.get<double>()) + "`";
    case Json::value_t::array:
        return "sequence";
    case Json::value_t::object:
        return "map";
    case Json::value_t::string:
        return "string " + escape_string(value.get_ref<const std::string&>());
    default:
        return "value";
    }
}

Failure invalid_type(const Json& value, std::string_view expected) {
    return Failure("invalid type: " + found(value) + ", expected " + std::string(expected));
}

Failure invalid_length(std::size_t n, std::string_view expected) {
    return Failure("invalid length " + std::to_string(n) + ", expected " + std::string(expected));
}

// Signed and unsigned JSON integers are accepted if they fit in int64. An unsigned above
// 9223372036854775807 is an invalid value, not an invalid type. Floats such as 3.0 are type
// faults.
tl::expected<std::int64_t, std::string> read_integer(const Json& value) {
    if (value.is_number_unsigned()) {
        auto n = value.get<std::uint64_t>();
        if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return Failure("invalid value: " + found(value) + ", expected " +
                           std::string(i64_name));
        return static_cast<std::int64_t>(n);
    }
    if (value.is_number_integer())
        return value.get<std::int64_t>();
    return invalid_type(value, i64_name);
}

tl::expected<std::optional<std::int64_t>, std::string> read_optional_integer(const Json& value) {
    if (value.is_null())
        return std::nullopt;
    return read_integer(value);
}

tl::expected<bool, std::string> read_boolean(const Json& value) {
    if (!value.is_boolean())
        return invalid_type(value, "a boolean");
    return value.get<bool>();
}

// Unknown keys are ignored, and an absent clockedInSince stays empty. A bad value is reported
// before any missing field.
tl::expected<ClockState, std::string> read_state_object(const Json& object) {
    ClockState state;
    bool has_clocked_in = false, has_clocked_today = false, has_fetched_at = false;
    // The JSON object keeps its keys in byte order, so faults are found in that order.
    for (const auto& [key, value] : object.items()) {
        if (key == "clockedIn") {
            auto v = read_boolean(value);
            if (!v)
                return Failure(v.error());
            state.clockedIn = *v;
            has_clocked_in = true;
        } else if (key == "clockedInSince") {
            auto v = read_optional_integer(value);
            if (!v)
                return Failure(v.error());
            state.clockedInSince = *v;
        } else if (key == "clockedToday") {
            auto v = read_integer(value);
            if (!v)
                return Failure(v.error());
            state.clockedToday = *v;
            has_clocked_today = true;
        } else if (key == "fetchedAt") {
            auto v = read_integer(value);
            if (!v)
                return Failure(v.error());
            state.fetchedAt = *v;
            has_fetched_at = true;
        }
    }
    // Missing fields are checked in this fixed order, so an object lacking both clockedIn and
    // fetchedAt reports clockedIn.
    if (!has_clocked_in)
        return Failure("missing field `clockedIn`");
    if (!has_clocked_today)
        return Failure("missing field `clockedToday`");
    if (!has_fetched_at)
        return Failure("missing field `fetchedAt`");
    return state;
}

// Reads [clockedIn, clockedInSince, clockedToday, fetchedAt]. Each length check sits just before
// its element, so [5] reports the bad boolean while [true] reports invalid length 1.
tl::expected<ClockState, std::string> read_state_array(const Json& array) {
    constexpr std::string_view expected = "struct ClockState with 4 elements";
    const auto n = array.size();
    ClockState state;
    if (n < 1)
        return invalid_length(n, expected);
    auto clocked_in = read_boolean(array[0]);
    if (!clocked_in)
        return Failure(clocked_in.error());
    state.clockedIn = *clocked_in;
    if (n < 2)
        return invalid_length(n, expected);
    auto since = read_optional_integer(array[1]);
    if (!since)
        return Failure(since.error());
    state.clockedInSince = *since;
    if (n < 3)
        return invalid_length(n, expected);
    auto today = read_integer(array[2]);
    if (!today)
        return Failure(today.error());
    state.clockedToday = *today;
    if (n < 4)
        return invalid_length(n, expected);
    auto fetched = read_integer(array[3]);
    if (!fetched)
        return Failure(fetched.error());
    state.fetchedAt = *fetched;
    // Extra elements are reported only after all four have been read, e.g. five valid ones give
    // "invalid length 5, expected fewer elements in array".
    if (n > 4)
        return invalid_length(n, "fewer elements in array");
    return state;
}

// Null means nobody is signed in. Any type other than null, object or array is a type fault.
tl::expected<std::optional<ClockState>, std::string> read_state(const Json& value) {
    if (value.is_null())
        return std::nullopt;
    if (value.is_object())
        return read_state_object(value);
    if (value.is_array())
        return read_state_array(value);
    return invalid_type(value, "struct ClockState");
}

tl::expected<std::optional<std::string>, std::string> read_error(const Json& value) {
    if (value.is_null())
        return std::nullopt;
    if (value.is_string())
        return value.get<std::string>();
    return invalid_type(value, "a string");
}

} // namespace

// In the keyed form either key may be absent and stays empty, and unknown keys are ignored. Keys
// come in byte order, so an error fault is found before a state fault.
tl::expected<ClockUpdate, std::string> read_update(const Json& value) {
    ClockUpdate update;
    if (value.is_object()) {
        for (const auto& [key, item] : value.items()) {
            if (key == "error") {
                auto error = read_error(item);
                if (!error)
                    return Failure(error.error());
                update.error = std::move(*error);
            } else if (key == "state") {
                auto state = read_state(item);
                if (!state)
                    return Failure(state.error());
                update.state = *state;
            }
        }
        return update;
    }
    // The positional form is [state, error], read like read_state_array: each element right after
    // its length check, with excess reported last.
    if (value.is_array()) {
        constexpr std::string_view expected = "struct ClockUpdate with 2 elements";
        const auto n = value.size();
        if (n < 1)
            return invalid_length(n, expected);
        auto state = read_state(value[0]);
        if (!state)
            return Failure(state.error());
        update.state = *state;
        if (n < 2)
            return invalid_length(n, expected);
        auto error = read_error(value[1]);
        if (!error)
            return Failure(error.error());
        update.error = std::move(*error);
        if (n > 2)
            return invalid_length(n, "fewer elements in array");
        return update;
    }
    return invalid_type(value, "struct ClockUpdate");
}

} // namespace velmora::clock
