/*
 * Runs offerable_items over rows of found items and compares either the offered positions or the
 * failure's code and exact message. Fixed checks then cover account_label, three of the failure
 * texts and wipe.
 */
#include "platform/credentials/credentials.h"
#include "platform/credentials/selection.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace platform::credentials {
namespace {

using ::testing::ElementsAreArray;

// A row with an empty `offered` expects a failure. Its `code` and `message` are compared only
// then, so passing rows keep the defaults.
struct SelectionCase {
    const char* name;
    std::vector<FoundItem> items;
    std::vector<std::size_t> offered; // empty: the request fails
    ErrorCode code = ErrorCode::Internal;
    const char* message = "";
};

class Selection : public ::testing::TestWithParam<SelectionCase> {};

TEST_P(Selection, OffersTheUnlockedItemsOrSaysWhyNone) {
    const auto& row = GetParam();
    // The host is the same for every row, so each expected failure message ends with it.
    auto offered = offerable_items("velmora.example", row.items);
    if (row.offered.empty()) {
        ASSERT_FALSE(offered);
        EXPECT_EQ(offered.error().code, row.code);
        EXPECT_EQ(offered.error().message, row.message);
    } else {
        // The streamed text is evaluated only when the assertion fails, so error() is read only
        // from a failed result.
        ASSERT_TRUE(offered) << offered.error().message;
        EXPECT_THAT(*offered, ElementsAreArray(row.offered));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, Selection,
    ::testing::Values(
        SelectionCase{"nothing_saved",
                      {},
                      {},
                      ErrorCode::NotFound,
                      "no password is saved for velmora.example"},
        SelectionCase{"one_item", {{"alice", false}}, {0}},
        SelectionCase{"several_items_by_account",
                      {{"carol", false}, {"alice", false}, {"bob", false}, {"alice", false}},
                      {1, 3, 2, 0}},
        SelectionCase{"locked_items_left_out", {{"bob", true}, {"alice", false}}, {1}},
        SelectionCase{"only_locked_items",
                      {{"bob", true}, {"alice", true}},
                      {},
                      ErrorCode::Refused,
                      "the keyring that holds the passwords for velmora.example is locked"},
        SelectionCase{"an_item_without_account", {{"", false}}, {0}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AccountLabel, NamesAnItemWithoutAccount) {
    EXPECT_EQ(account_label("alice@example.com"), "alice@example.com");
    EXPECT_EQ(account_label(""), "(no user name)");
}

TEST(FailureTexts, SayWhichFailure) {
    EXPECT_EQ(cancelled_text(), "the choice of a saved password was cancelled");
    EXPECT_EQ(timed_out_text(120), "the Secret Service did not answer within 120 s");
    EXPECT_EQ(unavailable_text("The name is not activatable"),
              "the Secret Service is not available: The name is not activatable");
}

// The test checks only that the text is empty afterwards.
TEST(Wipe, EmptiesTheText) {
    std::string secret = "pw-alice";
    wipe(secret);
    EXPECT_TRUE(secret.empty());
}

} // namespace
} // namespace platform::credentials
