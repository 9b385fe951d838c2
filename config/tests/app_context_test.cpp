/*
 * Checks the context built by build_app_context field by field: identity and package data, bundle
 * and icon, front end, flags and scripts, the updater's settings, and whether two builds agree.
 * Each test builds its own context through build(), which hands in a default EmbeddedAssets.
 */
#include "config/app_context.h"
#include "config/build_settings.h"
#include "platform/shell/scripts/scripts.h"
#include "platform/updater/minisign.h"

#include <gtest/gtest.h>

namespace config {
namespace {

AppContext build() {
    auto context = build_app_context(std::make_unique<platform::shell::EmbeddedAssets>());
    // gtest evaluates the streamed message only when the check fails, so error() is read only for
    // a failed build.
    EXPECT_TRUE(context) << context.error().message;
    return std::move(*context);
}

TEST(AppContext, IdentityAndPackageInformation) {
    auto context = build();
    const auto& identity = context.config.identity;
    EXPECT_EQ(identity.product_name, "Velmora");
    EXPECT_EQ(identity.version, "1.0.3");
    EXPECT_EQ(identity.identifier, "com.tarnwick.Velmora.desktop");
    const auto& package = context.package_info;
    // package_info.name repeats the product name; the separate package name is checked as
    // package_name below.
    EXPECT_EQ(package.name, "Velmora");
    EXPECT_EQ(package.version.major, 1u);
    EXPECT_EQ(package.version.minor, 0u);
    EXPECT_EQ(package.version.patch, 3u);
    // Version text with no suffix must parse to empty pre-release and build parts.
    EXPECT_TRUE(package.version.pre_release.empty());
    EXPECT_TRUE(package.version.build.empty());
    EXPECT_EQ(package.authors, "Tarnwick");
    EXPECT_EQ(package.description, "Velmora for macOS and Windows");
    EXPECT_EQ(package.package_name, "velmora-desktop");
}

TEST(AppContext, BundleWindowsAndIcons) {
    auto context = build();
    EXPECT_EQ(
        context.config.bundle.icons,
        (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                                  "icons/icon.icns", "icons/icon.ico"}));
    EXPECT_EQ(context.config.bundle.macos.minimum_system_version, "10.13");
    EXPECT_TRUE(context.config.bundle.macos.hardened_runtime);
    EXPECT_TRUE(context.config.app.windows.empty());
    EXPECT_FALSE(context.config.app.tray_icon);
    EXPECT_FALSE(context.app_icon);
    EXPECT_FALSE(context.tray_icon);

    ASSERT_TRUE(context.default_window_icon);
    const auto& icon = *context.default_window_icon;
    EXPECT_EQ(icon.width, 32u);
    EXPECT_EQ(icon.height, 32u);
    ASSERT_EQ(icon.rgba.size(), 4096u);
    // The corner pixels are 0, 31, 992 and 1023. Their alpha byte sits at pixel*4+3, so pixel 1023
    // checks byte 4095, the last one.
    for (std::size_t pixel : {0u, 31u, 32u * 31u, 32u * 32u - 1u})
        EXPECT_EQ(icon.rgba[pixel * 4 + 3], 0) << "corner pixel " << pixel;
}

TEST(AppContext, FrontEndSecurityAndScripts) {
    auto context = build();
    // The front end is the root of the web host, keeping the trailing slash that parse_builtin_url
    // was given.
    EXPECT_EQ(context.config.build.frontend_location.href(),
              "https://" + std::string(web_host) + "/");
    const auto& app = context.config.app;
    EXPECT_TRUE(app.flags.with_global_shell);
    EXPECT_FALSE(app.flags.macos_private_api);
    EXPECT_FALSE(app.flags.enable_gtk_app_id);
    EXPECT_FALSE(app.security.content_security_policy);
    EXPECT_FALSE(app.security.freeze_prototype);
    EXPECT_FALSE(app.security.asset_protocol.enabled);
    EXPECT_FALSE(app.security.isolation);
    EXPECT_TRUE(app.security.capabilities.empty());

    namespace scripts = platform::shell::scripts;
    EXPECT_EQ(context.global_scripts,
              (std::vector<std::string_view>{scripts::core, scripts::autostart, scripts::opener,
                                             scripts::updater}));
    ASSERT_TRUE(context.assets);
    // build() passes a default EmbeddedAssets, so every lookup expects nothing stored.
    EXPECT_FALSE(context.assets->get("index.html"));
    EXPECT_TRUE(context.assets->list().empty());
    EXPECT_TRUE(context.assets->csp_hashes("index.html").empty());
}

TEST(AppContext, PluginSettingsHoldOnlyTheUpdater) {
    auto context = build();
    ASSERT_EQ(context.config.plugins.size(), 1u);
    const auto& updater = context.config.plugins.at("updater");
    // nlohmann::json's default object keeps its keys in byte order, so the dumps are compared
    // whole, key order included.
    EXPECT_EQ(
        updater.dump(),
        nlohmann::json({{"endpoints",
                         {"https://" + std::string(web_host) + "/desktop/{{target}}/latest.json"}},
                        {"pubkey", std::string(update_pubkey)},
                        {"windows", {{"installMode", "passive"}}}})
            .dump());
    // Keys in byte order, the endpoint an array even with one element.
    EXPECT_EQ(updater.dump().find("{\"endpoints\":["), 0u);

    const auto& pubkey = updater.at("pubkey").get_ref<const std::string&>();
    // The key must be 152 characters long. It must also decode to text with exactly two newlines,
    // the last at its end, which the public-key file parser accepts.
    EXPECT_EQ(pubkey.size(), 152u);
    auto file = platform::updater::decode_base64(pubkey);
    ASSERT_TRUE(file);
    std::string text(file->begin(), file->end());
    ASSERT_EQ(std::count(text.begin(), text.end(), '\n'), 2);
    EXPECT_EQ(text.back(), '\n');
    EXPECT_TRUE(platform::updater::parse_public_key_file(text));
}

TEST(AppContext, EveryBuildIsTheSame) {
    auto first = build();
    auto second = build();
    // The context is compared field by field rather than as one object.
    EXPECT_EQ(first.config.plugins, second.config.plugins);
    EXPECT_EQ(first.config.build.frontend_location, second.config.build.frontend_location);
    EXPECT_EQ(first.config.bundle.icons, second.config.bundle.icons);
    // Comparing data pointers requires both icons to point at the same embedded bytes, not at
    // copies.
    EXPECT_EQ(first.default_window_icon->rgba.data(), second.default_window_icon->rgba.data());
    // Only the sizes of the two permission tables are compared; each is built from the same four
    // keys.
    EXPECT_EQ(first.authority->table().allowed_commands.size(),
              second.authority->table().allowed_commands.size());
}

} // namespace
} // namespace config
