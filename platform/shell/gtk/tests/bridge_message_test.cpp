/*
 * Tests the helpers that carry page requests over the bridge. parse_bridge_message unwraps a JSON
 * envelope whose origin and request are both texts, parses the request in turn, and yields the
 * origin, the key and either JSON arguments or a byte vector. Each malformed shape is refused with
 * ErrorCode::InvalidInput and a fixed message. serialize_origin, is_from_committed_page and
 * bridge_reply are checked against rows of inputs and exact expected outputs, with each gtest row
 * named by its name field.
 */
#include "platform/shell/gtk/bridge_message.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace platform::shell::gtk {
namespace {

using nlohmann::json;

// A relay message around the page's own request text.
std::string message(const std::string& origin, const std::string& request) {
    // The request goes in as a JSON string, not a nested object, so tests can hand the parser any
    // request text, including text that is not JSON; dump escapes the quotes inside it.
    return json{{"origin", origin}, {"request", request}}.dump();
}

TEST(ParseBridgeMessage, ReadsKeyArgumentsAndOrigin) {
    auto parsed = parse_bridge_message(
        message("https://velmora.test",
                R"({"id":7,"key":"set_clock_state","args":{"update":{"state":null}}})"));
    // A message streamed after an assertion is only evaluated when the assertion fails, so
    // parsed.error() is never called on a successful result.
    ASSERT_TRUE(parsed) << parsed.error().message;
    EXPECT_EQ(parsed->origin, "https://velmora.test");
    EXPECT_EQ(parsed->key, "set_clock_state");
    ASSERT_TRUE(std::holds_alternative<json>(parsed->arguments));
    // Comparing against a parsed json compares values, so key order and spacing in the expected
    // text do not matter.
    EXPECT_EQ(std::get<json>(parsed->arguments), json::parse(R"({"update":{"state":null}})"));
}

TEST(ParseBridgeMessage, MissingArgumentsBecomeAnEmptyObject) {
    // An origin of "null", the text opaque pages give, passes the parser like any other text.
    auto parsed = parse_bridge_message(message("null", R"({"id":1,"key":"k"})"));
    ASSERT_TRUE(parsed) << parsed.error().message;
    EXPECT_EQ(std::get<json>(parsed->arguments), json::object());
}

TEST(ParseBridgeMessage, KeepsArgumentsThatAreNotObjects) {
    // An array is passed through as it is; only absent args become an empty object.
    auto parsed = parse_bridge_message(message("null", R"({"id":1,"key":"k","args":[1,"a"]})"));
    ASSERT_TRUE(parsed) << parsed.error().message;
    EXPECT_EQ(std::get<json>(parsed->arguments), json::parse(R"([1,"a"])"));
}

TEST(ParseBridgeMessage, ReadsBytesAsARawPayload) {
    // bytes fills the vector alternative of arguments, so callers tell the two kinds of payload
    // apart by the variant's type, not by a key.
    auto parsed = parse_bridge_message(message("null", R"({"id":1,"key":"k","bytes":[0,1,255]})"));
    ASSERT_TRUE(parsed) << parsed.error().message;
    ASSERT_TRUE(std::holds_alternative<std::vector<std::uint8_t>>(parsed->arguments));
    EXPECT_EQ(std::get<std::vector<std::uint8_t>>(parsed->arguments),
              (std::vector<std::uint8_t>{0, 1, 255}));
}

// Arguments nested `levels` deep inside the request object: [[…[1]…]].
std::string nested_request(std::size_t levels) {
    // For levels = 2 this gives {"id":1,"key":"k","args":[[1]]}, three levels deep once the
    // request object is counted.
    return R"({"id":1,"key":"k","args":)" + std::string(levels, '[') + "1" +
           std::string(levels, ']') + "}";
}

TEST(ParseBridgeMessage, NestingIsBoundedAndBracketsInTextsDoNotCount) {
    // The request object is one level; its arguments may take the other 127.
    auto deepest = parse_bridge_message(message("null", nested_request(127)));
    ASSERT_TRUE(deepest) << deepest.error().message;

    // 128 brackets plus the request object make 129 levels, one past the bound.
    auto deeper = parse_bridge_message(message("null", nested_request(128)));
    ASSERT_FALSE(deeper);
    EXPECT_EQ(deeper.error().message,
              "invalid bridge message: the request nests deeper than 128 levels");

    // A million levels is refused before the parser sees it.
    EXPECT_FALSE(parse_bridge_message(message("null", nested_request(1'000'000))));

    // Inside a string, 1000 opening brackets would exceed the bound many times over if raw
    // characters were counted. The escaped quote after them checks that the string's end is found
    // past an escape.
    const std::string brackets(1000, '[');
    auto in_text = parse_bridge_message(
        message("null", R"({"id":1,"key":"k","args":{"note":")" + brackets + R"(\""}})"));
    ASSERT_TRUE(in_text) << in_text.error().message;
    EXPECT_EQ(std::get<json>(in_text->arguments)["note"], brackets + "\"");
}

