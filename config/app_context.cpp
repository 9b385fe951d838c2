/*
 * Assembles the shell context from constants compiled into the program, all in one pass through
 * build_app_context. The front-end URL is parsed from the web host first and kept to the end,
 * because the optional demo certificate takes its host. The update settings, package version and
 * permission table come from the same build-time values. Any parse or compile failure returns
 * early with its error, which drops the partly built context and the assets handed in.
 */
#include "config/app_context.h"

#include "config/build_settings.h"
#include "config/permissions.h"
#include "platform/shell/scripts/scripts.h"

#include <string>

namespace config {

// icons/32x32.rgba, embedded at build time.
extern const std::string_view default_window_icon_rgba;
#ifdef VELMORA_HAS_DEMO_CERTIFICATE
extern const std::string_view demo_certificate_pem;
#endif

namespace {

using platform::Result;
using platform::shell::Context;

constexpr std::string_view package_authors = "Tarnwick";
constexpr std::string_view package_description = "Velmora for macOS and Windows";
constexpr std::string_view package_name = "velmora-desktop";

// Keeps the parser's error code but puts the offending text in the message, so a bad build-time
// host is named in the failure.
Result<platform::url::Url> parse_builtin_url(const std::string& text) {
    auto url = platform::url::Url::parse(text);
    if (!url)
        return platform::fail(url.error().code, "the built-in URL " + text +
                                                    " does not parse: " + url.error().message);
    return url;
}

} // namespace

// The single endpoint is a template string: {{target}} is written literally and not substituted
// here, and a port carried in web_host stays in the URL.
nlohmann::json update_settings(std::string_view web_host, std::string_view pubkey) {
    nlohmann::json settings = nlohmann::json::object();
    settings["endpoints"] = nlohmann::json::array(
        {"https://" + std::string(web_host) + "/desktop/{{target}}/latest.json"});
    settings["pubkey"] = std::string(pubkey);
    settings["windows"] = nlohmann::json{{"installMode", "passive"}};
    return settings;
}

platform::shell::Image default_window_icon() {
    // The span views the embedded bytes in place; the tests expect 4096 of them, 32 × 32 pixels of
    // four bytes each.
    return {32, 32,
            std::span(reinterpret_cast<const std::uint8_t*>(default_window_icon_rgba.data()),
                      default_window_icon_rgba.size())};
}

Result<AppContext> build_app_context(std::unique_ptr<platform::shell::EmbeddedAssets> assets) {
    Context context;
    auto& config = context.config;

    config.identity = {std::string(product_name), std::string(version_text),
                       std::string(identifier)};

    auto frontend = parse_builtin_url("https://" + std::string(web_host) + "/");
    if (!frontend)
        return tl::unexpected(frontend.error());
    config.build.frontend_location = *frontend;

    config.bundle.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                           "icons/icon.icns", "icons/icon.ico"};
    // The first two fields are the minimum system version and the hardened-runtime switch, as the
    // tests read them.
    config.bundle.macos = {"10.13", true, 660, 400, {180, 170}, {480, 170}};

    config.plugins.emplace("updater", update_settings(web_host, update_pubkey));

    // Only the global script object is switched on; the pages get it from the scripts below.
    config.app.flags.with_global_shell = true;

    context.assets = std::move(assets);

    auto version = platform::semver::Version::parse(std::string(version_text));
    if (!version)
        return platform::fail(version.error().code,
                              "the package version does not parse: " + version.error().message);
    context.package_info = {std::string(product_name), *version, package_authors,
                            package_description, package_name};

    auto table = make_permission_table(web_host, second_domain);
    if (!table)
        return tl::unexpected(table.error());
    context.authority = std::make_shared<const platform::shell::acl::Authority>(std::move(*table));

    context.default_window_icon = default_window_icon();
    namespace scripts = platform::shell::scripts;
    context.global_scripts = {scripts::core, scripts::autostart, scripts::opener, scripts::updater};
#ifdef VELMORA_HAS_DEMO_CERTIFICATE
    // Takes the host from the parsed front end, so this step must stay after that parse has
    // succeeded.
    context.demo_certificate =
        platform::shell::TrustedCertificate{frontend->host(), std::string(demo_certificate_pem)};
#endif
    return context;
}

} // namespace config
