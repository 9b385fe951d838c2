/*
 * Tests the clock's display texts. describe() turns a ClockUpdate, the current time in
 * milliseconds and a text table into the status text, tooltip, title and toggle label.
 * local_time_text() gives the start's wall-clock time in the TZ zone, and texts_for_language(),
 * preferred_language() and current_texts() pick the English or German table from the environment.
 * Most tests are table-driven suites whose rows carry a name, which PrintTo prints and the name
 * generator turns into the test's suffix. ScopedEnvironment saves TZ and the language variables
 * before a test changes them and puts them back afterwards, so tests sharing a process can run in
 * any order.
 */
#include "clock/describe.h"
#include "clock/texts.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <map>
#include <ostream>

namespace velmora::clock {
namespace {

// Used as starts, totals and fetch times so the rows pin down what describe() gives at the ends of
// the int64 range, where now minus fetchedAt and the running total wrap.
constexpr std::int64_t int64_min = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t int64_max = std::numeric_limits<std::int64_t>::max();

// Every instant and duration here is in milliseconds, the unit describe() and local_time_text()
// take.
constexpr std::int64_t minute = 60'000;
constexpr std::int64_t hour = 60 * minute;
// 2024-03-15 08:00 in Berlin (CET, UTC+1) and 2024-07-15 08:00 in Berlin (CEST, UTC+2).
constexpr std::int64_t berlin_winter_8am = 1'710'486'000'000;
constexpr std::int64_t berlin_summer_8am = 1'721'023'200'000;
// 10:00 in Berlin. Most rows fetch at this instant and set now relative to it, so now minus
// fetched is the elapsed time.
constexpr std::int64_t fetched = berlin_winter_8am + 2 * hour;

// Sets environment variables for one test and puts back what was there before, so that tests
// sharing a process do not see each other's time zone or language.
class ScopedEnvironment {
  public:
    // Records each name's value, or nullopt when unset, so it must be constructed before anything
    // is changed; a repeated name is recorded once, as the map key.
    ScopedEnvironment(std::initializer_list<const char*> names) {
        for (const char* name : names) {
            const char* value = std::getenv(name);
            m_saved[name] = value ? std::optional<std::string>(value) : std::nullopt;
        }
    }
    // Puts every recorded variable back, unsetting those that had no value, then calls tzset so
    // the C library's time-zone state follows the restored TZ and a later test does not convert in
    // the zone this one left.
    ~ScopedEnvironment() {
        for (const auto& [name, value] : m_saved)
            set(name.c_str(), value ? value->c_str() : nullptr);
        tzset();
    }
    // Copies are deleted, so each saved set of values is restored by exactly one destructor.
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

    // nullptr unsets.
    static void set(const char* name, const char* value) {
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }

  private:
    std::map<std::string, std::optional<std::string>> m_saved;
};

// Pairs a state with an optional error text; a default-built update, as in the NoState rows,
// carries no state at all.
ClockUpdate with_state(ClockState state, std::optional<std::string> error = std::nullopt) {
    return ClockUpdate{state, std::move(error)};
}

// describe() in a fixed time zone.

struct DescribeCase {
    const char* name;
    ClockUpdate update;
    std::int64_t now;
    // A pointer to any table, so a made-up table such as repeated_placeholders can be passed like
    // the real ones.
    const Texts* texts;
    Display expected;
};

// gtest prints a failing row's parameter through PrintTo; printing the name alone identifies the
// row.
void PrintTo(const DescribeCase& row, std::ostream* out) {
    *out << row.name;
}

class Describe : public ::testing::TestWithParam<DescribeCase> {
  protected:
    // As a member it saves TZ before SetUp overrides it and restores it only when the fixture is
    // destroyed after the test.
    ScopedEnvironment m_environment{"TZ"};
    // Every row runs in Berlin, so the expected start texts are Berlin wall-clock times.
    void SetUp() override { ScopedEnvironment::set("TZ", "Europe/Berlin"); }
};

// The four fields are checked separately, so a failure names the field that differs.
TEST_P(Describe, Gives) {
    const auto& row = GetParam();
    auto display = describe(row.update, row.now, *row.texts);
    EXPECT_EQ(display.status_text, row.expected.status_text);
    EXPECT_EQ(display.tooltip, row.expected.tooltip);
    EXPECT_EQ(display.title, row.expected.title);
    EXPECT_EQ(display.toggle_text, row.expected.toggle_text);
}

// A table made only to show that every placeholder is replaced, in both texts.
constexpr Texts repeated_placeholders{
    "-", "in", "out", "{time}/{time} {duration}/{duration}", "{duration}+{duration}", "-",
    "-", "-",  "-"};

// Worked numbers: clocked in with 1 h banked and now 30 min after fetched gives 1:30, so elapsed
// time is added. Not clocked in, 27,900,000 ms (465 min) shows as 7:45, elapsed time and start are
// ignored, and the title stays empty. A negative elapsed time or total shows as 0:00, an
// unconvertible start leaves the time blank, an error replaces only the status text, and int64_max
// ms is 153,722,867,280,912 whole minutes, shown as 2562047788015:12.
INSTANTIATE_TEST_SUITE_P(
    Clock, Describe,
    ::testing::Values(
        DescribeCase{"NoState",
                     {},
                     fetched,
                     &TEXTS_EN,
                     {"Not signed in", "Velmora – Not signed in", {}, {}}},
        DescribeCase{"NoStateGerman",
                     {},
                     fetched,
                     &TEXTS_DE,
                     {"Nicht angemeldet", "Velmora – Nicht angemeldet", {}, {}}},
        DescribeCase{"NoStateWithError",
                     {{}, "Server unreachable"},
                     fetched,
                     &TEXTS_EN,
                     {"Server unreachable", "Velmora – Not signed in", {}, {}}},
        DescribeCase{"NotClockedIn",
                     with_state({false, {}, 27'900'000, fetched}),
                     fetched + 30 * minute,
                     &TEXTS_EN,
                     {"7:45 h today", "Velmora – 7:45 h today", {}, "Clock in"}},
        DescribeCase{"NotClockedInGerman",
                     with_state({false, {}, 27'900'000, fetched}),
                     fetched + 30 * minute,
                     &TEXTS_DE,
                     {"Heute 7:45 h", "Velmora – Heute 7:45 h", {}, "Kommen"}},
        DescribeCase{"NotClockedInIgnoresStart",
                     with_state({false, berlin_winter_8am, 27'900'000, fetched}),
                     fetched + 30 * minute,
                     &TEXTS_EN,
                     {"7:45 h today", "Velmora – 7:45 h today", {}, "Clock in"}},
        DescribeCase{"ClockedIn",
                     with_state({true, berlin_winter_8am, hour, fetched}),
                     fetched + 30 * minute,
                     &TEXTS_EN,
                     {"In since 08:00 · 1:30 h today", "Velmora – In since 08:00 · 1:30 h today",
                      "1:30", "Clock out"}},
        DescribeCase{"ClockedInGerman",
                     with_state({true, berlin_winter_8am, hour, fetched}),
                     fetched + 30 * minute,
                     &TEXTS_DE,
                     {"Da seit 08:00 · heute 1:30 h", "Velmora – Da seit 08:00 · heute 1:30 h",
                      "1:30", "Gehen"}},
        DescribeCase{
            "ClockedInWithError",
            with_state({true, berlin_winter_8am, hour, fetched}, "Server unreachable"),
            fetched + 30 * minute,
            &TEXTS_EN,
            {"Server unreachable", "Velmora – In since 08:00 · 1:30 h today", "1:30", "Clock out"}},
        DescribeCase{"ClockedInUnderSummerTime",
                     with_state({true, berlin_summer_8am, hour, berlin_summer_8am}),
                     berlin_summer_8am + 30 * minute,
                     &TEXTS_EN,
                     {"In since 08:00 · 1:30 h today", "Velmora – In since 08:00 · 1:30 h today",
                      "1:30", "Clock out"}},
        DescribeCase{"ClockedInWithoutStart",
                     with_state({true, {}, hour, fetched}),
                     fetched + 30 * minute,
                     &TEXTS_EN,
                     {"1:30 h today", "Velmora – 1:30 h today", "1:30", "Clock out"}},
        DescribeCase{"NowBeforeFetchedAt",
                     with_state({true, {}, hour, fetched}),
                     fetched - 30 * minute,
                     &TEXTS_EN,
                     {"1:00 h today", "Velmora – 1:00 h today", "1:00", "Clock out"}},
        DescribeCase{"NegativeClockedToday",
                     with_state({false, {}, -5 * hour, fetched}),
                     fetched,
                     &TEXTS_EN,
                     {"0:00 h today", "Velmora – 0:00 h today", {}, "Clock in"}},
        DescribeCase{"SmallestStart",
                     with_state({true, int64_min, hour, fetched}),
                     fetched + 30 * minute,
                     &TEXTS_EN,
                     {"In since  · 1:30 h today", "Velmora – In since  · 1:30 h today", "1:30",
                      "Clock out"}},
        DescribeCase{
            "LargestStart",
            with_state({true, int64_max, hour, fetched}),
            fetched + 30 * minute,
            &TEXTS_DE,
            {"Da seit  · heute 1:30 h", "Velmora – Da seit  · heute 1:30 h", "1:30", "Gehen"}},
        // now - fetchedAt wraps to -1, which counts as no time elapsed.
        DescribeCase{"ElapsedWrapsNegative",
                     with_state({true, {}, hour, int64_min}),
                     int64_max,
                     &TEXTS_EN,
                     {"1:00 h today", "Velmora – 1:00 h today", "1:00", "Clock out"}},
        // now - fetchedAt wraps to +1 ms, which tips 59,999 ms over to a full minute.
        DescribeCase{"ElapsedWrapsPositive",
                     with_state({true, {}, minute - 1, int64_max}),
                     int64_min,
                     &TEXTS_EN,
                     {"0:01 h today", "Velmora – 0:01 h today", "0:01", "Clock out"}},
        DescribeCase{"TotalWrapsNegative",
                     with_state({true, {}, int64_max, fetched}),
                     fetched + 1,
                     &TEXTS_EN,
                     {"0:00 h today", "Velmora – 0:00 h today", "0:00", "Clock out"}},
        DescribeCase{
            "LargestTotal",
            with_state({false, {}, int64_max, fetched}),
            fetched,
            &TEXTS_EN,
            {"2562047788015:12 h today", "Velmora – 2562047788015:12 h today", {}, "Clock in"}},
        DescribeCase{"EveryPlaceholderReplaced",
                     with_state({true, berlin_winter_8am, hour, fetched}),
                     fetched,
                     &repeated_placeholders,
                     {"08:00/08:00 1:00/1:00", "Velmora – 08:00/08:00 1:00/1:00", "1:00", "out"}},
        DescribeCase{"EveryDurationReplaced",
                     with_state({false, {}, hour, fetched}),
                     fetched,
                     &repeated_placeholders,
                     {"1:00+1:00", "Velmora – 1:00+1:00", {}, "in"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Compares data pointers, not contents: toggle_text must view the label stored in the table passed
// in, the German clock_out and the English clock_in themselves.
TEST(ClockDescribe, ToggleTextPointsIntoTheGivenTable) {
    auto clocked_in = describe(with_state({true, {}, hour, fetched}), fetched, TEXTS_DE);
    ASSERT_TRUE(clocked_in.toggle_text);
    EXPECT_EQ(clocked_in.toggle_text->data(), TEXTS_DE.clock_out.data());

    auto clocked_out = describe(with_state({false, {}, hour, fetched}), fetched, TEXTS_EN);
    ASSERT_TRUE(clocked_out.toggle_text);
    EXPECT_EQ(clocked_out.toggle_text->data(), TEXTS_EN.clock_in.data());
}

// The duration is cut to whole minutes, never rounded, and has no upper limit on the hours.

struct DurationCase {
    const char* name;
    std::int64_t total;
    const char* expected;
};

void PrintTo(const DurationCase& row, std::ostream* out) {
    *out << row.name;
}

class DurationText : public ::testing::TestWithParam<DurationCase> {};

TEST_P(DurationText, IsTheTitle) {
    // Clocked in with nothing elapsed: the title is the duration of clockedToday alone.
    auto display = describe(with_state({true, {}, GetParam().total, fetched}), fetched, TEXTS_EN);
    EXPECT_EQ(display.title, GetParam().expected);
}

// 59,999 and 3,599,999 ms stop one millisecond short of the next minute and hour, showing minutes
// are cut; 360,000,000 ms is 100 hours, past two digits; -1 and int64_min both show as 0:00.
INSTANTIATE_TEST_SUITE_P(
    Clock, DurationText,
    ::testing::Values(
        DurationCase{"Zero", 0, "0:00"}, DurationCase{"JustUnderAMinute", 59'999, "0:00"},
        DurationCase{"OneMinute", 60'000, "0:01"}, DurationCase{"SevenMinutes", 7 * minute, "0:07"},
        DurationCase{"JustUnderAnHour", 3'599'999, "0:59"},
        DurationCase{"SevenHoursFive", 7 * hour + 5 * minute, "7:05"},
        DurationCase{"TwelveHalf", 12 * hour + 30 * minute, "12:30"},
        DurationCase{"HundredHours", 360'000'000, "100:00"}, DurationCase{"MinusOneMs", -1, "0:00"},
        DurationCase{"Smallest", int64_min, "0:00"}),
    [](const auto& info) { return std::string(info.param.name); });

// The wall-clock time of the start, in the zone named by TZ at the moment of the call.

struct TimeCase {
    const char* name;
    const char* zone;
    std::int64_t instant;
    const char* expected;
};

void PrintTo(const TimeCase& row, std::ostream* out) {
    *out << row.name;
}

class LocalTimeText : public ::testing::TestWithParam<TimeCase> {
  protected:
    // Saves and restores TZ only; each row sets its own zone inside the test body.
    ScopedEnvironment m_environment{"TZ"};
};

TEST_P(LocalTimeText, Is) {
    ScopedEnvironment::set("TZ", GetParam().zone);
    EXPECT_EQ(local_time_text(GetParam().instant), GetParam().expected);
}

// Worked numbers: -1 ms floors to 23:59:59 UTC of the previous day, which Berlin's UTC+1 makes
// 00:59. The winter start is 07:00 UTC, four hours ahead of New York on that date, so 03:00. The
// int64 ends cannot be converted and give an empty text.
INSTANTIATE_TEST_SUITE_P(
    Clock, LocalTimeText,
    ::testing::Values(TimeCase{"Epoch", "UTC", 0, "00:00"},
                      // Milliseconds are floored into seconds, so these fall before midnight.
                      TimeCase{"MinusOneMs", "UTC", -1, "23:59"},
                      TimeCase{"MinusOneMinuteAndOneMs", "UTC", -minute - 1, "23:58"},
                      TimeCase{"MinusOneMsInBerlin", "Europe/Berlin", -1, "00:59"},
                      TimeCase{"LastMsOfAMinute", "UTC", minute - 1, "00:00"},
                      TimeCase{"BerlinWinter", "Europe/Berlin", berlin_winter_8am, "08:00"},
                      TimeCase{"BerlinSummer", "Europe/Berlin", berlin_summer_8am, "08:00"},
                      TimeCase{"NewYork", "America/New_York", berlin_winter_8am, "03:00"},
                      // 0001-01-01 00:00 and 9999-12-31 23:59:59.999 UTC.
                      TimeCase{"YearOne", "UTC", -62'135'596'800'000, "00:00"},
                      TimeCase{"Year9999", "UTC", 253'402'300'799'999, "23:59"},
                      TimeCase{"Smallest", "UTC", int64_min, ""},
                      TimeCase{"Largest", "Europe/Berlin", int64_max, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// One update described under three TZ values: the 07:00 UTC start shows as 08:00 in Berlin, 07:00
// in UTC and 12:30 in Kolkata, five and a half hours ahead, so the zone is read at each call.
TEST(ClockDescribe, FollowsATimeZoneChangeBetweenCalls) {
    ScopedEnvironment environment{"TZ"};
    auto update = with_state({true, berlin_winter_8am, hour, fetched});

    ScopedEnvironment::set("TZ", "Europe/Berlin");
    EXPECT_EQ(describe(update, fetched, TEXTS_EN).status_text, "In since 08:00 · 1:00 h today");
    ScopedEnvironment::set("TZ", "UTC");
    EXPECT_EQ(describe(update, fetched, TEXTS_EN).status_text, "In since 07:00 · 1:00 h today");
    ScopedEnvironment::set("TZ", "Asia/Kolkata");
    EXPECT_EQ(describe(update, fetched, TEXTS_EN).status_text, "In since 12:30 · 1:00 h today");
}

// Start -1 ms with nothing banked or elapsed: the start shows as 23:59 of the previous day while
// the duration stays 0:00.
TEST(ClockDescribe, MinusOneMsStartedInThePreviousMinute) {
    ScopedEnvironment environment{"TZ"};
    ScopedEnvironment::set("TZ", "UTC");
    EXPECT_EQ(describe(with_state({true, -1, 0, 0}), 0, TEXTS_EN).status_text,
              "In since 23:59 · 0:00 h today");
}

// The tables' exact bytes: the middle dot, the umlauts and the tooltip's en dash are easy to
// lose to an editor or a change of source encoding.

std::array<std::string_view, 9> fields(const Texts& texts) {
    // Puts the nine fields in the same order as the expected arrays below, so one comparison of
    // string_view arrays checks every table's content byte for byte.
    return {texts.not_signed_in,  texts.clock_in, texts.clock_out,
            texts.in_since,       texts.today,    texts.open_app,
            texts.start_at_login, texts.quit_app, texts.restart_to_update};
}

TEST(ClockTexts, GermanBytes) {
    // The open_app text is split into two adjacent literals because a hex escape followed directly
    // by "ffnen" would take the letters f, f as more hex digits.
    std::array<std::string_view, 9> expected{
        "Nicht angemeldet",
        "Kommen",
        "Gehen",
        "Da seit {time} \xC2\xB7 heute {duration} h",
        "Heute {duration} h",
        "Velmora \xC3\xB6"
        "ffnen",
        "Beim Anmelden starten",
        "Velmora beenden",
        "Neu starten f\xC3\xBCr Version {version}",
    };
    EXPECT_EQ(fields(TEXTS_DE), expected);
}

TEST(ClockTexts, EnglishBytes) {
    std::array<std::string_view, 9> expected{
        "Not signed in",
        "Clock in",
        "Clock out",
        "In since {time} \xC2\xB7 {duration} h today",
        "{duration} h today",
        "Open Velmora",
        "Start at login",
        "Quit Velmora",
        "Restart to update to {version}",
    };
    EXPECT_EQ(fields(TEXTS_EN), expected);
}

TEST(ClockTexts, TooltipPrefixBytes) {
    // With no state the tooltip is the prefix and the not-signed-in text; the escaped bytes sit
    // between "Velmora" and that text.
    EXPECT_EQ(describe({}, 0, TEXTS_EN).tooltip, "Velmora \xE2\x80\x93 Not signed in");
}

// The language rule on the first preferred language.

struct LanguageCase {
    const char* name;
    std::optional<std::string_view> first_preferred;
    const Texts* expected;
};

void PrintTo(const LanguageCase& row, std::ostream* out) {
    *out << row.name;
}

class TextsForLanguage : public ::testing::TestWithParam<LanguageCase> {};

// Compared by address: the function returns one of the two tables themselves.
TEST_P(TextsForLanguage, Picks) {
    EXPECT_EQ(&texts_for_language(GetParam().first_preferred), GetParam().expected);
}

// de, de-AT and de_DE.UTF-8 pick German; en-DE, upper-case DE-de, a lone d, empty text, no
// language, C and POSIX all fall back to English.
INSTANTIATE_TEST_SUITE_P(Clock, TextsForLanguage,
                         ::testing::Values(LanguageCase{"GermanAustria", "de-AT", &TEXTS_DE},
                                           LanguageCase{"German", "de", &TEXTS_DE},
                                           LanguageCase{"GermanLocale", "de_DE.UTF-8", &TEXTS_DE},
                                           LanguageCase{"EnglishGermany", "en-DE", &TEXTS_EN},
                                           LanguageCase{"UpperCaseDe", "DE-de", &TEXTS_EN},
                                           LanguageCase{"OneByte", "d", &TEXTS_EN},
                                           LanguageCase{"Empty", "", &TEXTS_EN},
                                           LanguageCase{"None", std::nullopt, &TEXTS_EN},
                                           LanguageCase{"CLocale", "C", &TEXTS_EN},
                                           LanguageCase{"Posix", "POSIX", &TEXTS_EN}),
                         [](const auto& info) { return std::string(info.param.name); });

// Where the first preferred language comes from. nullptr leaves a variable unset.

struct EnvironmentCase {
    const char* name;
    const char* language;
    const char* lc_all;
    const char* lc_messages;
    const char* lang;
    std::optional<std::string> expected;
};

void PrintTo(const EnvironmentCase& row, std::ostream* out) {
    *out << row.name;
}

class PreferredLanguage : public ::testing::TestWithParam<EnvironmentCase> {
  protected:
    // All four are saved because every row sets or unsets each of them.
    ScopedEnvironment m_environment{"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};
};

TEST_P(PreferredLanguage, Is) {
    const auto& row = GetParam();
    ScopedEnvironment::set("LANGUAGE", row.language);
    ScopedEnvironment::set("LC_ALL", row.lc_all);
    ScopedEnvironment::set("LC_MESSAGES", row.lc_messages);
    ScopedEnvironment::set("LANG", row.lang);
    EXPECT_EQ(preferred_language(), row.expected);
}

// The rows fix the order: the first non-empty entry of colon-separated LANGUAGE, then LC_ALL,
// LC_MESSAGES and LANG, each skipped when empty. So "de_AT:en" gives de_AT even with LC_ALL set,
// and an empty LANGUAGE or one of colons only falls through to LANG. The value comes back as
// written, encoding suffix included.
INSTANTIATE_TEST_SUITE_P(
    Clock, PreferredLanguage,
    ::testing::Values(
        EnvironmentCase{"NothingSet", nullptr, nullptr, nullptr, nullptr, std::nullopt},
        EnvironmentCase{"AllEmpty", "", "", "", "", std::nullopt},
        EnvironmentCase{"LangOnly", nullptr, nullptr, nullptr, "de_DE.UTF-8", "de_DE.UTF-8"},
        EnvironmentCase{"MessagesBeforeLang", nullptr, nullptr, "en_US.UTF-8", "de_DE.UTF-8",
                        "en_US.UTF-8"},
        EnvironmentCase{"AllBeforeMessages", nullptr, "C", "de_DE.UTF-8", "de_DE.UTF-8", "C"},
        EnvironmentCase{"EmptyAllSkipped", nullptr, "", "de_AT.UTF-8", "en_US", "de_AT.UTF-8"},
        EnvironmentCase{"LanguageFirst", "de_AT:en", "en_US.UTF-8", nullptr, "en_US.UTF-8",
                        "de_AT"},
        EnvironmentCase{"LanguageSkipsEmptyEntries", ":en_GB::de", nullptr, nullptr, "de_DE",
                        "en_GB"},
        EnvironmentCase{"EmptyLanguageFallsBack", "", nullptr, nullptr, "de_DE", "de_DE"},
        EnvironmentCase{"LanguageOfColonsFallsBack", "::", nullptr, nullptr, "de_DE", "de_DE"}),
    [](const auto& info) { return std::string(info.param.name); });

// Changes the environment between calls with no reset: current_texts() must follow each change,
// German from LANG, English once LANGUAGE's first entry is en_GB, and English for
// LC_MESSAGES=POSIX.
TEST(ClockTexts, CurrentTextsFollowsTheEnvironmentAtEachCall) {
    ScopedEnvironment environment{"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};
    // Cleared first so the English result does not depend on the environment the tests started in.
    for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"})
        ScopedEnvironment::set(name, nullptr);
    EXPECT_EQ(&current_texts(), &TEXTS_EN);

    ScopedEnvironment::set("LANG", "de_DE.UTF-8");
    EXPECT_EQ(&current_texts(), &TEXTS_DE);

    ScopedEnvironment::set("LANGUAGE", "en_GB:de");
    EXPECT_EQ(&current_texts(), &TEXTS_EN);

    ScopedEnvironment::set("LANGUAGE", nullptr);
    ScopedEnvironment::set("LC_MESSAGES", "POSIX");
    EXPECT_EQ(&current_texts(), &TEXTS_EN);
}

} // namespace
} // namespace velmora::clock
