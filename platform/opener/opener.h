#pragma once

// The opener service: hands URLs to the desktop's default handler, shows files in the file
// manager and, when asked, adds the link-click script to every page. Registered on the builder;
// found with App::state<Opener>().

#include "platform/base/result.h"
#include "platform/shell/shell.h"

#include <memory>
#include <string>
#include <string_view>

namespace platform::opener {

struct Options {
    // Adds the script that takes over link clicks meant for a new window (see
    // scripts/opener_links.js).
    bool link_click_script = false;
};

// What the opener asks of the desktop. The real one is GIO and the session bus
// (make_desktop()); tests give one that records.
class Desktop {
  public:
    virtual ~Desktop() = default;
    // Opens the URL with the default handler for its scheme, as the freedesktop MIME-apps rules
    // choose it (x-scheme-handler/<scheme>). Fails when no application handles it.
    [[nodiscard]] virtual Result<void> open_url(const std::string& url) = 0;
    // Shows the file selected in the file manager (org.freedesktop.FileManager1.ShowItems);
    // when no file manager takes the request, opens the file's folder with the default handler
    // for folders. Fails at once when the file does not exist or there is nothing to ask; the
    // file manager's answer comes later, on the calling thread's main context.
    [[nodiscard]] virtual Result<void> reveal(const std::string& path) = 0;
};

// The desktop of the session: GIO's default handlers and the session bus.
std::shared_ptr<Desktop> make_desktop();

// Lives as long as the application; every operation runs on the main thread.
class Opener final : public shell::Service {
  public:
    explicit Opener(Options options, std::shared_ptr<Desktop> desktop = make_desktop());

    std::string_view name() const override { return "opener"; }
    Result<void> start(shell::App& app) override;
    std::vector<std::string> page_scripts() const override;

    // Opens an address in the default handler for its scheme. Local files (file: URLs) and text
    // without a URL scheme are refused.
    [[nodiscard]] Result<void> open_url(const std::string& url) const;
    [[nodiscard]] Result<void> reveal_item_in_dir(const std::string& path) const;

    // For tests: the desktop the opener hands its work to from now on. Call before the
    // application runs.
    void replace_desktop(std::shared_ptr<Desktop> desktop) { m_desktop = std::move(desktop); }

  private:
    Options m_options;
    std::shared_ptr<Desktop> m_desktop;
};

} // namespace platform::opener
