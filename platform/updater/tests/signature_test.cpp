/*
 * Checks the minisign signature handling of the update client: parsing signature files and encoded
 * public keys, and verifying a package held in memory or read from a file descriptor against a
 * signing key and an announced version. Every test signs a package afresh through the fixtures'
 * sign helper, in the default or the legacy form, and then feeds the Base64 text to
 * parse_signature_file, verify_release or verify_release_file. The suite shares one temporary
 * directory, two signing keys and a small package file, all created before the first test and
 * deleted after the last. A table-driven suite pins the exact message for each malformed signature
 * file.
 */
#include "fixtures.h"

#include "platform/updater/minisign.h"

#include <gtest/gtest.h>

namespace platform::updater {
namespace {

using test::SignatureForm;
using test::SigningKey;

// One key pair, a second one and a package, made once: minisign is slow to make keys.
class Signatures : public testing::Test {
  protected:
    // Runs once before any test of the suite; the directory must exist first because both keys are
    // made with its path.
    static void SetUpTestSuite() {
        s_dir = new test_support::TempDir("velmora-signatures");
        s_key = new SigningKey(SigningKey::make(s_dir->path(), "release"));
        s_other = new SigningKey(SigningKey::make(s_dir->path(), "other"));
        test::write_text(s_dir->path() / "package.tar.gz", "the package bytes");
    }
    // Deletes in the reverse order of creation, so the directory goes last.
    static void TearDownTestSuite() {
        delete s_other;
        delete s_key;
        delete s_dir;
    }

    static std::filesystem::path package_file() { return s_dir->path() / "package.tar.gz"; }
    // Reads the file anew on each call, so a test may alter its copy without touching the shared
    // package.
    static std::vector<std::uint8_t> package() { return test::read_bytes(package_file()); }

