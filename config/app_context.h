#pragma once

// The compiled-in application context: identity, package information, front end, security
// settings, icons, update-client settings, permission authority and the global page scripts.

#include "platform/shell/context.h"

#include <memory>

namespace config {

using AppContext = platform::shell::Context;

inline constexpr std::string_view product_name = "Velmora";
inline constexpr std::string_view version_text = "1.0.3";
inline constexpr std::string_view identifier = "com.tarnwick.Velmora.desktop";

// Builds the context from values compiled into the executable; reads no file, environment or
// argument, so every run builds the same context. Fails when a built-in value does not parse
// (the web host above all, which enters several URLs).
[[nodiscard]] platform::Result<AppContext>
build_app_context(std::unique_ptr<platform::shell::EmbeddedAssets> assets);

// The update client's settings: {"endpoints": [...], "pubkey": "...", "windows": {...}}.
nlohmann::json update_settings(std::string_view web_host, std::string_view pubkey);

// The 32 x 32 RGBA default window icon held in the executable.
platform::shell::Image default_window_icon();

} // namespace config
