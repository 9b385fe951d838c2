#pragma once

// The application context: everything the window shell must know before it starts. The
// program builds it once, off the main thread, and hands it to the shell, which owns it
// until the process ends. Nothing in it changes afterwards, so reading it from any thread
// is safe.

#include "platform/semver/semver.h"
#include "platform/shell/acl.h"
#include "platform/url/url.h"

#include <cstdint>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform::shell {

struct Identity {
    std::string product_name;
    std::string version;
    std::string identifier;
};

struct AppFlags {
    bool with_global_shell = false; // the global script object in every page
    bool macos_private_api = false;
    bool enable_gtk_app_id = false;
};

struct AssetProtocol {
    bool enabled = false;
    std::vector<std::string> scope;
};

struct SecuritySettings {
    std::optional<std::string> content_security_policy;
    std::optional<std::string> dev_content_security_policy;
    bool dangerous_disable_asset_csp_modification = false;
    bool freeze_prototype = false;
    AssetProtocol asset_protocol;
    bool isolation = false;
    std::optional<std::map<std::string, std::string>> headers;
    std::vector<std::string> capabilities;
};

struct WindowDescription {
    std::string label;
};

struct AppSection {
    std::vector<WindowDescription> windows;
    std::optional<std::string> tray_icon;
    std::optional<std::string> directories_override;
    SecuritySettings security;
    AppFlags flags;
};

struct BuildSection {
    url::Url frontend_location;
    std::optional<std::string> dev_url;
};

struct Point {
    int x = 0;
    int y = 0;
};

struct MacOsBundle {
    std::string minimum_system_version;
    bool hardened_runtime = false;
    int dmg_window_width = 0;
    int dmg_window_height = 0;
    Point dmg_app_position;
    Point dmg_applications_folder_position;
};

struct BundleSection {
    std::vector<std::string> icons;
    MacOsBundle macos;
};

struct Config {
    Identity identity;
    AppSection app;
    BuildSection build;
    BundleSection bundle;
    // Service name -> that service's settings. Ordered by name.
    std::map<std::string, nlohmann::json> plugins;
};

struct PackageInfo {
    std::string name;
    semver::Version version;
    std::string_view authors;
    std::string_view description;
    std::string_view package_name;
};

// An RGBA image (8 bits per channel, not premultiplied, rows top to bottom) in constant data.
struct Image {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::span<const std::uint8_t> rgba;
};

// Files the shell would serve itself. This system serves none, but the shell asks.
class Assets {
  public:
    virtual ~Assets() = default;
    virtual std::optional<std::span<const std::uint8_t>> get(std::string_view path) const = 0;
    virtual std::vector<std::string> list() const = 0;
    virtual std::vector<std::string> csp_hashes(std::string_view path) const = 0;
};

// An asset set held in the executable: files by path, per-page policy hashes by path and
// policy hashes for all pages.
class EmbeddedAssets final : public Assets {
  public:
    EmbeddedAssets() = default;
    std::optional<std::span<const std::uint8_t>> get(std::string_view path) const override;
    std::vector<std::string> list() const override;
    std::vector<std::string> csp_hashes(std::string_view path) const override;

  private:
    std::map<std::string, std::span<const std::uint8_t>, std::less<>> m_files;
    std::map<std::string, std::vector<std::string>, std::less<>> m_page_hashes;
    std::vector<std::string> m_global_hashes;
};

// A certificate trusted for one host beside the system's trust store. Only demo and test builds,
// made for a local stand-in of the web application, carry one; release builds never do.
struct TrustedCertificate {
    std::string host; // without a port
    std::string pem;
};

struct Context {
    Config config;
    PackageInfo package_info;
    std::optional<Image> app_icon;
    std::optional<Image> default_window_icon;
    std::optional<Image> tray_icon;
    std::shared_ptr<const acl::Authority> authority;
    std::unique_ptr<Assets> assets;
    // Scripts run at the start of every page of every webview, in this order.
    std::vector<std::string_view> global_scripts;
    std::optional<TrustedCertificate> demo_certificate;
};

} // namespace platform::shell
