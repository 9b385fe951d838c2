/*
 * Checks that Client::create reads the updater settings out of an application's context:
 * endpoints, public key, the package version as the current version, target, architecture and
 * bundle type. It also checks which transfer limits apply. The fixture sets three test-bound
 * environment variables before each test and removes them after it. The tests expect the limits to
 * take those values only when the context carries a demo certificate, and to keep the release
 * values otherwise.
 */
#include "fixtures.h"

#include "platform/shell/memory/memory_backend.h"
#include "platform/updater/client.h"
#include "platform/updater/updater.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/utsname.h>

namespace platform::updater {
namespace {

// A memory-backed application with the Updater service and the given context.
shell::App build(shell::Context context) {
    // Throwing instead of returning an error makes a broken setup end the test with the builder's
    // own message.
    auto app = shell::Builder()
                   .service(std::make_shared<Updater>())
                   .build(std::move(context), std::make_unique<shell::memory::MemoryBackend>());
    if (!app)
        throw std::runtime_error(app.error().message);
    return *app;
}

class Create : public testing::Test {
  protected:
    void SetUp() override {
        ::setenv("VELMORA_TEST_UPDATE_STALL_SECONDS", "2", 1);
        ::setenv("VELMORA_TEST_UPDATE_MAX_PACKAGE_BYTES", "1000", 1);
        ::setenv("VELMORA_TEST_UPDATE_MAX_MANIFEST_BYTES", "100", 1);
    }
    void TearDown() override {
        ::unsetenv("VELMORA_TEST_UPDATE_STALL_SECONDS");
        ::unsetenv("VELMORA_TEST_UPDATE_MAX_PACKAGE_BYTES");
        ::unsetenv("VELMORA_TEST_UPDATE_MAX_MANIFEST_BYTES");
    }

    shell::Context context() {
        shell::Context context;
        context.config.identity.identifier = "com.example.updater-test";
        context.package_info.version = *semver::Version::parse("1.0.3");
        // The endpoint keeps its {{target}} placeholder here; the first test expects create to
        // store it unreplaced.
        context.config.plugins["updater"] = {
            {"endpoints", {"https://localhost:18443/desktop/{{target}}/latest.json"}},
            {"pubkey", m_key.encoded()},
            {"windows", {{"installMode", "passive"}}}};
        return context;
    }

    test_support::TempDir m_dir{"velmora-create"};
    // Members are initialized in declaration order, so m_dir exists before m_key writes its key
    // files into it.
    test::SigningKey m_key = test::SigningKey::make(m_dir.path(), "release");
};

TEST_F(Create, ReadsTheSettingsAndThePackageVersion) {
    auto app = build(context());
    auto client = Client::create(app);
    ASSERT_TRUE(client) << client.error().message;
    const auto& config = client->config();
    EXPECT_EQ(config.endpoints,
              std::vector<std::string>{"https://localhost:18443/desktop/{{target}}/latest.json"});
    EXPECT_EQ(config.pubkey.key, m_key.key.key);
    EXPECT_EQ(config.current_version.to_string(), "1.0.3");
    EXPECT_EQ(config.target, "linux");
    struct utsname names {};
    ASSERT_EQ(::uname(&names), 0);
    // The expected architecture comes from the running kernel, so the test holds on whatever
    // machine runs it.
    EXPECT_EQ(config.arch, names.machine); // "x86_64" on our machines
    EXPECT_EQ(config.bundle_type, "app");
}

TEST_F(Create, ReleaseBuildsIgnoreTheTestBounds) {
    auto app = build(context());
    auto client = Client::create(app);
    ASSERT_TRUE(client);
    const auto& limits = client->config().limits;
    EXPECT_FALSE(client->config().trusted_certificate);
    // The variables from SetUp are still set here, yet the release values hold: a stall timeout of
    // 30 seconds, 512 << 20 bytes (512 MiB) for a package and 1 << 20 bytes (1 MiB) for a
    // manifest.
    EXPECT_EQ(limits.stall_timeout, std::chrono::seconds(30));
    EXPECT_EQ(limits.max_package_bytes, std::uint64_t{512} << 20);
    EXPECT_EQ(limits.max_manifest_bytes, std::uint64_t{1} << 20);
}

TEST_F(Create, BuildsWithADemoCertificateTakeTheTestBounds) {
    auto settings = context();
    // With a demo certificate the client trusts it, and the limits become the 2 seconds, 1000
    // bytes and 100 bytes set in SetUp.
    settings.demo_certificate = shell::TrustedCertificate{"localhost", "PEM"};
    auto app = build(std::move(settings));
    auto client = Client::create(app);
    ASSERT_TRUE(client);
    const auto& limits = client->config().limits;
    EXPECT_EQ(client->config().trusted_certificate->host, "localhost");
    EXPECT_EQ(limits.stall_timeout, std::chrono::seconds(2));
    EXPECT_EQ(limits.max_package_bytes, 1000u);
    EXPECT_EQ(limits.max_manifest_bytes, 100u);
}

} // namespace
} // namespace platform::updater
