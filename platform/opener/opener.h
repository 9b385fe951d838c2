#pragma once

// The opener service: hands URLs to the desktop's default handler and, when asked, adds the
// link-click script to every page. Registered on the builder; found with App::state<Opener>().
// open_url may be called from any thread.

#include "platform/base/result.h"
#include "platform/shell/shell.h"

#include <string>
#include <string_view>

namespace platform::opener {

struct Options {
    // Adds the script that sends target="_blank" link clicks to `plugin:opener|open_url`.
    bool link_click_script = false;
};

class Opener final : public shell::Service {
  public:
    explicit Opener(Options options);

    std::string_view name() const override { return "opener"; }
    Result<void> start(shell::App& app) override;
    std::vector<std::string> page_scripts() const override;

    // Opens the URL with the default handler for its scheme; fails when there is none.
    [[nodiscard]] Result<void> open_url(const std::string& url) const;

  private:
    Options m_options;
};

} // namespace platform::opener
