#include "page_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace e2e {

namespace {

int listen_on(int family, std::uint16_t port) {
    int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    int bound = -1;
    if (family == AF_INET) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    } else {
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &yes, sizeof yes);
        sockaddr_in6 address{};
        address.sin6_family = AF_INET6;
        address.sin6_port = htons(port);
        address.sin6_addr = in6addr_loopback;
        bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    }
    if (bound != 0 || ::listen(fd, 16) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

std::uint16_t bound_port(int fd) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

void send_all(int fd, const std::string& data) {
    std::size_t sent = 0;
    while (sent < data.size()) {
        ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return;
        sent += static_cast<std::size_t>(n);
    }
}

} // namespace

PageServer::PageServer(std::function<void()> on_request) : m_on_request(std::move(on_request)) {
    m_listen4 = listen_on(AF_INET, 0);
    if (m_listen4 < 0)
        throw std::runtime_error(std::string("cannot listen on 127.0.0.1: ") +
                                 std::strerror(errno));
    m_port = bound_port(m_listen4);
    // "localhost" may resolve to ::1 first; serve it there too when the machine has IPv6.
    m_listen6 = listen_on(AF_INET6, m_port);
    if (::pipe2(m_stop, O_CLOEXEC) != 0)
        throw std::runtime_error("cannot make the server's stop pipe");
    m_thread = std::thread([this] { serve(); });
}

PageServer::~PageServer() {
    (void)::write(m_stop[1], "x", 1);
    m_thread.join();
    for (int fd : {m_listen4, m_listen6, m_stop[0], m_stop[1]})
        if (fd >= 0)
            ::close(fd);
}

void PageServer::set_page(const std::string& path, Page page) {
    std::lock_guard lock(m_mutex);
    m_pages[path] = std::move(page);
}

std::string PageServer::localhost_url(const std::string& path) const {
    return "http://localhost:" + std::to_string(m_port) + path;
}

std::string PageServer::loopback_ip_url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(m_port) + path;
}

std::vector<std::string> PageServer::requests() const {
    std::lock_guard lock(m_mutex);
    return m_requests;
}

void PageServer::serve() {
    std::vector<std::thread> connections;
    for (;;) {
        pollfd fds[3] = {{m_stop[0], POLLIN, 0}, {m_listen4, POLLIN, 0}, {m_listen6, POLLIN, 0}};
        const nfds_t count = m_listen6 >= 0 ? 3 : 2;
        if (::poll(fds, count, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (fds[0].revents != 0)
            break;
        for (nfds_t i = 1; i < count; ++i) {
            if (!(fds[i].revents & POLLIN))
                continue;
            int connection = ::accept4(fds[i].fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0)
                continue;
            // One thread per connection: the engine opens connections ahead of requests and may
            // leave them idle, which must not hold up the next request.
            connections.emplace_back([this, connection] {
                answer(connection);
                ::close(connection);
            });
        }
    }
    for (std::thread& connection : connections)
        connection.join();
}

void PageServer::answer(int connection) {
    std::string request;
    char buffer[4096];
    while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
        // Wait for the client or for the server to stop, whichever comes first.
        pollfd fds[2] = {{connection, POLLIN, 0}, {m_stop[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (fds[1].revents != 0)
            return;
        ssize_t n = ::recv(connection, buffer, sizeof buffer, 0);
        if (n <= 0)
            return;
        request.append(buffer, static_cast<std::size_t>(n));
    }
    // "GET /path?query HTTP/1.1"
    const auto first_space = request.find(' ');
    const auto second_space = request.find(' ', first_space + 1);
    if (first_space == std::string::npos || second_space == std::string::npos)
        return;
    const std::string target = request.substr(first_space + 1, second_space - first_space - 1);
    const std::string path = target.substr(0, target.find('?'));

    std::string response;
    {
        std::lock_guard lock(m_mutex);
        m_requests.push_back(target);
        auto page = m_pages.find(path);
        if (page == m_pages.end()) {
            response = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        } else {
            response = "HTTP/1.1 200 OK\r\nContent-Type: " + page->second.content_type +
                       "\r\nContent-Length: " + std::to_string(page->second.body.size()) +
                       "\r\nCache-Control: no-store\r\nConnection: close\r\n";
            for (const std::string& header : page->second.headers)
                response += header + "\r\n";
            response += "\r\n" + page->second.body;
        }
    }
    send_all(connection, response);
    if (m_on_request)
        m_on_request();
}

} // namespace e2e