// One refusal row: the gtest name, the whole envelope text given to the parser, and the exact
// message expected.
struct RejectedMessage {
    const char* name;
    std::string text;
    const char* message;
};

class ParseBridgeMessageRejects : public testing::TestWithParam<RejectedMessage> {};

TEST_P(ParseBridgeMessageRejects, WithItsReason) {
    auto parsed = parse_bridge_message(GetParam().text);
    ASSERT_FALSE(parsed);
    // Every refusal carries the same code, whatever layer fails; only the message tells the layers
    // apart.
    EXPECT_EQ(parsed.error().code, ErrorCode::InvalidInput);
    EXPECT_EQ(parsed.error().message, GetParam().message);
}

// Envelope failures (not an object, origin or request missing, request not a text) share one
// message. Request failures follow in the order the parser meets them. ArgsAndBytes shows the two
// payloads exclude each other even when both are empty. Bytes must be whole numbers from 0 to 255.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseBridgeMessageRejects,
    testing::Values(
        RejectedMessage{"EnvelopeNotJson", "{", "invalid bridge message: the message is not JSON"},
        RejectedMessage{"EnvelopeNotObject", "[]",
                        "invalid bridge message: origin and request must be texts"},
        RejectedMessage{"OriginMissing", R"({"request":"{}"})",
                        "invalid bridge message: origin and request must be texts"},
        RejectedMessage{"RequestAsObject", R"({"origin":"null","request":{"key":"k"}})",
                        "invalid bridge message: origin and request must be texts"},
        RejectedMessage{"RequestNotJson", message("null", "{"),
                        "invalid bridge message: the request is not JSON"},
        RejectedMessage{"RequestNotObject", message("null", "3"),
                        "invalid bridge message: the request is not an object"},
        RejectedMessage{"KeyMissing", message("null", R"({"id":1})"),
                        "invalid bridge message: key must be a text"},
        RejectedMessage{"KeyNotText", message("null", R"({"id":1,"key":5})"),
                        "invalid bridge message: key must be a text"},
        RejectedMessage{"ArgsAndBytes", message("null", R"({"key":"k","args":{},"bytes":[]})"),
                        "invalid bridge message: a request carries args or bytes, not both"},
        RejectedMessage{"BytesNotArray", message("null", R"({"key":"k","bytes":"AA=="})"),
                        "invalid bridge message: bytes is not an array"},
        RejectedMessage{"ByteTooLarge", message("null", R"({"key":"k","bytes":[256]})"),
                        "invalid bridge message: bytes holds a value that is not a byte"},
        RejectedMessage{"ByteNegative", message("null", R"({"key":"k","bytes":[-1]})"),
                        "invalid bridge message: bytes holds a value that is not a byte"},
        RejectedMessage{"ByteFraction", message("null", R"({"key":"k","bytes":[1.5]})"),
                        "invalid bridge message: bytes holds a value that is not a byte"}),
    [](const testing::TestParamInfo<RejectedMessage>& info) { return info.param.name; });

