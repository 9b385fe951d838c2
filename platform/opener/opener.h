#pragma once

// The opener service: hands URLs to the desktop's default handler, shows files in the file
// manager and, when asked, adds the link-click script to every page. Registered on the builder;
// found with App::state<Opener>().
//
// Pages choose the addresses that reach here, so open_url is guarded: which addresses may open
// and how is url_policy.h's, how many is open_limit.h's. It is the one way to the desktop's URL
// handlers; pages have no command of their own that leads there.

#include "platform/base/result.h"
#include "platform/opener/open_limit.h"
#include "platform/shell/shell.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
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
    // Asks the user in a modal dialog on `parent`, which names the URL and the default handler
    // for its scheme, whether to open the URL there; Cancel is the default answer. Opens it in
    // that application when the user agrees. Fails at once when no application handles the
    // scheme, the window is not the toolkit's or another question is still open; the answer
    // comes later, on the main thread.
    [[nodiscard]] virtual Result<void> ask_then_open_url(const std::string& url,
                                                         const shell::NativeWindow& parent) = 0;
    // Shows the file selected in the file manager (org.freedesktop.FileManager1.ShowItems);
    // when no file manager takes the request, opens the file's folder with the default handler
    // for folders. Fails at once when the file does not exist or there is nothing to ask; the
    // file manager's answer comes later, on the calling thread's main context.
    //
    // Once a file manager has the request the folder is not opened, also when its answer does
    // not come in time (show_items.h).
    [[nodiscard]] virtual Result<void> reveal(const std::string& path) = 0;
    // For tests: how long reveal waits for the file manager's answer from now on.
    virtual void set_show_items_timeout(std::chrono::milliseconds /*timeout*/) {}
};

// The desktop of the session: GIO's default handlers and the session bus.
std::shared_ptr<Desktop> make_desktop();

// Who asks the opener to open an address.
struct OpenRequest {
    // The user's action the address is charged to, as the window shell numbered it
    // (shell::NewWindowRequest); none refuses the address.
    std::optional<std::uint64_t> user_action;
    // The window to ask the user on before an address of a scheme other than http, https,
    // mailto and tel opens; none refuses such addresses.
    std::optional<shell::Window> window;
};

// Lives as long as the application; every operation runs on the main thread.
class Opener final : public shell::Service {
  public:
    explicit Opener(Options options, std::shared_ptr<Desktop> desktop = make_desktop());

    std::string_view name() const override { return "opener"; }
    Result<void> start(shell::App& app) override;
    std::vector<std::string> page_scripts() const override;

    // Opens an address in the default handler for its scheme: at once for http, https, mailto
    // and tel, after the user agreed for other schemes. Refused: addresses GIO resolves to
    // something local, mailto: addresses that ask for an attachment, text without a URL scheme,
    // a request without an unspent user action, and requests beyond the bound per minute. The
    // first drop of a burst of the last two writes one line to standard error.
    [[nodiscard]] Result<void> open_url(const std::string& url, const OpenRequest& request);
    [[nodiscard]] Result<void> reveal_item_in_dir(const std::string& path) const;

    // For tests: the desktop the opener hands its work to from now on. Call before the
    // application runs.
    void replace_desktop(std::shared_ptr<Desktop> desktop) { m_desktop = std::move(desktop); }

    // For tests: the limit from now on (fresh, with the given settings).
    void replace_limit(OpenLimit::Settings settings) { m_limit = OpenLimit(settings); }

  private:
    Result<void> drop(const std::string& url, const std::string& why,
                      OpenLimit::Clock::time_point now);

    Options m_options;
    std::shared_ptr<Desktop> m_desktop;
    OpenLimit m_limit;
};

} // namespace platform::opener
