#pragma once

// Which downloads of a web view the user's actions led to. Each download saved brings up the
// file manager, so only these are always saved; the rest are a page's own (AutomaticDownloads).
//
// The engine says of each navigation whether a user gesture led to it (a link or button
// clicked, a form submitted), not of a download. So a navigation it marks so is kept here, by
// its address, until a download of that address starts: however long the server takes to
// answer, the download is then the user's; where the server redirects it, by the address it
// redirects to. Each such navigation is the newest press's, and each press leads to one
// download at most (as to one new window, UserActions): one click whose handler clicks ten
// download links has one download of the user's, not ten.
//
// A page's script may also start a download for the user a little after the click (an export
// that fetches a table first, then clicks a link to it as a blob: URL); the engine no longer
// counts that as a gesture. So a click that activated a control of the page (a link, a button;
// not a text field nor a blank part of the page) funds one such download within a few seconds,
// the time browsers let a gesture last. Clicks are stock while they last: two clicks on a slow
// export save two files. A click that led to a navigation the engine marks as a gesture funds
// that navigation's download alone.
//
// Typing funds nothing: a character typed is no request for a file, not even when the page's own
// handler of the key starts a download. Other keys do (Enter that sends a form, a shortcut with
// Ctrl). A hidden frame's download never takes a click: a page's timers and frames cannot ride on
// what the user does.
//
// Plain bookkeeping on the addresses and times given, in bounded memory however long they are;
// one per web view, on the main thread.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

namespace platform::shell::gtk {

class UserDownloads {
  public:
    using Clock = std::chrono::steady_clock;

    struct Settings {
        // How long after the press the engine may still ask for the navigation it led to: well
        // beyond its own delay, as for new windows.
        std::chrono::milliseconds press_lifetime{std::chrono::seconds(3)};
        // How long a server may take to answer a navigation of the user's with a download:
        // reports and exports can take minutes to make.
        std::chrono::milliseconds answer_wait{std::chrono::minutes(10)};
        // How long after a click a script of the page may start a download for it: the five
        // seconds browsers let a click's activation last.
        std::chrono::milliseconds click_lifetime{std::chrono::seconds(5)};
        // At most this many navigations and clicks are kept; the oldest go first.
        std::size_t capacity = 64;
    };

    UserDownloads() = default;
    explicit UserDownloads(Settings settings) : m_settings(settings) {}

    // The user pressed something on the web view at `now`; `number` names the press, unlike any
    // press before it. `typed`: the press was a character typed.
    void pressed(std::uint64_t number, Clock::time_point now, bool typed = false);
    // The newest press, `number`, activated a control of the page (a link, a button).
    void clicked(std::uint64_t number, Clock::time_point now);
    // A frame of the web view navigates to `uri`; `gesture`: the engine says a user gesture led
    // to it; `redirect`: the server sent the navigation there.
    void navigated(std::string_view uri, bool gesture, bool redirect, Clock::time_point now);
    // A frame other than the top one got its page's answer from `uri`: a download of it is that
    // frame's.
    void frame_answered(std::string_view uri, Clock::time_point now);
    // A download of `uri` starts at `now`: whether an action of the user led to it.
    [[nodiscard]] bool started(std::string_view uri, Clock::time_point now);

    // An address as kept: its length, a hash of it and its first characters, so that a long
    // data: address costs no more than a short one.
    struct Address {
        std::size_t length = 0;
        std::size_t hash = 0;
        std::string head;
        bool operator==(const Address&) const = default;
    };

  private:
    struct Press {
        std::uint64_t number = 0;
        Clock::time_point at;
        bool typed = false;
    };
    struct Navigation {
        Address address;
        Clock::time_point at;
        // The press that led to it; 0 for a redirect, which goes on with a navigation of its
        // own press.
        std::uint64_t press = 0;
        // The press was a character typed: what the navigation brings is not the user's.
        bool typed = false;
    };

    void forget_old(Clock::time_point now);
    bool is_spent(std::uint64_t press) const;

    Settings m_settings;
    std::optional<Press> m_newest;
    // The user's navigations that no download took yet, oldest first.
    std::deque<Navigation> m_navigations;
    // Presses that a download took already, newest last.
    std::deque<std::uint64_t> m_spent;
    // Addresses that frames other than the top one were answered from lately, oldest first.
    std::deque<Navigation> m_frame_answers;
    // Clicks on controls that nothing spent yet, oldest first.
    std::deque<Press> m_clicks;
};

} // namespace platform::shell::gtk
