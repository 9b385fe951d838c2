/*
 * Tests the updater's manifest side: filling placeholders into the endpoint URL, parsing a release
 * JSON body, and refusing bad bodies with exact messages. They also cover which RFC 3339 dates
 * pass, how a release version ranks against the running one, which platform entry is chosen, and
 * how the key reader's Base64 decoder treats padding. Most tests are table driven: each row is a
 * case struct whose name becomes the test suffix and whose other fields give the input and the
 * expected result or message. No state is shared between tests; each builds its own input.
 */
#include "platform/updater/manifest.h"
#include "platform/updater/minisign.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace platform::updater {
namespace {

// Views the text's bytes without copying, so the span is valid only while the text lives; here
// that is a literal or a local body.
std::span<const std::uint8_t> bytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Dereferences the parse result unchecked, so only text known to be a valid version may be passed.
semver::Version version(std::string_view text) {
    return *semver::Version::parse(text);
}

// --- Placeholders ---------------------------------------------------------------------------

struct PlaceholderCase {
    const char* name;
    const char* endpoint;
    const char* current_version;
    const char* expected;
};

class Placeholders : public testing::TestWithParam<PlaceholderCase> {};

// The other three placeholders take fixed values, target linux, arch x86_64 and bundle_type app,
// as the all_four case confirms.
TEST_P(Placeholders, AreReplaced) {
    const auto& c = GetParam();
    PlaceholderValues values{c.current_version, "linux", "x86_64", "app"};
    EXPECT_EQ(replace_placeholders(c.endpoint, values), c.expected);
}

// Both the literal {{...}} and its percent-encoded form %7B%7B...%7D%7D are replaced, at every
// occurrence. The version is percent-encoded, so '+' becomes %2B and the bytes 0x01 and 0x7F
// become %01 and %7F. A name outside the four, such as channel, is left as written.
INSTANTIATE_TEST_SUITE_P(
    Table, Placeholders,
    testing::Values(
        PlaceholderCase{"configured_endpoint", "https://h/desktop/{{target}}/latest.json", "1.0.3",
                        "https://h/desktop/linux/latest.json"},
        PlaceholderCase{"encoded_braces", "https://h/desktop/%7B%7Btarget%7D%7D/latest.json",
                        "1.0.3", "https://h/desktop/linux/latest.json"},
        PlaceholderCase{"all_four",
                        "https://h/{{target}}/{{arch}}/{{bundle_type}}/{{current_version}}",
                        "1.0.3", "https://h/linux/x86_64/app/1.0.3"},
        PlaceholderCase{"all_four_encoded",
                        "https://h/%7B%7Btarget%7D%7D-%7B%7Barch%7D%7D-%7B%7Bbundle_type%7D%7D?v=%"
                        "7B%7Bcurrent_version%7D%7D",
                        "1.0.3", "https://h/linux-x86_64-app?v=1.0.3"},
        PlaceholderCase{"every_occurrence", "https://h/{{target}}/{{target}}/%7B%7Btarget%7D%7D",
                        "1.0.3", "https://h/linux/linux/linux"},
        PlaceholderCase{"version_plus_encoded", "https://h/?v={{current_version}}", "1.0.3+build.5",
                        "https://h/?v=1.0.3%2Bbuild.5"},
        PlaceholderCase{"version_control_bytes_encoded", "https://h/?v={{current_version}}",
                        "1\x01\x7f", "https://h/?v=1%01%7F"},
        PlaceholderCase{"unknown_placeholder_kept", "https://h/{{channel}}", "1.0.3",
                        "https://h/{{channel}}"},
        PlaceholderCase{"both_forms", "https://h/{{arch}}%7B%7Barch%7D%7D", "1.0.3",
                        "https://h/x86_64x86_64"}),
    [](const auto& info) { return std::string(info.param.name); });

// --- The manifest reader ----------------------------------------------------------------------

struct ManifestErrorCase {
    const char* name;
    const char* body;
    const char* message; // the whole description
};

// Each row is a body that must be refused with the whole message, not just its beginning.
class ManifestErrors : public testing::TestWithParam<ManifestErrorCase> {};

TEST_P(ManifestErrors, AreRefusedWithTheirDescription) {
    const auto& c = GetParam();
    auto manifest = parse_manifest(bytes(c.body));
    ASSERT_FALSE(manifest);
    EXPECT_EQ(manifest.error().message, c.message);
}

// A platforms object with one complete entry, spliced into bodies below.
constexpr const char* platforms_entry =
    R"("platforms":{"linux-x86_64-app":{"url":"https://h/p.tar.gz","signature":"s"}})";

// The too_deep body opens more than 64 brackets and never closes them, yet is refused for depth
// rather than as invalid JSON. name is another spelling of version, so giving both is a duplicate.
// Without platforms, url and signature must be at the top level, while a top-level url of the
// wrong type is refused even beside platforms. Platform errors name the platform key.
INSTANTIATE_TEST_SUITE_P(
    Table, ManifestErrors,
    testing::Values(
        ManifestErrorCase{"not_json", "<html>not json</html>",
                          "the release JSON could not be read: the body is not valid JSON"},
        ManifestErrorCase{"empty_body", "",
                          "the release JSON could not be read: the body is not valid JSON"},
        ManifestErrorCase{"too_deep",
                          "[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[["
                          "[[[[[[[[[[[[[[[[[[",
                          "the release JSON nests deeper than 64 levels"},
        ManifestErrorCase{"not_an_object", "[1,2]",
                          "invalid type: array, expected a release manifest object"},
        ManifestErrorCase{"no_version", R"({"url":"https://h/p","signature":"s"})",
                          "missing field `version`"},
        ManifestErrorCase{
            "version_and_name",
            R"({"version":"1.0.4","name":"1.0.4","url":"https://h/p","signature":"s"})",
            "duplicate field `version`"},
        ManifestErrorCase{"version_not_string",
                          R"({"version":104,"url":"https://h/p","signature":"s"})",
                          "invalid type: number, expected a string for `version`"},
        ManifestErrorCase{"version_not_semver",
                          R"({"version":"1.0","url":"https://h/p","signature":"s"})",
                          "invalid value for `version`: invalid semantic version \"1.0\": expected "
                          "MAJOR.MINOR.PATCH"},
        ManifestErrorCase{"notes_wrong_type",
                          R"({"version":"1.0.4","notes":5,"url":"https://h/p","signature":"s"})",
                          "invalid type: number, expected a string for `notes`"},
        ManifestErrorCase{
            "pub_date_word",
            R"({"version":"1.0.4","pub_date":"yesterday","url":"https://h/p","signature":"s"})",
            "invalid value for `pub_date`: yesterday is not an RFC 3339 date"},
        ManifestErrorCase{"no_platforms_no_url", R"({"version":"1.0.4","signature":"s"})",
                          "the `url` field was not set on the updater response"},
        ManifestErrorCase{"no_platforms_no_signature", R"({"version":"1.0.4","url":"https://h/p"})",
                          "the `signature` field was not set on the updater response"},
        ManifestErrorCase{"url_relative", R"({"version":"1.0.4","url":"p.tar.gz","signature":"s"})",
                          "invalid value for `url`: p.tar.gz is not an absolute URL "
                          "(Invalid URL \"p.tar.gz\": missing scheme)"},
        ManifestErrorCase{"platforms_not_object", R"({"version":"1.0.4","platforms":[]})",
                          "invalid type: array, expected an object for `platforms`"},
        ManifestErrorCase{
            "platform_without_signature",
            R"({"version":"1.0.4","platforms":{"linux-x86_64":{"url":"https://h/p"}}})",
            "missing field `signature` for the platform `linux-x86_64`"},
        ManifestErrorCase{"platform_without_url",
                          R"({"version":"1.0.4","platforms":{"linux-x86_64":{"signature":"s"}}})",
                          "missing field `url` for the platform `linux-x86_64`"},
        ManifestErrorCase{
            "platform_signature_wrong_type",
            R"({"version":"1.0.4","platforms":{"x":{"url":"https://h/p","signature":1}}})",
            "invalid type: number, expected a string for `signature` of the "
            "platform `x`"},
        ManifestErrorCase{"top_level_url_wrong_type_beside_platforms",
                          R"({"version":"1.0.4","url":7,"platforms":{}})",
                          "invalid type: number, expected a string for `url`"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Manifest, ReadsEveryField) {
    // The leading v of the version is dropped, and the unknown field extra is ignored rather than
    // refused.
    auto manifest = parse_manifest(bytes(
        R"({"version":"v1.0.4","notes":"Fixes","pub_date":"2026-12-01T10:00:00Z","extra":1,)" +
        std::string(platforms_entry) + "}"));
    ASSERT_TRUE(manifest) << manifest.error().message;
    EXPECT_EQ(manifest->version.to_string(), "1.0.4");
    EXPECT_EQ(manifest->notes, "Fixes");
    EXPECT_EQ(manifest->pub_date, "2026-12-01T10:00:00Z");
    ASSERT_TRUE(manifest->platforms);
    // platforms is keyed by the platform string exactly as the body gives it.
    EXPECT_EQ(manifest->platforms->at("linux-x86_64-app").url, "https://h/p.tar.gz");
}

TEST(Manifest, AcceptsNameForVersionAndNullOptionals) {
    // name stands in for version, and null notes or pub_date read as absent rather than as a type
    // error.
    auto manifest = parse_manifest(bytes(
        R"({"name":"1.0.4","notes":null,"pub_date":null,"url":"https://h/p","signature":"s"})"));
    ASSERT_TRUE(manifest) << manifest.error().message;
    EXPECT_EQ(manifest->version.to_string(), "1.0.4");
    EXPECT_FALSE(manifest->notes);
    // With no platforms field the optional stays empty and the top-level url and signature carry
    // the package.
    EXPECT_FALSE(manifest->platforms);
}

struct DateCase {
    const char* text;
    bool valid;
};

class Rfc3339 : public testing::TestWithParam<DateCase> {};

TEST_P(Rfc3339, Judges) {
    EXPECT_EQ(is_rfc3339(GetParam().text), GetParam().valid);
}

// Accepted: lowercase t and z, fractional seconds, offsets with a colon, second 60, and 29
// February of a leap year. Refused: a date alone, no offset, 29 February 2023, month 13, hour 24,
// a dot without digits, an offset without colon, and a space for T. Names are row indices because
// the texts are not valid test names.
INSTANTIATE_TEST_SUITE_P(
    Table, Rfc3339,
    testing::Values(DateCase{"2026-12-01T10:00:00Z", true}, DateCase{"2026-12-01t10:00:00z", true},
                    DateCase{"2026-12-01T10:00:00.123456+02:00", true},
                    DateCase{"2024-02-29T00:00:00-00:30", true},
                    DateCase{"2016-12-31T23:59:60Z", true}, DateCase{"2026-12-01", false},
                    DateCase{"2026-12-01T10:00:00", false}, DateCase{"2023-02-29T00:00:00Z", false},
                    DateCase{"2026-13-01T00:00:00Z", false},
                    DateCase{"2026-12-01T24:00:00Z", false},
                    DateCase{"2026-12-01T10:00:00.Z", false},
                    DateCase{"2026-12-01T10:00:00+0200", false},
                    DateCase{"2026-12-01 10:00:00Z", false}, DateCase{"yesterday", false}),
    [](const auto& info) { return "row" + std::to_string(info.index); });

// --- Precedence -----------------------------------------------------------------------------

struct NewerCase {
    const char* name;
    const char* release;
    bool newer;
};

class Precedence : public testing::TestWithParam<NewerCase> {};

TEST_P(Precedence, AgainstTheRunningVersion) {
    // Every row is judged against 1.0.3.
    EXPECT_EQ(is_newer(version(GetParam().release), version("1.0.3")), GetParam().newer);
}

// Parts compare as numbers, so 1.0.10 is newer. A prerelease of 1.0.4 still beats 1.0.3, but one
// of 1.0.3 ranks below 1.0.3 itself. Build metadata breaks a tie, so 1.0.3+build.1 counts as newer
// than plain 1.0.3.
INSTANTIATE_TEST_SUITE_P(
    Table, Precedence,
    testing::Values(NewerCase{"equal", "1.0.3", false}, NewerCase{"patch", "1.0.4", true},
                    NewerCase{"older", "1.0.2", false}, NewerCase{"minor", "1.1.0", true},
                    NewerCase{"major", "2.0.0", true}, NewerCase{"older_major", "0.9.9", false},
                    NewerCase{"numeric_not_text", "1.0.10", true},
                    NewerCase{"newer_prerelease", "1.0.4-beta.1", true},
                    NewerCase{"same_prerelease", "1.0.3-beta.1", false},
                    NewerCase{"build_metadata_ranks_above_none", "1.0.3+build.1", true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Precedence, BuildMetadataAfterEqualPrecedence) {
    // Numeric identifiers compare as numbers: as text "10" would sort before "9".
    EXPECT_TRUE(is_newer(version("1.0.3+10"), version("1.0.3+9")));
    EXPECT_FALSE(is_newer(version("1.0.3+9"), version("1.0.3+10")));
    // Equal metadata is not newer.
    EXPECT_FALSE(is_newer(version("1.0.3+a"), version("1.0.3+a")));
    // Alphanumeric identifiers compare as text, b after a.
    EXPECT_TRUE(is_newer(version("1.0.3+b"), version("1.0.3+a")));
    // Having no metadata ranks below having some.
    EXPECT_FALSE(is_newer(version("1.0.3"), version("1.0.3+a")));
    // Precedence decides before build metadata does.
    EXPECT_FALSE(is_newer(version("1.0.2+zzz"), version("1.0.3")));
}

// --- Platform choice ------------------------------------------------------------------------

struct PlatformCase {
    const char* name;
    const char* platforms; // JSON object, or empty for a manifest without `platforms`
    const char* expected_key;
    const char* expected_url;
    // Empty when the choice must succeed; otherwise the whole expected message.
    const char* error;
};

class PlatformChoice : public testing::TestWithParam<PlatformCase> {};

TEST_P(PlatformChoice, PicksTheEntry) {
    const auto& c = GetParam();
    // The top-level url and signature are always present, so each case shows whether platforms
    // overrides them.
    std::string body = R"({"version":"1.0.4","url":"https://h/top","signature":"top")";
    // An empty platforms string leaves the field out of the body.
    if (*c.platforms)
        body += std::string(R"(,"platforms":)") + c.platforms;
    body += "}";
    auto manifest = parse_manifest(bytes(body));
    ASSERT_TRUE(manifest) << manifest.error().message;
    // Asks for target linux, arch x86_64 and kind app, giving the keys linux-x86_64-app and
    // linux-x86_64.
    auto chosen = choose_package(*manifest, "linux", "x86_64", "app");
    if (*c.error) {
        ASSERT_FALSE(chosen);
        EXPECT_EQ(chosen.error().message, c.error);
        return;
    }
    ASSERT_TRUE(chosen) << chosen.error().message;
    EXPECT_EQ(chosen->platform_key, c.expected_key);
    EXPECT_EQ(chosen->entry.url, c.expected_url);
}

// The key with the kind is tried first, as the error lists them. When platforms is present but
// matches neither key, the top-level url is not used. When platforms is absent, the top-level url
// is chosen and platform_key stays empty.
INSTANTIATE_TEST_SUITE_P(
    Table, PlatformChoice,
    testing::Values(PlatformCase{"only_target_and_arch",
                                 R"({"linux-x86_64":{"url":"https://h/plain","signature":"a"}})",
                                 "linux-x86_64", "https://h/plain", ""},
                    PlatformCase{"kind_wins",
                                 R"({"linux-x86_64":{"url":"https://h/plain","signature":"a"},)"
                                 R"("linux-x86_64-app":{"url":"https://h/app","signature":"b"}})",
                                 "linux-x86_64-app", "https://h/app", ""},
                    PlatformCase{
                        "neither",
                        R"({"darwin-x86_64-app":{"url":"https://h/mac","signature":"a"},)"
                        R"("linux-aarch64":{"url":"https://h/arm","signature":"b"}})",
                        "", "",
                        "None of the fallback platforms `[\"linux-x86_64-app\", \"linux-x86_64\"]` "
                        "were found in the response `platforms` object"},
                    PlatformCase{"platforms_win_over_top_level",
                                 R"({"linux-x86_64-app":{"url":"https://h/app","signature":"b"}})",
                                 "linux-x86_64-app", "https://h/app", ""},
                    PlatformCase{"no_platforms_uses_top_level", "", "", "https://h/top", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Base64 of the key reader ---------------------------------------------------------------

struct Base64Case {
    const char* name;
    const char* text;
    bool valid;
};

class Base64 : public testing::TestWithParam<Base64Case> {};

// Only whether decoding succeeds is checked here; UnusedBitsAreNamedInTheError checks a message.
TEST_P(Base64, Decodes) {
    EXPECT_EQ(bool(decode_base64(GetParam().text)), GetParam().valid);
}

// Two '=' leave one byte and one '=' leaves two. Length must be a multiple of four, '=' may only
// end the text, and only the Base64 alphabet is allowed.
INSTANTIATE_TEST_SUITE_P(
    Table, Base64,
    testing::Values(Base64Case{"two_padding_clean", "QQ==", true},
                    Base64Case{"one_padding_clean", "QUI=", true},
                    Base64Case{"no_padding", "QUJD", true},
                    // Unused bits of the final group set: libsodium refuses these, so do we.
                    Base64Case{"two_padding_unused_bits", "QR==", false},
                    Base64Case{"one_padding_unused_bits", "QUJ=", false},
                    Base64Case{"bad_length", "QUJ", false},
                    Base64Case{"padding_in_middle", "QQ==QUJD", false},
                    Base64Case{"bad_character", "QU*D", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Base64, UnusedBitsAreNamedInTheError) {
    // The text is a single group, so the final group starts at offset 0.
    auto decoded = decode_base64("QR==");
    ASSERT_FALSE(decoded);
    EXPECT_EQ(decoded.error().message,
              "Base64 text has unused bits set in its final group at offset 0");
}

} // namespace
} // namespace platform::updater
