/*
 * Turns the "updater" entry of the application context into Settings and keeps them in the
 * service. parse_settings checks the JSON value field by field and fails with InvalidInput at the
 * first problem: endpoints must be a non-empty array of HTTPS URL strings, and pubkey must be an
 * encoded public key. The windows install mode is optional. Updater::start finds the entry in the
 * context's plugin config and stores the parsed settings only when parsing succeeds.
 */
#include "platform/updater/updater.h"

#include "platform/url/url.h"

namespace platform::updater {

Result<Settings> parse_settings(const nlohmann::json& value) {
    if (!value.is_object())
        return fail(ErrorCode::InvalidInput, "the updater settings are not an object");
    Settings settings;
    auto endpoints = value.find("endpoints");
    // An empty array is refused like a missing one, so a service that has started always has an
    // endpoint.
    if (endpoints == value.end() || !endpoints->is_array() || endpoints->empty())
        return fail(ErrorCode::InvalidInput, "the updater settings name no endpoints");
    for (const auto& endpoint : *endpoints) {
        if (!endpoint.is_string())
            return fail(ErrorCode::InvalidInput, "an updater endpoint is not a string");
        const auto& text = endpoint.get_ref<const std::string&>();
        auto url = url::Url::parse(text);
        if (!url)
            return fail(ErrorCode::InvalidInput, "the updater endpoint " + text + " is not a URL");
        // Release manifests name what gets installed: they never travel in the clear.
        if (url->scheme() != "https")
            return fail(ErrorCode::InvalidInput, "the updater endpoint " + text + " is not HTTPS");
        // Keeps the text as written rather than the parsed URL, so a placeholder in it stays
        // untouched.
        settings.endpoints.push_back(text);
    }
    auto pubkey = value.find("pubkey");
    if (pubkey == value.end() || !pubkey->is_string())
        return fail(ErrorCode::InvalidInput, "the updater settings hold no public key");
    auto key = parse_encoded_public_key(pubkey->get_ref<const std::string&>());
    if (!key)
        return fail(ErrorCode::InvalidInput,
                    "the updater public key is unusable: " + key.error().message);
    settings.pubkey = *key;
    // Optional: a missing or non-object "windows" value, or a non-string installMode, leaves the
    // mode an empty string.
    if (auto windows = value.find("windows"); windows != value.end() && windows->is_object()) {
        if (auto mode = windows->find("installMode"); mode != windows->end() && mode->is_string())
            settings.windows_install_mode = mode->get<std::string>();
    }
    return settings;
}

Result<void> Updater::start(shell::App& app) {
    const auto& plugins = app.context().config.plugins;
    auto entry = plugins.find("updater");
    if (entry == plugins.end())
        return fail(ErrorCode::InvalidInput, "the context holds no updater settings");
    auto settings = parse_settings(entry->second);
    // Passes the parser's error through unchanged.
    if (!settings)
        return tl::unexpected(settings.error());
    // Assigned only after a full success, so a failed start leaves m_settings as it was.
    m_settings = std::move(*settings);
    return {};
}

} // namespace platform::updater
