#include "platform/single_instance/channel.h"

#include "platform/base/process.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <optional>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace platform::single_instance {

std::string socket_path(std::string_view identifier, std::string_view folder) {
    std::string name(identifier);
    std::replace_if(
        name.begin(), name.end(), [](char c) { return c == '-' || c == '.'; }, '_');
    std::string path(folder);
    if (path.empty() || path.back() != '/')
        path += '/';
    return path + name + "_si.sock";
}

std::optional<std::string> private_folder_problem(std::string_view folder,
                                                  std::string_view identifier) {
    const std::string name(folder);
    if (name.empty() || name.front() != '/')
        return name + " is not an absolute path";
    // sun_path holds 108 bytes with the terminating NUL.
    if (socket_path(identifier, folder).size() >= sizeof(sockaddr_un::sun_path))
        return name + " is too long a path for a socket in it";
    // Not followed: a link's target could be swapped after this check.
    struct stat st {};
    if (::lstat(name.c_str(), &st) != 0)
        return "cannot inspect " + name + ": " + std::strerror(errno);
    if (!S_ISDIR(st.st_mode))
        return name + " is not a directory";
    if (st.st_uid != ::geteuid())
        return name + " belongs to another user";
    if ((st.st_mode & 0077) != 0)
        return name + " is open to other users";
    if ((st.st_mode & 0700) != 0700)
        return name + " is not writable by its owner";
    return std::nullopt;
}

SocketLocation locate_socket(std::string_view identifier) {
    SocketLocation location;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && *runtime) {
        auto problem = private_folder_problem(runtime, identifier);
        if (!problem) {
            location.path = socket_path(identifier, runtime);
            return location;
        }
        location.passed_over = std::move(*problem);
    }
    location.path = socket_path(identifier, "/tmp");
    return location;
}

std::string encode_message(const std::string& cwd, const std::vector<std::string>& args) {
    std::string out = process::to_utf8_lossy(cwd);
    out.append(2, '\0');
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (i > 0)
            out += '\0';
        out += process::to_utf8_lossy(args[i]);
    }
    return out;
}

std::optional<Message> decode_message(const std::string& bytes) {
    if (!process::is_valid_utf8(bytes))
        return std::nullopt;
    Message message;
    std::string arguments;
    if (auto pair = bytes.find(std::string_view("\0\0", 2)); pair != std::string::npos) {
        message.cwd = bytes.substr(0, pair);
        arguments = bytes.substr(pair + 2);
    }
    std::string::size_type start = 0;
    while (true) {
        auto end = arguments.find('\0', start);
        if (end == std::string::npos) {
            message.args.push_back(arguments.substr(start));
            break;
        }
        message.args.push_back(arguments.substr(start, end - start));
        start = end + 1;
    }
    return message;
}

namespace {

class UniqueFd {
  public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : m_fd(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) {
            reset();
            m_fd = std::exchange(other.m_fd, -1);
        }
        return *this;
    }
    ~UniqueFd() { reset(); }

    int get() const { return m_fd; }
    explicit operator bool() const { return m_fd >= 0; }
    void reset() {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

  private:
    int m_fd = -1;
};

std::string errno_text(int error) {
    return std::strerror(error);
}

bool make_address(const std::string& path, sockaddr_un& address) {
    address = {};
    address.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof(address.sun_path))
        return false;
    std::memcpy(address.sun_path, path.data(), path.size());
    return true;
}

// The uid of the process at the other end of a connected Unix socket.
std::optional<uid_t> peer_uid(int fd) {
    ucred credentials{};
    socklen_t length = sizeof(credentials);
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0)
        return std::nullopt;
    return credentials.uid;
}

Claim standalone(std::string reason) {
    Claim claim;
    claim.outcome = Outcome::Standalone;
    claim.reason = std::move(reason);
    return claim;
}

// How long a new process waits for a running instance to take its connection and message.
// A hung instance must not hang every later start with it.
constexpr timeval send_timeout{5, 0};

} // namespace

struct Listener::State {
    std::string path;
    dev_t device = 0;
    ino_t inode = 0;
    UniqueFd socket;
    UniqueFd wake; // an eventfd; readable once stop() was asked
    OnMessage on_message;
    ListenerOptions options;
    uid_t owner = 0;

    std::atomic<bool> stopped{false};
    std::thread thread;

    using Clock = std::chrono::steady_clock;

