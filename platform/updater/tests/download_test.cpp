/*
 * Runs the update client against a local HTTPS server that also serves plain HTTP. The tests cover
 * manifest checks across one or more endpoints, offering only newer versions, downloading packages
 * into unnamed files, and refusing plain HTTP, oversized, slow, untrusted, wrongly signed or
 * altered answers. The temporary folder, signing key, certificate, signed 300000-byte package and
 * server are made once per test suite and deleted after it. The server's requests.log holds one
 * line per request; the tests expect tab-separated fields of path, media type and client agent.
 * Each test's SetUp deletes that log, so requests() sees only that test's traffic.
 */
#include "fixtures.h"

#include "platform/updater/client.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::updater {
namespace {

namespace fs = std::filesystem;

// A local HTTPS server with its own certificate, a signing key and a signed package.
class Download : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        // Raw pointers let the objects live across every test of a suite. Each suite deriving from
        // Download, the parameterized ones included, runs these hooks for itself, so each suite
        // gets its own server and key.
        s_dir = new test_support::TempDir("velmora-download");
        s_key = new test::SigningKey(test::SigningKey::make(s_dir->path(), "release"));
        s_certificate = new test::Certificate(test::Certificate::make(s_dir->path()));
        fs::create_directories(root() / "desktop" / "linux");
        // 300000 bytes is above the 200000-byte bound some tests set, so one signed file serves
        // both the passing and the over-bound cases.
        test::write_text(root() / "package.tar.gz", std::string(300000, 'p'));
        // The trusted comment version:1.0.4 matches the default version of release(). Signing
        // another version is how the tampering test gets its mismatch.
        s_signature =
            new std::string(test::sign(*s_key, root() / "package.tar.gz", "version:1.0.4"));
        s_server = new test::UpdateServer(*s_certificate, root());
    }
    static void TearDownTestSuite() {
        // Deletion runs in reverse order of creation, so the server stops before the folder it
        // serves is removed.
        delete s_server;
        delete s_signature;
        delete s_certificate;
        delete s_key;
        delete s_dir;
    }
    // Removing the log before each test means requests() counts only this test's requests.
    void SetUp() override { fs::remove(root() / "requests.log"); }

    static fs::path root() { return s_dir->path() / "www"; }
    // Made by the client when missing.
    static fs::path packages() { return s_dir->path() / "cache" / "packages"; }

    // Each client trusts the server's self-signed certificate and ends a transfer after one second
    // without data. It keeps packages under the suite folder. 1.0.3 is the version a manifest must
    // exceed for a release to be offered.
    static ClientConfig config(std::vector<std::string> endpoints) {
        ClientConfig config;
        config.endpoints = std::move(endpoints);
        config.pubkey = s_key->key;
        config.current_version = *semver::Version::parse("1.0.3");
        config.arch = "x86_64";
        config.trusted_certificate = shell::TrustedCertificate{"localhost", s_certificate->pem};
        config.limits.stall_timeout = std::chrono::seconds(1);
        config.limits.connect_timeout = std::chrono::seconds(5);
        config.package_folder = packages();
        return config;
    }

    // The single platform entry is linux-x86_64-app, the key the check test expects the client to
    // pick for this target and architecture.
    static std::string manifest(const std::string& version, const std::string& url,
                                const std::string& signature) {
        return nlohmann::json{
            {"version", version},
            {"pub_date", "2026-12-01T10:00:00Z"},
            {"platforms", {{"linux-x86_64-app", {{"url", url}, {"signature", signature}}}}}}
            .dump();
    }

    // Parent folders are created first so rows can serve manifests under fresh subfolders such as
    // v/.
    static void serve_manifest(const std::string& path, const std::string& body) {
        fs::create_directories((root() / path).parent_path());
        test::write_text(root() / path, body);
    }

    static std::vector<std::string> requests() {
        std::vector<std::string> lines;
        if (!fs::exists(root() / "requests.log"))
            return lines;
        std::string text = test::read_text(root() / "requests.log");
        // Each newline-ended line of the log is one request, in the order the server logged them.
        for (std::size_t at = 0; at < text.size();) {
            auto end = text.find('\n', at);
            lines.push_back(text.substr(at, end - at));
            at = end + 1;
        }
        return lines;
    }

    // Building a Release directly lets download tests skip the manifest check. The version
    // defaults to 1.0.4 to match the suite signature's trusted comment.
    static Release release(const std::string& url, const std::string& signature,
                           const std::string& version = "1.0.4") {
        Release release;
        release.version = version;
        release.download_url = url;
        release.signature = signature;
        release.pubkey = s_key->key;
        return release;
    }

    static test_support::TempDir* s_dir;
    static test::SigningKey* s_key;
    static test::Certificate* s_certificate;
    static std::string* s_signature;
    static test::UpdateServer* s_server;
};