struct OriginCase {
    const char* name;
    const char* url;
    const char* origin;
};

class SerializeOrigin : public testing::TestWithParam<OriginCase> {};

// The expected origin lowercases the scheme and host, drops a default port, credentials, path,
// query and fragment, and gives "null" for about:, data: and file: URLs.
TEST_P(SerializeOrigin, MatchesLocationOrigin) {
    auto url = url::Url::parse(GetParam().url);
    ASSERT_TRUE(url) << url.error().message;
    EXPECT_EQ(serialize_origin(*url), GetParam().origin);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SerializeOrigin,
    testing::Values(OriginCase{"HttpsDefaultPort", "https://velmora.test:443/login?x#y",
                               "https://velmora.test"},
                    OriginCase{"HttpWithPort", "http://localhost:8080/a", "http://localhost:8080"},
                    OriginCase{"Credentials", "https://user:pw@velmora.test/",
                               "https://velmora.test"},
                    OriginCase{"UpperCaseHost", "HTTPS://Velmora.TEST/", "https://velmora.test"},
                    OriginCase{"Ipv6", "http://[::1]:9000/", "http://[::1]:9000"},
                    OriginCase{"AboutBlank", "about:blank", "null"},
                    OriginCase{"Data", "data:text/html,hi", "null"},
                    OriginCase{"File", "file:///tmp/page.html", "null"}),
    [](const testing::TestParamInfo<OriginCase>& info) { return info.param.name; });

struct SenderCase {
    const char* name;
    const char* committed_url;
    const char* sender_origin;
    bool accepted;
};

class IsFromCommittedPage : public testing::TestWithParam<SenderCase> {};

// Origins must match in scheme, host and port. An empty committed URL refuses even the "null"
// sender, while a committed about:blank accepts it, so no committed page does not count as an
// opaque origin.
TEST_P(IsFromCommittedPage, ComparesOrigins) {
    EXPECT_EQ(is_from_committed_page(GetParam().committed_url, GetParam().sender_origin),
              GetParam().accepted);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, IsFromCommittedPage,
    testing::Values(
        SenderCase{"SameOriginOtherPath", "http://localhost:8080/a?b#c", "http://localhost:8080",
                   true},
        SenderCase{"PreviousPageOfAnotherSite", "https://velmora.test/", "http://127.0.0.1:8080",
                   false},
        SenderCase{"OtherPort", "http://localhost:8080/", "http://localhost:8081", false},
        SenderCase{"OtherScheme", "https://localhost:8080/", "http://localhost:8080", false},
        SenderCase{"NothingCommitted", "", "null", false},
        SenderCase{"OpaqueBoth", "about:blank", "null", true},
        SenderCase{"OpaqueSenderOnTupleOrigin", "https://velmora.test/", "null", false}),
    [](const testing::TestParamInfo<SenderCase>& info) { return info.param.name; });

// The reply is compact JSON with ok before value; the value can be null or a text.
TEST(BridgeReply, CarriesTheValueAsJson) {
    EXPECT_EQ(bridge_reply(true, nullptr), R"({"ok":true,"value":null})");
    EXPECT_EQ(bridge_reply(false, "Command plugin:opener|open_url not allowed by ACL"),
              R"({"ok":false,"value":"Command plugin:opener|open_url not allowed by ACL"})");
}

// The stray 0xff byte comes out as the three UTF-8 bytes of the replacement character, so the
// reply stays valid UTF-8.
TEST(BridgeReply, ReplacesInvalidUtf8) {
    EXPECT_EQ(bridge_reply(false, std::string("a\xff")),
              "{\"ok\":false,\"value\":\"a\xef\xbf\xbd\"}");
}

} // namespace
} // namespace platform::shell::gtk
