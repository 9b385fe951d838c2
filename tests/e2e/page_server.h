#pragma once

// A tiny HTTP/1.1 server for the end-to-end tests: it serves fixed pages from memory on a
// loopback port and records every request it receives. Pages reach it under two origins,
// http://localhost:PORT and http://127.0.0.1:PORT, which the permission table judges apart.
//
// It runs on a thread of its own; requests() is safe from any thread.

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace e2e {

struct Page {
    std::string content_type = "text/html; charset=utf-8";
    std::string body;
    // Further header lines, each without its line end ("Content-Disposition: attachment").
    std::vector<std::string> headers;
};

class PageServer {
  public:
    // `on_request` runs on the server thread after each request is recorded (tests use it to
    // wake the loop they wait in).
    explicit PageServer(std::function<void()> on_request = {});
    ~PageServer();
    PageServer(const PageServer&) = delete;
    PageServer& operator=(const PageServer&) = delete;

    // Pages by path (without query). Set them before a page asks for them.
    void set_page(const std::string& path, Page page);
    void set_html(const std::string& path, std::string html) {
        Page page;
        page.body = std::move(html);
        set_page(path, std::move(page));
    }

    std::uint16_t port() const { return m_port; }
    std::string localhost_url(const std::string& path) const;
    std::string loopback_ip_url(const std::string& path) const;

    // The request targets received so far (path and query), in arrival order.
    std::vector<std::string> requests() const;

  private:
    void serve();
    void answer(int connection);

    int m_listen4 = -1;
    int m_listen6 = -1;
    int m_stop[2] = {-1, -1};
    std::uint16_t m_port = 0;
    std::function<void()> m_on_request;
    mutable std::mutex m_mutex;
    std::map<std::string, Page> m_pages;
    std::vector<std::string> m_requests;
    std::thread m_thread;
};

} // namespace e2e
