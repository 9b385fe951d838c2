/*
 * Tests read_update, which turns a parsed JSON value into a ClockUpdate or an error text. Each of
 * the two parameterized suites parses one JSON text and calls read_update once: the accepted suite
 * compares the result with an expected ClockUpdate, and the rejected suite compares the exact
 * error message. The inputs cover object and array forms at both the update and the state level,
 * missing and null members, unknown keys, wrong types, wrong array lengths and integers that do
 * not fit i64.
 */
#include "clock/read.h"

#include <gtest/gtest.h>

namespace velmora::clock {
namespace {

using Json = nlohmann::json;

// One accepted input: the generated test name, the JSON text, and the ClockUpdate it must read to.
struct Accepted {
    const char* name;
    const char* json;
    ClockUpdate expected;
};

class AcceptedUpdate : public ::testing::TestWithParam<Accepted> {};

TEST_P(AcceptedUpdate, ReadsTo) {
    // The ASSERT below stops the test before *update is read when reading failed, and prints the
    // reader's error text.
    auto update = read_update(Json::parse(GetParam().json));
    ASSERT_TRUE(update) << update.error();
    EXPECT_EQ(*update, GetParam().expected);
}

// The update may be an object or a two-element array [state, error], and the state an object or a
// four-element array [clockedIn, clockedInSince, clockedToday, fetchedAt]. A missing or null
// "state", "error" or clockedInSince gives an empty member. Unknown keys are skipped, and keys
// match case-sensitively, so {"State": 5} reads as an empty update. Negative integers are kept:
// "fetchedAt": -5 gives ClockState{true, 1, 2, -5}.
INSTANTIATE_TEST_SUITE_P(
    Clock, AcceptedUpdate,
    ::testing::Values(
        Accepted{"EmptyObject", "{}", {}}, Accepted{"ArrayOfTwoNulls", "[null, null]", {}},
        Accepted{"ErrorWithoutState", R"({"state": null, "error": "offline"})", {{}, "offline"}},
        Accepted{"StateWithoutStart",
                 R"({"state": {"clockedIn": false, "clockedToday": 5, "fetchedAt": 9}})",
                 {ClockState{false, {}, 5, 9}, {}}},
        Accepted{"StateWithNullStart",
                 R"({"state": {"clockedIn": true, "clockedInSince": null, "clockedToday": 5,
                     "fetchedAt": 9, "other": [1]}})",
                 {ClockState{true, {}, 5, 9}, {}}},
        Accepted{"ArraysAtBothLevels",
                 "[[true, null, 3600000, 1700000000000], null]",
                 {ClockState{true, {}, 3600000, 1700000000000}, {}}},
        Accepted{"ObjectStateInArray",
                 R"([{"clockedIn": true, "clockedInSince": 1,
                     "clockedToday": 2, "fetchedAt": -5}, "e"])",
                 {ClockState{true, 1, 2, -5}, "e"}},
        Accepted{"UnknownKeyOnly", R"({"State": 5})", {}}),
    [](const auto& info) { return info.param.name; });

// One rejected input and the full message read_update must report for it.
struct Rejected {
    const char* name;
    const char* json;
    const char* message;
};

class RejectedUpdate : public ::testing::TestWithParam<Rejected> {};

TEST_P(RejectedUpdate, WithTheReadersText) {
    auto update = read_update(Json::parse(GetParam().json));
    ASSERT_FALSE(update);
    EXPECT_EQ(update.error(), GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(
    Clock, RejectedUpdate,
    ::testing::Values(
        Rejected{"Null", "null", "invalid type: null, expected struct ClockUpdate"},
        Rejected{"String", R"("a \"b\"\\")",
                 R"(invalid type: string "a \"b\"\\", expected struct ClockUpdate)"},
        Rejected{"StringWithControls", R"("a\u0085b\u001bc\u0007")",
                 R"(invalid type: string "a\u{85}b\u{1b}c\u{7}", expected struct ClockUpdate)"},
        Rejected{"ClockedInNumber",
                 R"({"state": {"clockedIn": 1, "clockedToday": 0, "fetchedAt": 0}})",
                 "invalid type: integer `1`, expected a boolean"},
        Rejected{"FractionalToday",
                 R"({"state": {"clockedIn": true, "clockedToday": 1.5, "fetchedAt": 0}})",
                 "invalid type: floating point `1.5`, expected i64"},
        Rejected{"WholeFloatToday",
                 R"({"state": {"clockedIn": true, "clockedToday": 1.0, "fetchedAt": 0}})",
                 "invalid type: floating point `1.0`, expected i64"},
        Rejected{"ExponentToday",
                 R"({"state": {"clockedIn": true, "clockedToday": 1e3, "fetchedAt": 0}})",
                 "invalid type: floating point `1000.0`, expected i64"},
        Rejected{"HugeFetchedAt",
                 R"({"state": {"clockedIn": true, "clockedToday": 0,
                     "fetchedAt": 18446744073709551615}})",
                 "invalid value: integer `18446744073709551615`, expected i64"},
        Rejected{"EmptyState", R"({"state": {}})", "missing field `clockedIn`"},
        Rejected{"StateWithoutToday", R"({"state": {"clockedIn": true, "fetchedAt": 1}})",
                 "missing field `clockedToday`"},
        Rejected{"NullToday",
                 R"({"state": {"clockedIn": true, "clockedToday": null, "fetchedAt": 1}})",
                 "invalid type: null, expected i64"},
        Rejected{"StateArrayOfThree", R"({"state": [true, null, 1]})",
                 "invalid length 3, expected struct ClockState with 4 elements"},
        Rejected{"StateArrayOfFive", R"({"state": [true, null, 1, 2, 3]})",
                 "invalid length 5, expected fewer elements in array"},
        Rejected{"StateArrayElementBeforeLength", R"({"state": [1]})",
                 "invalid type: integer `1`, expected a boolean"},
        Rejected{"UpdateArrayOfOne", "[null]",
                 "invalid length 1, expected struct ClockUpdate with 2 elements"},
        Rejected{"UpdateArrayOfNone", "[]",
                 "invalid length 0, expected struct ClockUpdate with 2 elements"},
        Rejected{"UpdateArrayOfThree", "[null, null, 7]",
                 "invalid length 3, expected fewer elements in array"},
        Rejected{"ErrorVisitedBeforeState", R"({"state": 5, "error": 7})",
                 "invalid type: integer `7`, expected a string"},
        Rejected{"StateNotARecord", R"({"state": "x\n"})",
                 R"(invalid type: string "x\n", expected struct ClockState)"},
        Rejected{"StateMap", R"({"state": true})",
                 "invalid type: boolean `true`, expected struct ClockState"}),
    [](const auto& info) { return info.param.name; });

} // namespace
} // namespace velmora::clock