test_support::TempDir* Download::s_dir = nullptr;
test::SigningKey* Download::s_key = nullptr;
test::Certificate* Download::s_certificate = nullptr;
std::string* Download::s_signature = nullptr;
test::UpdateServer* Download::s_server = nullptr;

// The {{target}} placeholder becomes linux. The single logged request shows the manifest was asked
// for as application/json, with an agent string ending in the current version 1.0.3.
TEST_F(Download, CheckReplacesTheTargetAndSendsItsHeaders) {
    serve_manifest("desktop/linux/latest.json",
                   manifest("1.0.4", s_server->url("/package.tar.gz"), *s_signature));
    Client client(config({s_server->url("/desktop/{{target}}/latest.json")}));
    auto release = client.check();
    ASSERT_TRUE(release) << release.error().message;
    ASSERT_TRUE(*release);
    EXPECT_EQ((*release)->version, "1.0.4");
    EXPECT_EQ((*release)->platform_key, "linux-x86_64-app");
    EXPECT_EQ((*release)->download_url, s_server->url("/package.tar.gz"));
    EXPECT_EQ((*release)->raw_json["pub_date"], "2026-12-01T10:00:00Z");
    EXPECT_EQ(requests(),
              std::vector<std::string>{
                  "/desktop/linux/latest.json\tapplication/json\tvelmora-updater/1.0.3"});
}

struct VersionCase {
    const char* name;
    const char* manifest_version;
    const char* offered; // empty: nothing offered
};

class DownloadVersions : public Download, public testing::WithParamInterface<VersionCase> {};

// Each row serves its own manifest at v/<name>.json, so rows never read each other's files.
TEST_P(DownloadVersions, OffersOnlyNewer) {
    const auto& c = GetParam();
    serve_manifest(std::string("v/") + c.name + ".json",
                   manifest(c.manifest_version, s_server->url("/package.tar.gz"), *s_signature));
    Client client(config({s_server->url(std::string("/v/") + c.name + ".json")}));
    auto release = client.check();
    ASSERT_TRUE(release) << release.error().message;
    // An empty offered string, whose first character is zero, means the check must succeed with no
    // release.
    if (!*c.offered) {
        EXPECT_FALSE(*release);
        return;
    }
    ASSERT_TRUE(*release);
    EXPECT_EQ((*release)->version, c.offered);
}

