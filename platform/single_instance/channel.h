#pragma once

// The second-launch channel: one Unix-domain stream socket per user and application. A new
// process either hands its working directory and arguments to the instance listening there
// and ends, or becomes that instance itself.
//
// Trust boundary: the socket lives in the user's private runtime folder ($XDG_RUNTIME_DIR),
// which nobody else can enter. Without one it lives in world-writable /tmp, where any local
// user can create files under our name; there we only ever connect to, remove or accept
// through a socket that our own effective user owns and talks through, and anything else at
// the path makes the process run on its own, not listening, and leaves the path untouched.
// Every peer's credentials are checked wherever the socket lives.
//
// Threads: the free functions are safe from any thread (locate_socket reads the environment).
// A Listener delivers messages on its own thread; its stop() may be called from any thread.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::single_instance {

// "<folder>/<identifier>_si.sock", with every '-' and '.' of the identifier replaced by '_'.
std::string socket_path(std::string_view identifier, std::string_view folder);

// Why `folder` cannot hold the socket out of other users' reach, or nullopt when it can: it
// must be an absolute path to a real directory (not a link) that this effective user owns,
// may enter and write, and that grants group and others nothing; and the socket's path in it
// must fit a socket address.
std::optional<std::string> private_folder_problem(std::string_view folder,
                                                  std::string_view identifier);

// Where the socket of an application lives, and why the private folder was passed over.
struct SocketLocation {
    std::string path;
    // Set when $XDG_RUNTIME_DIR is set but unusable and /tmp serves instead: why.
    std::string passed_over;
};

// $XDG_RUNTIME_DIR when it is set and private_folder_problem finds nothing wrong with it,
// else /tmp.
SocketLocation locate_socket(std::string_view identifier);

// One second start as it arrives at the running instance.
struct Message {
    std::string cwd;
    std::vector<std::string> args;

    bool operator==(const Message&) const = default;
};

// The bytes a new process sends: the directory, two NUL bytes, then the arguments joined by
// one NUL (none after the last). Bytes that are not valid UTF-8 become U+FFFD.
std::string encode_message(const std::string& cwd, const std::vector<std::string>& args);

// The receiving side's reading. A message that is not valid UTF-8 is dropped (nullopt).
// Everything before the first pair of NUL bytes is the directory, the rest the argument part;
// without a pair both are empty. The argument part is split at every NUL byte, so an empty
// argument part gives one empty argument, not an empty list: {"", {""}} for an empty
// message or one without a pair. Arguments always include the program path, so a real
// sender never produces that case.
std::optional<Message> decode_message(const std::string& bytes);

struct ListenerOptions {
    // A connection that sends more than this is dropped unread: no message is that long.
    std::size_t max_message_bytes = std::size_t{1} << 20;
    // A sender that neither finishes nor closes within this time is dropped, so that stuck
    // peers do not hold connections and memory for ever.
    std::chrono::milliseconds read_timeout{5000};
    // Connections read at the same time. When one more arrives, the oldest unfinished one is
    // dropped: a second start sends its whole message at once, so idle peers, however many,
    // cannot keep it waiting. Bounds memory at max_connections * max_message_bytes.
    std::size_t max_connections = 64;
};

// The listening end of the channel: owns the bound socket, its file and the listener thread,
// which reads every open connection side by side (one slow sender holds up nobody) and calls
// on_message once per valid message, on that thread.
class Listener {
  public:
    using OnMessage = std::function<void(Message)>;

    ~Listener();
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    // Ends the accept thread, waiting for a delivery in progress (except when called from
    // on_message itself), and removes the socket file if the path still names the socket
    // bound here. Idempotent.
    void stop();

    const std::string& path() const;

    struct State;
    explicit Listener(std::shared_ptr<State> state);

  private:
    std::shared_ptr<State> m_state;
};

enum class Outcome {
    HandedOver, // a running instance took the message; this process should end now
    Listening,  // this process is the running instance
    Standalone, // neither: run on, not reachable by later starts
};

struct Claim {
    Outcome outcome = Outcome::Standalone;
    std::unique_ptr<Listener> listener; // Listening only
    std::string reason;                 // Standalone only: what prevented the other two
};

// Carries out a start at `path`: sends `message` to the instance listening there, or (no
// socket file, or one nobody accepts on any more) removes the stale file and listens there,
// delivering each later message to on_message.
Claim hand_over_or_listen(const std::string& path, const std::string& message,
                          Listener::OnMessage on_message, ListenerOptions options = {});

} // namespace platform::single_instance
