/*
 * Tests that read_relay_text turns a JavaScript string into UTF-8 text, accepting up to
 * max_bridge_message_length characters and refusing longer strings or values that are not strings,
 * and that the relay script uses the same bound and message. The fixture evaluates scripts in one
 * context and keeps each value it returns; TearDown releases the values before the destructor
 * releases the context.
 */
#include "platform/shell/gtk/relay_text.h"
#include "platform/shell/scripts/scripts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace platform::shell::gtk {
namespace {

// A JavaScript text of `length` characters, made in the engine as the relay's message would be.
class RelayText : public testing::Test {
  protected:
    // Runs after TearDown, so the context outlives every value evaluated in it.
    ~RelayText() override { g_object_unref(m_context); }

    JSCValue* evaluate(const std::string& script) {
        JSCValue* value = jsc_context_evaluate(m_context, script.c_str(), -1);
        // Kept so that TearDown releases it; the tests themselves never unref a value.
        m_values.push_back(value);
        return value;
    }

    void TearDown() override {
        for (JSCValue* value : m_values)
            g_object_unref(value);
    }

  private:
    JSCContext* m_context = jsc_context_new();
    std::vector<JSCValue*> m_values;
};

TEST_F(RelayText, TakesTextsUpToTheBoundAsUtf8) {
    // The escapes give a two-byte UTF-8 character and a surrogate pair that must come out as one
    // four-byte character.
    auto text = read_relay_text(evaluate("'{\"a\":\"h\\u00e9\\ud83d\\ude00\"}'"));
    ASSERT_TRUE(text) << text.error().message;
    EXPECT_EQ(*text, "{\"a\":\"h\xC3\xA9\xF0\x9F\x98\x80\"}");

    auto longest =
        read_relay_text(evaluate("'x'.repeat(" + std::to_string(max_bridge_message_length) + ")"));
    ASSERT_TRUE(longest) << longest.error().message;
    EXPECT_EQ(longest->size(), max_bridge_message_length);
}

TEST_F(RelayText, RefusesTextsOverTheBoundBeforeCopyingThem) {
    // Counted in JavaScript characters: a surrogate pair counts two.
    for (const std::string& script :
         {"'x'.repeat(" + std::to_string(max_bridge_message_length + 1) + ")",
          "'\\ud83d\\ude00'.repeat(" + std::to_string(max_bridge_message_length / 2) + ") + 'x'"}) {
        auto text = read_relay_text(evaluate(script));
        ASSERT_FALSE(text);
        EXPECT_EQ(text.error().message, bridge_message_too_large);
    }
}

TEST_F(RelayText, RefusesValuesThatAreNotTexts) {
    // The object with a length property is refused too, so having a length alone does not make a
    // value a text.
    for (const char* script : {"42", "({length: 1})", "null", "[1, 2]"}) {
        auto text = read_relay_text(evaluate(script));
        ASSERT_FALSE(text) << script;
        EXPECT_EQ(text.error().message, "invalid bridge message: not a text") << script;
    }
}

TEST(RelayScript, RefusesByTheSameBoundAndText) {
    // Searches the relay script's source, so the JavaScript bound and error text must match the
    // C++ constants exactly.
    const std::string relay(scripts::bridge_relay);
    EXPECT_NE(
        relay.find("const maxMessageLength = " + std::to_string(max_bridge_message_length) + ";"),
        std::string::npos);
    EXPECT_NE(relay.find('"' + std::string(bridge_message_too_large) + '"'), std::string::npos);
}

} // namespace
} // namespace platform::shell::gtk
