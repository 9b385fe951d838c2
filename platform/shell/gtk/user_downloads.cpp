#include "platform/shell/gtk/user_downloads.h"

#include <algorithm>
#include <functional>
#include <utility>

namespace platform::shell::gtk {

namespace {

// How many characters of an address are kept as they are.
constexpr std::size_t kept_head = 256;

// An address without its fragment (the engine asks the server for the resource, and a download
// names the address it fetched, whatever part of the page the link pointed at), as kept.
UserDownloads::Address address_of(std::string_view uri) {
    const std::string_view resource = uri.substr(0, uri.find('#'));
    return {resource.size(), std::hash<std::string_view>{}(resource),
            std::string(resource.substr(0, kept_head))};
}

template <class T> void push_bounded(std::deque<T>& queue, T item, std::size_t capacity) {
    queue.push_back(std::move(item));
    while (queue.size() > capacity)
        queue.pop_front();
}

template <class T>
void drop_older(std::deque<T>& queue, UserDownloads::Clock::time_point now,
                std::chrono::milliseconds lifetime) {
    while (!queue.empty() && now - queue.front().at > lifetime)
        queue.pop_front();
}

} // namespace

void UserDownloads::pressed(std::uint64_t number, Clock::time_point now, bool typed) {
    m_newest = Press{number, now, typed};
}

void UserDownloads::clicked(std::uint64_t number, Clock::time_point now) {
    forget_old(now);
    push_bounded(m_clicks, Press{number, now}, m_settings.capacity);
}

void UserDownloads::navigated(std::string_view uri, bool gesture, bool redirect,
                              Clock::time_point now) {
    if (!gesture)
        return;
    forget_old(now);
    std::uint64_t press = 0;
    bool typed = false;
    if (!redirect) {
        if (!m_newest || now - m_newest->at > m_settings.press_lifetime)
            return;
        press = m_newest->number;
        typed = m_newest->typed;
        // The click led here: it funds what this navigation brings and nothing else.
        std::erase_if(m_clicks, [&](const Press& click) { return click.number == press; });
    }
    push_bounded(m_navigations, Navigation{address_of(uri), now, press, typed},
                 m_settings.capacity);
}

void UserDownloads::frame_answered(std::string_view uri, Clock::time_point now) {
    forget_old(now);
    push_bounded(m_frame_answers, Navigation{address_of(uri), now}, m_settings.capacity);
}

bool UserDownloads::started(std::string_view uri, Clock::time_point now) {
    forget_old(now);
    const Address address = address_of(uri);
    const auto is_address = [&](const Navigation& navigation) {
        return navigation.address == address;
    };
    // The engine may let one of several navigations of one press become the download, and
    // not the first: any of them is the press's one download.
    for (auto found = std::ranges::find_if(m_navigations, is_address); found != m_navigations.end();
         found = std::ranges::find_if(m_navigations, is_address)) {
        const std::uint64_t press = found->press;
        const bool typed = found->typed;
        m_navigations.erase(found);
        // The page's own handler of a key typed: it takes no click either.
        if (typed)
            return false;
        if (press == 0)
            return true;
        if (is_spent(press))
            continue;
        push_bounded(m_spent, press, m_settings.capacity);
        std::erase_if(m_navigations,
                      [&](const Navigation& navigation) { return navigation.press == press; });
        return true;
    }
    // A frame's own load: hidden frames are how pages download on their own.
    if (auto found = std::ranges::find_if(m_frame_answers, is_address);
        found != m_frame_answers.end()) {
        m_frame_answers.erase(found);
        return false;
    }
    if (m_clicks.empty())
        return false;
    m_clicks.pop_front();
    return true;
}

bool UserDownloads::is_spent(std::uint64_t press) const {
    return std::ranges::find(m_spent, press) != m_spent.end();
}

void UserDownloads::forget_old(Clock::time_point now) {
    drop_older(m_navigations, now, m_settings.answer_wait);
    drop_older(m_frame_answers, now, m_settings.click_lifetime);
    drop_older(m_clicks, now, m_settings.click_lifetime);
}

} // namespace platform::shell::gtk