    // One accepted connection whose message is still coming in.
    struct Connection {
        UniqueFd fd;
        std::string bytes;
        Clock::time_point deadline;
    };
    // In accept order, so the oldest, and the first to time out, is at the front.
    std::deque<Connection> open;

    // After a failure that may persist (out of memory): pause instead of spinning, but wake
    // at once for a stop.
    void back_off() {
        pollfd fds[1] = {{wake.get(), POLLIN, 0}};
        ::poll(fds, 1, 100);
    }

    enum class Read { Finished, Pending, Dropped };

    // Reads what the connection has to give now, without waiting. Finished: the sender
    // closed its end and `bytes` holds the message; Dropped: too long or a read error.
    Read read_available(Connection& connection) {
        char buffer[16384];
        while (true) {
            ssize_t n = ::read(connection.fd.get(), buffer, sizeof(buffer));
            if (n == 0)
                return Read::Finished;
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                if (errno == EAGAIN || errno == EWOULDBLOCK)
                    return Read::Pending;
                return Read::Dropped;
            }
            if (connection.bytes.size() + static_cast<std::size_t>(n) > options.max_message_bytes)
                return Read::Dropped;
            connection.bytes.append(buffer, static_cast<std::size_t>(n));
        }
    }

    // Calls on_message for a finished connection's bytes, if they are a message. Returns
    // false once a stop was asked, so the loop ends before serving anything more.
    bool deliver(const std::string& bytes) {
        if (auto message = decode_message(bytes)) {
            try {
                on_message(std::move(*message));
            } catch (...) {
                // A failing handler loses this one message, not the channel.
            }
        }
        return !stopped.load();
    }

    // Accepts what waits in the backlog, a bounded number per round so that a flood of
    // connections cannot keep the loop from its other work. Returns false on a stop.
    bool accept_waiting() {
        constexpr int accepts_per_round = 256;
        for (int i = 0; i < accepts_per_round; ++i) {
            UniqueFd fd(::accept4(socket.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
            if (!fd) {
                if (errno == EINTR || errno == ECONNABORTED)
                    continue;
                if ((errno == EMFILE || errno == ENFILE) && !open.empty()) {
                    // Out of descriptors: make room at the cost of the oldest sender.
                    open.pop_front();
                    continue;
                }
                if (errno != EAGAIN && errno != EWOULDBLOCK)
                    back_off();
                return true;
            }
            // The file's mode keeps other users out; the peer's credentials are the check
            // that holds even if the mode did not (a kernel that ignores it, a chmod by
            // someone).
            auto uid = peer_uid(fd.get());
            if (!uid || *uid != owner)
                continue;
            Connection connection{std::move(fd), {}, Clock::now() + options.read_timeout};
            // A second start has usually sent everything by now: serve it at once.
            switch (read_available(connection)) {
            case Read::Finished:
                if (!deliver(connection.bytes))
                    return false;
                continue;
            case Read::Dropped:
                continue;
            case Read::Pending:
                break;
            }
            if (options.max_connections == 0)
                continue;
            while (open.size() >= options.max_connections)
                open.pop_front();
            open.push_back(std::move(connection));
        }
        return true;
    }

    // Serves the connections that poll found readable; fds[2 + i] belongs to open[i].
    // Returns false on a stop.
    bool serve_ready(const std::vector<pollfd>& fds) {
        std::vector<std::string> messages;
        for (std::size_t i = 0; i < open.size(); ++i) {
            if (fds[i + 2].revents == 0)
                continue;
            auto read = read_available(open[i]);
            if (read == Read::Finished)
                messages.push_back(std::move(open[i].bytes));
            if (read != Read::Pending)
                open[i].fd.reset();
        }
        std::erase_if(open, [](const Connection& connection) { return !connection.fd; });
        for (const auto& bytes : messages)
            if (!deliver(bytes))
                return false;
        return true;
    }

    void drop_expired() {
        auto now = Clock::now();
        while (!open.empty() && open.front().deadline <= now)
            open.pop_front();
    }

    void listen_loop() {
        std::vector<pollfd> fds;
        while (true) {
            drop_expired();
            int timeout = -1;
            if (!open.empty()) {
                auto left = std::chrono::ceil<std::chrono::milliseconds>(open.front().deadline -
                                                                         Clock::now());
                timeout = static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, 60'000));
            }
            fds.clear();
            fds.push_back({socket.get(), POLLIN, 0});
            fds.push_back({wake.get(), POLLIN, 0});
            for (const auto& connection : open)
                fds.push_back({connection.fd.get(), POLLIN, 0});
            int ready = ::poll(fds.data(), fds.size(), timeout);
            if (ready < 0) {
                if (errno != EINTR)
                    back_off();
                continue;
            }
            if (fds[1].revents != 0 || stopped.load())
                return;
            if (ready == 0)
                continue;
            if (!serve_ready(fds))
                return;
            if (fds[0].revents != 0 && !accept_waiting())
                return;
        }
    }
};

Listener::Listener(std::shared_ptr<State> state) : m_state(std::move(state)) {}

Listener::~Listener() {
    stop();
}

const std::string& Listener::path() const {
    return m_state->path;
}

void Listener::stop() {
    // The first caller does the work; a stop from inside on_message while another thread
    // stops must not wait for that thread, which waits for it.
    if (m_state->stopped.exchange(true))
        return;
    std::uint64_t one = 1;
    [[maybe_unused]] auto written = ::write(m_state->wake.get(), &one, sizeof(one));
    if (m_state->thread.joinable()) {
        // From on_message the thread cannot wait for itself; it owns a share of the state
        // and ends on its own after the handler returns.
        if (m_state->thread.get_id() == std::this_thread::get_id())
            m_state->thread.detach();
        else
            m_state->thread.join();
    }
    // Remove the file only while it is still ours: someone may have removed it and another
    // instance bound a fresh socket at the same path. Our socket is still open here, which
    // keeps its inode alive, so no new file can carry the same number.
    struct stat st {};
    if (::lstat(m_state->path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) &&
        st.st_dev == m_state->device && st.st_ino == m_state->inode)
        ::unlink(m_state->path.c_str());
}

namespace {

// Sends the whole message to a running instance. Only after the peer is known to be ours:
// arguments and directory are not for other users' eyes.
bool send_all(int fd, const std::string& message) {
    std::size_t sent = 0;
    while (sent < message.size()) {
        ssize_t n = ::send(fd, message.data() + sent, message.size() - sent, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

// Where a new listening socket is made before it takes the shared name: beside it (a link
// must stay on one file system), unique to this process and this attempt, and short enough
// for an address when the shared path is.
std::string private_socket_path(const std::string& path) {
    static std::atomic<unsigned> attempts{0};
    const auto slash = path.rfind('/');
    const std::string folder =
        slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    return folder + ".s" + std::to_string(::getpid()) + "-" +
           std::to_string(attempts.fetch_add(1, std::memory_order_relaxed));
}

// Makes a listening socket and gives it the shared name only then, so that the name never
// stands for a socket that does not listen yet: a start that connects in that moment would
// take the new instance for a crashed one, remove its file and listen as a second instance.
// The name is taken by a link, which never replaces what is there: of two starts racing, one
// gets the name and the other hands over to it (nothing is returned then).
std::optional<Claim> listen_at(const std::string& path, Listener::OnMessage on_message,
                               ListenerOptions options) {
    const std::string private_path = private_socket_path(path);
    sockaddr_un address;
    if (!make_address(private_path, address))
        return standalone("unusable socket path: " + private_path);
    auto state = std::make_shared<Listener::State>();
    state->path = path;
    state->owner = ::geteuid();
    state->on_message = std::move(on_message);
    state->options = options;
    state->socket = UniqueFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!state->socket)
        return standalone("cannot create a socket: " + errno_text(errno));
    // The file must never be connectable by others, not even for a moment. Linux gives the
    // new file the socket's own mode (less the umask), so restrict the socket before bind.
    // Changing the umask instead would race with every other thread creating files.
    if (::fchmod(state->socket.get(), 0600) != 0)
        return standalone("cannot restrict the socket: " + errno_text(errno));
    // A run of ours that was killed between bind and link, under a process id used again.
    if (struct stat old{}; ::lstat(private_path.c_str(), &old) == 0 && S_ISSOCK(old.st_mode) &&
                           old.st_uid == ::geteuid())
        ::unlink(private_path.c_str());
    if (::bind(state->socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) !=
        0)
        return standalone("cannot bind " + private_path + ": " + errno_text(errno));

    auto give_up = [&](std::string reason) {
        ::unlink(private_path.c_str());
        return standalone(std::move(reason));
    };
    struct stat st {};
    if (::lstat(private_path.c_str(), &st) != 0)
        return give_up("cannot inspect " + private_path + ": " + errno_text(errno));
    state->device = st.st_dev;
    state->inode = st.st_ino;
    // Systems that ignore the socket's mode at bind: tighten it now. Other users cannot
    // replace our file in sticky /tmp meanwhile, and every peer is checked at accept anyway.
    if ((st.st_mode & 07777) != 0600 && ::chmod(private_path.c_str(), 0600) != 0)
        return give_up("cannot restrict " + private_path + ": " + errno_text(errno));
    if (::listen(state->socket.get(), SOMAXCONN) != 0)
        return give_up("cannot listen on " + private_path + ": " + errno_text(errno));
    state->wake = UniqueFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!state->wake)
        return give_up("cannot create a wake-up descriptor: " + errno_text(errno));
    if (::link(private_path.c_str(), path.c_str()) != 0) {
        if (errno != EEXIST)
            return give_up("cannot name the socket " + path + ": " + errno_text(errno));
        ::unlink(private_path.c_str());
        return std::nullopt;
    }
    ::unlink(private_path.c_str());
    try {
        // The thread holds its own share, so a stop from inside on_message can let it finish.
        state->thread = std::thread([state] {
            try {
                state->listen_loop();
            } catch (...) {
                // Nothing may escape a thread; the instance merely stops listening.
            }
        });
    } catch (const std::system_error& error) {
        // Named by now: the shared name goes, as nobody listens behind it.
        ::unlink(path.c_str());
        return standalone(std::string("cannot start the listener thread: ") + error.what());
    }
    Claim claim;
    claim.outcome = Outcome::Listening;
    claim.listener = std::make_unique<Listener>(std::move(state));
    return claim;
}

} // namespace

Claim hand_over_or_listen(const std::string& path, const std::string& message,
                          Listener::OnMessage on_message, ListenerOptions options) {
    sockaddr_un address;
    if (!make_address(path, address))
        return standalone("unusable socket path: " + path);
    const uid_t self = ::geteuid();

    // A stale file can be replaced by a racing start between our look and our unlink; then
    // we look again rather than remove a socket that just came alive.
    for (int attempt = 0; attempt < 3; ++attempt) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) {
            if (errno != ENOENT)
                return standalone("cannot inspect " + path + ": " + errno_text(errno));
            if (auto claim = listen_at(path, on_message, options))
                return std::move(*claim);
            continue; // another start got there first: hand over to it
        }
        // A symbolic link, a regular file or another user's socket: whoever put it there
        // could read our arguments or make us delete their choice of file.
        if (!S_ISSOCK(st.st_mode))
            return standalone(path + " is not a socket");
        if (st.st_uid != self)
            return standalone(path + " belongs to another user");

        UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (!fd)
            return standalone("cannot create a socket: " + errno_text(errno));
        // Bounds connect (a full backlog) and send alike on Unix sockets.
        ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &send_timeout, sizeof(send_timeout));
        int result;
        do {
            result =
                ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address));
        } while (result != 0 && errno == EINTR);
        if (result == 0) {
            auto uid = peer_uid(fd.get());
            if (!uid || *uid != self)
                return standalone("the instance at " + path + " runs as another user");
            if (!send_all(fd.get(), message))
                return standalone("cannot send to the instance at " + path + ": " +
                                  errno_text(errno));
            ::shutdown(fd.get(), SHUT_WR);
            Claim claim;
            claim.outcome = Outcome::HandedOver;
            return claim;
        }
        if (errno == ENOENT)
            continue; // the instance ended and removed its file meanwhile
        if (errno != ECONNREFUSED)
            return standalone("cannot connect to " + path + ": " + errno_text(errno));

        // Nobody accepts: an instance ended without removing its file.
        struct stat again {};
        if (::lstat(path.c_str(), &again) != 0) {
            if (errno == ENOENT)
                continue;
            return standalone("cannot inspect " + path + ": " + errno_text(errno));
        }
        if (again.st_dev != st.st_dev || again.st_ino != st.st_ino)
            continue;
        if (::unlink(path.c_str()) != 0 && errno != ENOENT)
            return standalone("cannot remove the stale " + path + ": " + errno_text(errno));
    }
    return standalone("the socket at " + path + " keeps changing");
}

} // namespace platform::single_instance