    static test_support::TempDir* s_dir;
    static SigningKey* s_key;
    static SigningKey* s_other;
};

test_support::TempDir* Signatures::s_dir = nullptr;
SigningKey* Signatures::s_key = nullptr;
SigningKey* Signatures::s_other = nullptr;

// The default form parses as Prehashed, and its trusted comment "version:1.0.4" agrees with the
// announced version "1.0.4", so verification must pass.
TEST_F(Signatures, PrehashedIsAccepted) {
    auto signature = test::sign(*s_key, package_file(), "version:1.0.4");
    auto file = decode_base64(signature);
    ASSERT_TRUE(file);
    auto parsed = parse_signature_file(std::string(file->begin(), file->end()));
    ASSERT_TRUE(parsed) << parsed.error().message;
    EXPECT_EQ(parsed->algorithm, SignatureAlgorithm::Prehashed);
    EXPECT_EQ(parsed->trusted_comment, "version:1.0.4");
    auto verified = verify_release(package(), signature, s_key->key, "1.0.4");
    EXPECT_TRUE(verified) << verified.error().message;
}

// The same checks as the default form, with the signature made in the legacy form.
TEST_F(Signatures, LegacyIsAccepted) {
    auto signature = test::sign(*s_key, package_file(), "version:1.0.4", SignatureForm::Legacy);
    auto file = decode_base64(signature);
    ASSERT_TRUE(file);
    auto parsed = parse_signature_file(std::string(file->begin(), file->end()));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->algorithm, SignatureAlgorithm::Legacy);
    auto verified = verify_release(package(), signature, s_key->key, "1.0.4");
    EXPECT_TRUE(verified) << verified.error().message;
}

// Signed by the second key but checked against the first; the expected message differs from the
// next test's, where the key ids agree.
TEST_F(Signatures, AnotherKeyIsRefused) {
    auto signature = test::sign(*s_other, package_file(), "version:1.0.4");
    auto verified = verify_release(package(), signature, s_key->key, "1.0.4");
    ASSERT_FALSE(verified);
    EXPECT_TRUE(verified.error().message.starts_with("the signature was made with another key"))
        << verified.error().message;
}

TEST_F(Signatures, AnotherKeyWithTheSameIdIsRefused) {
    // A key id is no secret: a forger may copy it. The signature itself must still fail.
    auto signature = test::sign(*s_other, package_file(), "version:1.0.4");
    // A copy of the release key with only its id replaced; its key bytes are still the release
    // key's.
    PublicKey key = s_key->key;
    key.key_id = s_other->key.key_id;
    auto verified = verify_release(package(), signature, key, "1.0.4");
    ASSERT_FALSE(verified);
    EXPECT_TRUE(verified.error().message.starts_with("the signature verification failed"));
}

// Runs for both forms, since each one covers the package bytes in its own way.
TEST_F(Signatures, AlteredPackageIsRefused) {
    for (auto form : {SignatureForm::Prehashed, SignatureForm::Legacy}) {
        auto signature = test::sign(*s_key, package_file(), "version:1.0.4", form);
        auto altered = package();
        // Flips the lowest bit of the last byte; the package holds "the package bytes", so back()
        // is never called on an empty vector.
        altered.back() ^= 1;
        auto verified = verify_release(altered, signature, s_key->key, "1.0.4");
        ASSERT_FALSE(verified);
        EXPECT_EQ(verified.error().message,
                  "the signature verification failed: the package is not what the key holder "
                  "signed");
    }
}

// From a file, read in pieces, each form verifies what it verifies in memory. The file is
// larger than one read, and is not a whole number of reads.
TEST_F(Signatures, FileIsVerifiedInEitherForm) {
    // Builds "0,1,2,…" until the text reaches at least 300001 bytes, since the loop appends whole
    // numbers until the size is no longer below that bound.
    const auto path = s_dir->path() / "large.tar.gz";
    std::string content;
    for (int i = 0; content.size() < 300001; ++i)
        content += std::to_string(i) + ",";
    test::write_text(path, content);
    for (auto form : {SignatureForm::Prehashed, SignatureForm::Legacy}) {
        SCOPED_TRACE(form == SignatureForm::Prehashed ? "prehashed" : "legacy");
        auto signature = test::sign(*s_key, path, "version:1.0.4", form);
        auto good = test::open_package(path);
        auto verified = verify_release_file(good.fd(), signature, s_key->key, "1.0.4");
        EXPECT_TRUE(verified) << verified.error().message;
        // The signature names 1.0.4 and 1.0.5 is announced, so refusal is expected whatever the
        // package bytes are.
        auto other_version = verify_release_file(good.fd(), signature, s_key->key, "1.0.5");
        EXPECT_FALSE(other_version);

        auto altered = content;
        // Alters only the final byte, so a reader that skipped the short last piece would still
        // accept the file.
        altered[altered.size() - 1] ^= 1;
        test::write_text(s_dir->path() / "altered.tar.gz", altered);
        auto bad = test::open_package(s_dir->path() / "altered.tar.gz");
        auto refused = verify_release_file(bad.fd(), signature, s_key->key, "1.0.4");
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().message,
                  "the signature verification failed: the package is not what the key holder "
                  "signed");
    }
}

// A zero-length package must verify in both forms rather than be taken for a failed read.
TEST_F(Signatures, EmptyFileIsVerifiedInEitherForm) {
    const auto path = s_dir->path() / "empty.tar.gz";
    test::write_text(path, "");
    for (auto form : {SignatureForm::Prehashed, SignatureForm::Legacy}) {
        auto signature = test::sign(*s_key, path, "version:1.0.4", form);
        // The temporary package returned by open_package lives until the end of the full
        // expression, so its descriptor stays open for the whole call.
        auto verified =
            verify_release_file(test::open_package(path).fd(), signature, s_key->key, "1.0.4");
        EXPECT_TRUE(verified) << verified.error().message;
    }
}

// The signature is made for 1.0.5, then its trusted comment is rewritten to match the announced
// 1.0.4; because the global signature covers the trusted comment, the edit must be caught there.
TEST_F(Signatures, AlteredTrustedCommentIsRefused) {
    auto signature = test::sign(*s_key, package_file(), "version:1.0.5");
    auto file = decode_base64(signature);
    ASSERT_TRUE(file);
    std::string text(file->begin(), file->end());
    // 13 is the length of "version:1.0.5", so exactly that text is replaced.
    text.replace(text.find("version:1.0.5"), 13, "version:1.0.4");
    auto verified = verify_release(package(), test::encode_base64(text), s_key->key, "1.0.4");
    ASSERT_FALSE(verified);
    EXPECT_TRUE(verified.error().message.starts_with("the global signature verification failed"));
}