// Against current 1.0.3, the equal version, 0.9.0 and 1.0.3-beta.1 give nothing, since a
// prerelease ranks below its release. v1.0.4 is offered as 1.0.4 with the v dropped, and
// 1.0.4-beta.1 is offered because it is above 1.0.3.
INSTANTIATE_TEST_SUITE_P(
    Table, DownloadVersions,
    testing::Values(VersionCase{"equal", "1.0.3", ""}, VersionCase{"newer", "1.0.4", "1.0.4"},
                    VersionCase{"leading_v", "v1.0.4", "1.0.4"},
                    VersionCase{"newer_prerelease", "1.0.4-beta.1", "1.0.4-beta.1"},
                    VersionCase{"older_prerelease", "1.0.3-beta.1", ""},
                    VersionCase{"older", "0.9.0", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// A 204 from the first endpoint means no update, and the check stops there; the 404 endpoint is
// never asked.
TEST_F(Download, NoContentEndsTheCheckWithoutAskingFurther) {
    Client client(config({s_server->url("/status/204"), s_server->url("/status/404")}));
    auto release = client.check();
    ASSERT_TRUE(release) << release.error().message;
    EXPECT_FALSE(*release);
    EXPECT_EQ(requests().size(), 1u);
}

// Status failures move on to the next endpoint, so both are asked. When all fail this way, the
// error is the generic one and names neither status.
TEST_F(Download, NotFoundEverywhereIsNoValidReleaseJson) {
    Client client(config({s_server->url("/status/404"), s_server->url("/status/500")}));
    auto release = client.check();
    ASSERT_FALSE(release);
    EXPECT_EQ(release.error().message, "Could not fetch a valid release JSON from the remote");
    EXPECT_EQ(requests().size(), 2u);
}

// Unlike a bad status, a body that is not JSON ends the check at once; the valid good.json is
// never requested.
TEST_F(Download, BodyThatIsNotJsonEndsTheCheckAtOnce) {
    serve_manifest("garbage.json", "<html>");
    serve_manifest("good.json", manifest("1.0.4", s_server->url("/package.tar.gz"), *s_signature));
    Client client(config({s_server->url("/garbage.json"), s_server->url("/good.json")}));
    auto release = client.check();
    ASSERT_FALSE(release);
    EXPECT_EQ(release.error().message,
              "the release JSON could not be read: the body is not valid JSON");
    EXPECT_EQ(requests().size(), 1u);
}

// A manifest with only a version lacks url and signature. The check moves on, and the next
// endpoint's valid manifest wins.
TEST_F(Download, InvalidManifestIsForgottenWhenALaterOneIsValid) {
    serve_manifest("invalid.json", R"({"version":"1.0.4"})");
    serve_manifest("good.json", manifest("1.0.4", s_server->url("/package.tar.gz"), *s_signature));
    Client client(config({s_server->url("/invalid.json"), s_server->url("/good.json")}));
    auto release = client.check();
    ASSERT_TRUE(release) << release.error().message;
    EXPECT_TRUE(*release);
}

// When no later endpoint succeeds, the error kept is the invalid manifest's, not the later 404.
TEST_F(Download, RememberedFailureOutlivesLaterStatuses) {
    serve_manifest("invalid.json", R"({"version":"1.0.4"})");
    Client client(config({s_server->url("/invalid.json"), s_server->url("/status/404")}));
    auto release = client.check();
    ASSERT_FALSE(release);
    EXPECT_EQ(release.error().message, "the `url` field was not set on the updater response");
}

// A connection failure is kept the same way and reported with the failing URL, even though a later
// endpoint answers 404.
TEST_F(Download, TransportFailureIsRemembered) {
    // Port 1 on loopback: nobody listens there.
    Client client(config({"https://localhost:1/latest.json", s_server->url("/status/404")}));
    auto release = client.check();
    ASSERT_FALSE(release);
    EXPECT_TRUE(release.error().message.starts_with(
        "the request to https://localhost:1/latest.json failed"))
        << release.error().message;
}

// Without the test certificate the self-signed server cannot be verified, so even an endpoint
// answering 204 fails at the request.
TEST_F(Download, CertificateNotTrustedIsRefused) {
    auto settings = config({s_server->url("/status/204")});
    settings.trusted_certificate.reset();
    auto release = Client(settings).check();
    ASSERT_FALSE(release);
    EXPECT_TRUE(release.error().message.starts_with("the request to")) << release.error().message;
}

// A 5000-character signature pushes the manifest over a bound lowered to 4096 bytes, and the
// transfer stops with that bound in the message.
TEST_F(Download, ManifestOverTheBoundIsRefused) {
    serve_manifest("big.json",
                   manifest("1.0.4", s_server->url("/package.tar.gz"), std::string(5000, 'A')));
    auto settings = config({s_server->url("/big.json")});
    settings.limits.max_manifest_bytes = 4096;
    auto release = Client(settings).check();
    ASSERT_FALSE(release);
    EXPECT_EQ(release.error().message, "the answer from " + s_server->url("/big.json") +
                                           " is larger than 4096 bytes; the transfer was stopped");
}

// config({}) has no endpoints because download needs only the Release. The test expects the chunk
// sizes to add up to the file's size, the announced length to equal it, and the finish callback to
// run once. The one request should ask for application/octet-stream.
TEST_F(Download, PackageIsDownloadedAndVerified) {
    Client client(config({}));
    std::size_t chunks = 0;
    std::size_t received = 0;
    std::optional<std::uint64_t> total;
    int finished = 0;
    auto package = client.download(
        release(s_server->url("/package.tar.gz"), *s_signature),
        [&](std::size_t chunk, std::optional<std::uint64_t> announced) {
            ++chunks;
            received += chunk;
            total = announced;
        },
        [&] { ++finished; });
    ASSERT_TRUE(package) << package.error().message;
    const auto bytes = test::package_bytes(*package);
    EXPECT_EQ(bytes, test::read_bytes(root() / "package.tar.gz"));
    EXPECT_GE(chunks, 1u);
    EXPECT_EQ(received, bytes.size());
    EXPECT_EQ(total, bytes.size());
    EXPECT_EQ(finished, 1);
    ASSERT_EQ(requests().size(), 1u);
    EXPECT_NE(requests()[0].find("\tapplication/octet-stream\t"), std::string::npos);
}

// Empty callbacks are accepted, and the redirect is followed to the same HTTPS package.
TEST_F(Download, PackageAfterARedirect) {
    auto package =
        Client(config({}))
            .download(release(s_server->url("/redirect/package.tar.gz"), *s_signature), {}, {});
    ASSERT_TRUE(package) << package.error().message;
}

// The package lies in a file of the package folder that has no name there and that only its
// owner may read: nothing of it is left behind, whatever becomes of the process.
TEST_F(Download, PackageIsKeptInAPrivateFileWithoutAName) {
    // Removing the whole cache folder checks that download creates the package folder itself, with
    // mode 0700.
    fs::remove_all(packages().parent_path());
    auto package = Client(config({}))
                       .download(release(s_server->url("/package.tar.gz"), *s_signature), {}, {});
    ASSERT_TRUE(package) << package.error().message;
    struct stat file {};
    ASSERT_EQ(::fstat(package->fd(), &file), 0);
    EXPECT_TRUE(S_ISREG(file.st_mode));
    // Mode 0600 with no links means the file has no name anywhere. Its device matches the
    // folder's, so it was made on the folder's file system, and the folder lists no entries.
    EXPECT_EQ(file.st_mode & 07777, 0600u);
    EXPECT_EQ(file.st_nlink, 0u);
    EXPECT_EQ(file.st_size, 300000);
    struct stat folder {};
    ASSERT_EQ(::stat(packages().c_str(), &folder), 0);
    EXPECT_EQ(file.st_dev, folder.st_dev);
    EXPECT_EQ(folder.st_mode & 07777, 0700u);
    EXPECT_TRUE(fs::is_empty(packages()));
    // /proc/self/fd still shows where an unnamed file was made; its link text must begin with the
    // package folder's path.
    std::array<char, 4096> target{};
    auto length = ::readlink(("/proc/self/fd/" + std::to_string(package->fd())).c_str(),
                             target.data(), target.size() - 1);
    ASSERT_GT(length, 0);
    EXPECT_TRUE(std::string(target.data(), static_cast<std::size_t>(length))
                    .starts_with(packages().string() + "/"));
}

// Whatever ends a download, nothing of it stays in the package folder.
TEST_F(Download, FailedDownloadLeavesNothing) {
    auto settings = config({});
    // The chunked 300000-byte answer goes past 200000 bytes and ends the download midway; the
    // folder must still be empty.
    settings.limits.max_package_bytes = 200000;
    auto package =
        Client(settings).download(release(s_server->url("/chunked/300000"), *s_signature), {}, {});
    ASSERT_FALSE(package);
    EXPECT_TRUE(fs::is_empty(packages()));
}

// A plain HTTP package URL is refused before the server sees any request.
TEST_F(Download, PlainHttpPackageIsRefusedBeforeAnyRequest) {
    const std::string url = s_server->plain_url("/package.tar.gz");
    auto package = Client(config({})).download(release(url, *s_signature), {}, {});
    ASSERT_FALSE(package);
    EXPECT_EQ(package.error().message,
              "the address " + url +
                  " is not HTTPS; the update client fetches nothing in the clear");
    EXPECT_TRUE(requests().empty());
}

// The HTTPS request is made and logged once, but its redirect to the plain HTTP address is not
// followed.
TEST_F(Download, RedirectToPlainHttpIsNotFollowed) {
    const std::string url = s_server->url("/redirect-plain/package.tar.gz");
    auto package = Client(config({})).download(release(url, *s_signature), {}, {});
    ASSERT_FALSE(package);
    EXPECT_EQ(package.error().message, "the request to " + url + " was redirected to " +
                                           s_server->plain_url("/package.tar.gz") +
                                           ", which is not HTTPS; the transfer was stopped");
    EXPECT_EQ(requests().size(), 1u);
}

TEST_F(Download, PlainHttpEndpointIsRefusedBeforeAnyRequest) {
    const std::string url = s_server->plain_url("/desktop/linux/latest.json");
    auto release = Client(config({url})).check();
    ASSERT_FALSE(release);
    EXPECT_EQ(release.error().message,
              "the address " + url +
                  " is not HTTPS; the update client fetches nothing in the clear");
    EXPECT_TRUE(requests().empty());
}

// A byte a second never stalls the transfer: the manifest's deadline ends it.
TEST_F(Download, TricklingManifestEndsAtTheDeadline) {
    // A stall timeout of 10 seconds is above the 3-second deadline, so only the deadline can end
    // this transfer.
    auto settings = config({s_server->url("/trickle")});
    settings.limits.manifest_deadline = std::chrono::seconds(3);
    settings.limits.stall_timeout = std::chrono::seconds(10);
    auto release = Client(settings).check();
    ASSERT_FALSE(release);
    EXPECT_EQ(release.error().message, "the answer from " + s_server->url("/trickle") +
                                           " did not arrive within 3 seconds; the transfer was "
                                           "stopped");
}

struct FailureCase {
    const char* name;
    const char* path;
    const char* message_start; // {url} is the package URL
};

class DownloadFailures : public Download, public testing::WithParamInterface<FailureCase> {};

TEST_P(DownloadFailures, EndWithTheirDescription) {
    const auto& c = GetParam();
    auto settings = config({});
    // The 200000-byte bound makes 300000-byte answers too large, whether the size is announced up
    // front or found only while reading.
    settings.limits.max_package_bytes = 200000;
    const std::string url = s_server->url(c.path);
    auto package = Client(settings).download(release(url, *s_signature), {}, {});
    ASSERT_FALSE(package);
    std::string expected = c.message_start;
    // Only the first {url} is replaced. Messages are matched as prefixes, so any detail after them
    // may vary.
    if (auto at = expected.find("{url}"); at != std::string::npos)
        expected.replace(at, 5, url);
    EXPECT_TRUE(package.error().message.starts_with(expected)) << package.error().message;
}

// Both stall rows end after config()'s one-second stall timeout. The over-bound rows report the
// 200000 bytes set in the test.
INSTANTIATE_TEST_SUITE_P(
    Table, DownloadFailures,
    testing::Values(
        FailureCase{"not_found", "/status/404",
                    "Download request failed with status: 404 Not Found"},
        FailureCase{"server_error", "/status/503",
                    "Download request failed with status: 503 Service Unavailable"},
        FailureCase{"announced_over_bound", "/huge-length",
                    "the answer from {url} is larger than 200000 bytes; the transfer was stopped"},
        FailureCase{"sent_over_bound", "/chunked/300000",
                    "the answer from {url} is larger than 200000 bytes; the transfer was stopped"},
        FailureCase{"stalled", "/stall",
                    "no data arrived from {url} for 1 seconds; the transfer was stopped"},
        FailureCase{"silent", "/silent",
                    "no data arrived from {url} for 1 seconds; the transfer was stopped"},
        // Over the bound of this row's client, whatever its signature says.
        FailureCase{"signed_but_over_bound", "/package.tar.gz",
                    "the answer from {url} is larger than 200000 bytes"}),
    [](const auto& info) { return std::string(info.param.name); });

// Only the key differs; the package bytes are the suite's untouched file.
TEST_F(Download, PackageSignedByAnotherKeyIsRefused) {
    auto other = test::SigningKey::make(s_dir->path(), "other");
    auto signature = test::sign(other, root() / "package.tar.gz", "version:1.0.4");
    auto package =
        Client(config({})).download(release(s_server->url("/package.tar.gz"), signature), {}, {});
    ASSERT_FALSE(package);
    EXPECT_TRUE(package.error().message.starts_with("the signature was made with another key"));
}

// The signature is valid for these bytes, but its trusted comment names 1.0.5 while the release
// says 1.0.4, so the package is refused.
TEST_F(Download, PackageSignedForAnotherVersionIsTampering) {
    auto signature = test::sign(*s_key, root() / "package.tar.gz", "version:1.0.5");
    auto package =
        Client(config({})).download(release(s_server->url("/package.tar.gz"), signature), {}, {});
    ASSERT_FALSE(package);
    EXPECT_TRUE(
        package.error().message.starts_with("The update was signed for version 1.0.5 but "
                                            "the update endpoint announced version 1.0.4."));
}

// Chains check, download and install. The served package holds a new executable with mode 0755,
// and the install must replace the bundle's old one.
TEST_F(Download, CheckedDownloadedPackageInstalls) {
    auto package =
        test::make_package(root() / "bundle.tar.gz",
                           nlohmann::json::array({{{"name", "Velmora.app/Contents/MacOS/velmora"},
                                                   {"type", "file"},
                                                   {"data", "new program"},
                                                   {"mode", 0755}}}));
    auto signature = test::sign(*s_key, root() / "bundle.tar.gz", "version:1.0.4");
    serve_manifest("bundle.json", manifest("1.0.4", s_server->url("/bundle.tar.gz"), signature));
    fs::path bundle = s_dir->path() / "apps" / "Velmora.app";
    fs::create_directories(bundle / "Contents" / "MacOS");
    test::write_text(bundle_executable(bundle), "old program");

    Client client(config({s_server->url("/bundle.json")}));
    auto release = client.check();
    ASSERT_TRUE(release && *release);
    auto downloaded = client.download(**release, {}, {});
    ASSERT_TRUE(downloaded) << downloaded.error().message;
    EXPECT_EQ(test::package_bytes(*downloaded), package);
    auto installed = install(**release, *downloaded, bundle);
    ASSERT_TRUE(installed) << installed.error().message;
    EXPECT_EQ(test::read_text(bundle_executable(bundle)), "new program");
}

TEST_F(Download, AlteredPackageIsRefused) {
    // Same length as the signed package with only the last byte changed, so only the signature can
    // reveal it.
    test::write_text(root() / "altered.tar.gz", std::string(299999, 'p') + "q");
    auto package = Client(config({}))
                       .download(release(s_server->url("/altered.tar.gz"), *s_signature), {}, {});
    ASSERT_FALSE(package);
    EXPECT_TRUE(package.error().message.starts_with("the signature verification failed"));
}

} // namespace
} // namespace platform::updater
