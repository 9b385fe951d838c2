/*
 * Implements the update client. create gathers endpoints, a public key, the current version, an
 * optional trusted certificate and a cache folder from a shell app. check asks each endpoint in
 * turn for a release manifest and returns a Release only for a newer version that has a matching
 * package. download streams that package into a file in the cache folder and verifies its
 * signature against the configured key. Size and time bounds live in the config's Limits, which
 * each request reads by pointer; a trusted certificate lets environment variables shrink them.
 */
#include "platform/updater/client.h"

#include "platform/base/process.h"
#include "platform/updater/http.h"
#include "platform/updater/manifest.h"
#include "platform/updater/updater.h"
#include "platform/url/url.h"

#include <sys/utsname.h>

#include <cstdlib>
#include <cstring>

namespace platform::updater {

namespace {

// Uses uname's machine field (for example x86_64) as the arch, or "unknown" if uname fails.
std::string machine_architecture() {
    struct utsname names {};
    if (::uname(&names) != 0)
        return "unknown";
    return names.machine;
}

// Demo and test builds (those that trust a stand-in certificate) let an end-to-end run shrink the
// network bounds, so that a stalled server or an oversized package fails in seconds. Release
// builds have no such certificate and ignore these variables.
void apply_test_overrides(Limits& limits) {
    // A variable takes effect only when environment_number yields a value, so unset ones keep the
    // defaults.
    const auto number = process::environment_number;
    if (auto value = number("VELMORA_TEST_UPDATE_STALL_SECONDS"))
        limits.stall_timeout = std::chrono::seconds(*value);
    if (auto value = number("VELMORA_TEST_UPDATE_MAX_MANIFEST_BYTES"))
        limits.max_manifest_bytes = *value;
    if (auto value = number("VELMORA_TEST_UPDATE_MAX_PACKAGE_BYTES"))
        limits.max_package_bytes = *value;
}

// The app's cache folder, where the web engine keeps its caches too: $XDG_CACHE_HOME/<identifier>,
// by default ~/.cache/<identifier>. Empty when no absolute cache home can be found.
std::filesystem::path cache_folder(const std::string& identifier) {
    // Rejects identifiers that would name the cache home itself, its parent, or a path below
    // another folder, such as "..", "." or "a/b".
    if (identifier.empty() || identifier == "." || identifier == ".." ||
        identifier.find('/') != std::string::npos)
        return {};
    std::filesystem::path home;
    // Only absolute values count: a relative XDG_CACHE_HOME is ignored and HOME is tried next, so
    // HOME=/home/u gives /home/u/.cache/<identifier>.
    if (const char* cache = std::getenv("XDG_CACHE_HOME"); cache && cache[0] == '/')
        home = cache;
    else if (const char* user = std::getenv("HOME"); user && user[0] == '/')
        home = std::filesystem::path(user) / ".cache";
    else
        return {};
    return home / identifier;
}

} // namespace

Client::Client(ClientConfig config) : m_config(std::move(config)) {
    // An empty arch is filled from the host, so the endpoint placeholders and package choice get a
    // value.
    if (m_config.arch.empty())
        m_config.arch = machine_architecture();
}

Result<Client> Client::create(const shell::App& app) {
    const auto& context = app.context();
    Settings settings;
    // Settings held by an existing Updater state take precedence. Otherwise the raw "updater"
    // plugin entry is parsed, and its absence is InvalidInput.
    if (app.has_state<Updater>()) {
        settings = app.state<Updater>().settings();
    } else {
        auto entry = context.config.plugins.find("updater");
        if (entry == context.config.plugins.end())
            return fail(ErrorCode::InvalidInput, "the context holds no updater settings");
        auto parsed = parse_settings(entry->second);
        if (!parsed)
            return tl::unexpected(parsed.error());
        settings = std::move(*parsed);
    }
    ClientConfig config;
    config.endpoints = settings.endpoints;
    config.pubkey = settings.pubkey;
    config.current_version = context.package_info.version;
    config.trusted_certificate = context.demo_certificate;
    // May be empty when no cache home is found; Package::create receives it as is.
    config.package_folder = cache_folder(context.config.identity.identifier);
    if (config.trusted_certificate)
        apply_test_overrides(config.limits);
    return Client(std::move(config));
}

std::string Client::user_agent() const {
    return "velmora-updater/" + m_config.current_version.to_string();
}

Result<std::optional<Release>> Client::check() const {
    const std::string current = m_config.current_version.to_string();
    const PlaceholderValues values{current, m_config.target, m_config.arch, m_config.bundle_type};
    std::optional<Error> last_error;
    std::optional<Manifest> manifest;
    nlohmann::json raw;
    // Endpoints are tried in order. A transport error or an unreadable manifest is remembered and
    // the next endpoint tried. A malformed URL, a 204, or a body that is not JSON ends the check
    // at once.
    for (const auto& endpoint : m_config.endpoints) {
        auto replaced = replace_placeholders(endpoint, values);
        auto url = url::Url::parse(replaced);
        if (!url)
            return fail(ErrorCode::InvalidInput, "the update endpoint " + replaced +
                                                     " is not a URL: " + url.error().message);
        http::Request request;
        request.url = url->href();
        request.accept = "application/json";
        request.user_agent = user_agent();
        request.max_body_bytes = m_config.limits.max_manifest_bytes;
        request.deadline = m_config.limits.manifest_deadline;
        // Points at this client's limits, which outlive the synchronous get call.
        request.limits = &m_config.limits;
        request.trusted_certificate = &m_config.trusted_certificate;
        auto response = http::get(request);
        if (!response) {
            last_error = response.error();
            continue;
        }
        // Statuses outside 200–299 are skipped without touching last_error, so an earlier
        // endpoint's failure can still decide the result.
        if (response->status < 200 || response->status > 299)
            continue;
        // A 204 means no update is offered; it returns an empty result without trying later
        // endpoints.
        if (response->status == 204)
            return std::optional<Release>();
        auto json = parse_json(response->body);
        if (!json)
            return tl::unexpected(json.error());
        auto read = read_manifest(*json);
        if (!read) {
            last_error = read.error();
            continue;
        }
        // A good manifest clears errors from earlier endpoints, so one success wins.
        last_error.reset();
        manifest = std::move(*read);
        raw = std::move(*json);
        break;
    }
    // If the first endpoint times out and the second answers 404, the timeout is returned. Only
    // when every endpoint gives a non-2xx status does the NotFound below apply.
    if (last_error)
        return tl::unexpected(*last_error);
    if (!manifest)
        return fail(ErrorCode::NotFound, "Could not fetch a valid release JSON from the remote");
    // An equal or older manifest version yields an empty result, not an error.
    if (!is_newer(manifest->version, m_config.current_version))
        return std::optional<Release>();
    // Once an update is known to exist, a manifest with no entry for this target, arch and bundle
    // type is an error rather than "no update".
    auto chosen = choose_package(*manifest, m_config.target, m_config.arch, m_config.bundle_type);
    if (!chosen)
        return tl::unexpected(chosen.error());
    Release release;
    release.version = manifest->version.to_string();
    release.current_version = current;
    release.notes = manifest->notes;
    release.pub_date = manifest->pub_date;
    release.platform_key = chosen->platform_key;
    release.download_url = chosen->entry.url;
    release.signature = chosen->entry.signature;
    release.raw_json = std::move(raw);
    release.pubkey = m_config.pubkey;
    return std::optional<Release>(std::move(release));
}

Result<Package>
Client::download(const Release& release,
                 const std::function<void(std::size_t, std::optional<std::uint64_t>)>& on_chunk,
                 const std::function<void()>& on_finish) const {
    // The package file is created before any network traffic, so an unusable folder fails without
    // a request.
    auto package = Package::create(m_config.package_folder);
    if (!package)
        return tl::unexpected(package.error());
    http::Request request;
    request.url = release.download_url;
    request.accept = "application/octet-stream";
    request.user_agent = user_agent();
    request.max_body_bytes = m_config.limits.max_package_bytes;
    // The body streams into the package instead of memory, capped by max_package_bytes.
    request.sink = &*package;
    request.limits = &m_config.limits;
    request.trusted_certificate = &m_config.trusted_certificate;
    request.on_chunk = on_chunk;
    auto response = http::get(request);
    if (!response)
        return tl::unexpected(response.error());
    // For example, 404 with reason "Not Found" gives "Download request failed with status: 404 Not
    // Found"; an empty reason adds no space.
    if (response->status < 200 || response->status > 299)
        return fail(ErrorCode::Refused,
                    "Download request failed with status: " + std::to_string(response->status) +
                        (response->reason.empty() ? "" : " ") + response->reason);
    // on_finish fires once the body has been received but before verification, so it does not mean
    // the package is valid.
    if (on_finish)
        on_finish();
    // Checked with the key configured in this client, which the release also carries.
    if (auto verified =
            verify_release_file(package->fd(), release.signature, m_config.pubkey, release.version);
        !verified)
        return tl::unexpected(verified.error());
    return package;
}

} // namespace platform::updater
