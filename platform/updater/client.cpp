#include "platform/updater/client.h"

#include "platform/updater/updater.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

namespace platform::updater {

namespace {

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
    auto number = [](const char* name) -> std::optional<std::uint64_t> {
        const char* text = std::getenv(name);
        if (!text || !*text)
            return std::nullopt;
        char* end = nullptr;
        errno = 0;
        unsigned long long value = std::strtoull(text, &end, 10);
        if (errno != 0 || *end != '\0' || text[0] == '-')
            return std::nullopt;
        return value;
    };
    if (auto value = number("VELMORA_TEST_UPDATE_STALL_SECONDS"))
        limits.stall_timeout = std::chrono::seconds(*value);
    if (auto value = number("VELMORA_TEST_UPDATE_MAX_MANIFEST_BYTES"))
        limits.max_manifest_bytes = *value;
    if (auto value = number("VELMORA_TEST_UPDATE_MAX_PACKAGE_BYTES"))
        limits.max_package_bytes = *value;
}

} // namespace

Client::Client(ClientConfig config) : m_config(std::move(config)) {
    if (m_config.arch.empty())
        m_config.arch = machine_architecture();
}

Result<Client> Client::create(const shell::App& app) {
    const auto& context = app.context();
    Settings settings;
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
    if (config.trusted_certificate)
        apply_test_overrides(config.limits);
    return Client(std::move(config));
}

Result<std::optional<Release>> Client::check() const {
    return fail(ErrorCode::Unavailable, "the update check is not built yet");
}

Result<std::vector<std::uint8_t>>
Client::download(const Release&,
                 const std::function<void(std::size_t, std::optional<std::uint64_t>)>&,
                 const std::function<void()>&) const {
    return fail(ErrorCode::Unavailable, "the update download is not built yet");
}

Result<void> install(const Release& release, std::span<const std::uint8_t> package) {
    auto bundle = running_bundle();
    if (!bundle)
        return tl::unexpected(bundle.error());
    return install(release, package, *bundle);
}

Result<void> install(const Release&, std::span<const std::uint8_t>, const std::filesystem::path&) {
    return fail(ErrorCode::Unavailable, "the update install is not built yet");
}

Result<std::filesystem::path> running_bundle() {
    std::error_code error;
    auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error)
        return fail(ErrorCode::Io, "cannot find the running executable: " + error.message());
    auto macos = executable.parent_path();
    auto contents = macos.parent_path();
    if (macos.filename() != "MacOS" || contents.filename() != "Contents")
        return fail(ErrorCode::NotFound, "the running executable " + executable.string() +
                                             " does not lie in an application bundle");
    return contents.parent_path();
}

std::filesystem::path bundle_executable(const std::filesystem::path& bundle) {
    return bundle / "Contents" / "MacOS" / "velmora";
}

} // namespace platform::updater
