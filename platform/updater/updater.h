#pragma once

// The update client service. It takes its settings from the context's "updater" entry when
// the application is built, and refuses to start on settings that are missing, malformed or
// that would weaken its checks (an endpoint that is not HTTPS, a key that is not a minisign
// Ed25519 key). Found with App::state<Updater>(); the settings are read-only after start.

#include "platform/shell/shell.h"
#include "platform/updater/minisign.h"

#include <string>
#include <vector>

namespace platform::updater {

struct Settings {
    std::vector<std::string> endpoints; // may hold the placeholder {{target}}
    PublicKey pubkey;
    std::string windows_install_mode;
};

// Reads the update client's settings value.
[[nodiscard]] Result<Settings> parse_settings(const nlohmann::json& value);

class Updater final : public shell::Service {
  public:
    Updater() = default;
    std::string_view name() const override { return "updater"; }
    Result<void> start(shell::App& app) override;

    const Settings& settings() const { return m_settings; }

  private:
    Settings m_settings;
};

} // namespace platform::updater