// The trusted comment holds tab-separated fields, so the version field must be found among
// timestamp and file fields.
TEST_F(Signatures, AnotherSignedVersionIsTampering) {
    auto signature = test::sign(*s_key, package_file(), "timestamp:1\tversion:1.0.5\tfile:x");
    auto verified = verify_release(package(), signature, s_key->key, "1.0.4");
    ASSERT_FALSE(verified);
    EXPECT_EQ(verified.error().message,
              "The update was signed for version 1.0.5 but the update endpoint announced version "
              "1.0.4. The endpoint response may have been tampered with to force installing a "
              "different release.");
}

// "v1.0.4" and "1.0.4" must compare equal once read as versions.
TEST_F(Signatures, SignedVersionIsComparedAsSemVer) {
    auto signature = test::sign(*s_key, package_file(), "version:v1.0.4");
    auto verified = verify_release(package(), signature, s_key->key, "1.0.4");
    EXPECT_TRUE(verified) << verified.error().message;
}

// A trusted comment with no version field leaves nothing to compare, and the package is still
// accepted.
TEST_F(Signatures, NoSignedVersionIsAccepted) {
    auto signature =
        test::sign(*s_key, package_file(), "timestamp:1700000000\tfile:package.tar.gz");
    auto verified = verify_release(package(), signature, s_key->key, "1.0.4");
    EXPECT_TRUE(verified) << verified.error().message;
}

// The message must say what input was expected, not only that decoding failed.
TEST_F(Signatures, UndecodableSignatureIsNamed) {
    auto verified = verify_release(package(), "not base64!", s_key->key, "1.0.4");
    ASSERT_FALSE(verified);
    EXPECT_TRUE(verified.error().message.starts_with("the signature could not be decoded"));
    EXPECT_NE(verified.error().message.find("Base64 text of the minisign signature file"),
              std::string::npos);
}

// The settings' encoded form must yield the same key bytes and key id as the fixture's key.
TEST_F(Signatures, PublicKeyOfTheSettingsForm) {
    auto key = parse_encoded_public_key(s_key->encoded());
    ASSERT_TRUE(key) << key.error().message;
    EXPECT_EQ(key->key, s_key->key.key);
    EXPECT_EQ(key->key_id, s_key->key.key_id);
}

// One malformed signature file: name becomes the test's name suffix, text is fed to the parser,
// and message is the exact error expected.
struct SignatureFileCase {
    const char* name;
    const char* text;
    const char* message;
};

class SignatureFileErrors : public testing::TestWithParam<SignatureFileCase> {};

TEST_P(SignatureFileErrors, AreRefused) {
    auto parsed = parse_signature_file(GetParam().text);
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error().message, GetParam().message);
}

// Each row passes the checks of the row before it and fails a later one: the first line, the third
// line, the signature length, the algorithm.
INSTANTIATE_TEST_SUITE_P(
    Table, SignatureFileErrors,
    testing::Values(
        SignatureFileCase{"empty", "",
                          "the signature file does not start with an untrusted comment"},
        SignatureFileCase{"no_trusted_comment", "untrusted comment: x\nRUQ=\n",
                          "the signature file has no trusted comment on its third line"},
        SignatureFileCase{"short_signature",
                          "untrusted comment: x\nRUQ=\ntrusted comment: t\nAA==\n",
                          "the signature line holds 2 bytes instead of 74"},
        SignatureFileCase{"unknown_algorithm",
                          "untrusted comment: x\n"
                          "WFgAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"
                          "AAAAAAAAAAAAAAAAAAAAAAAAAAA="
                          "\ntrusted comment: t\nAA==\n",
                          "the signature uses an unknown algorithm"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace platform::updater
