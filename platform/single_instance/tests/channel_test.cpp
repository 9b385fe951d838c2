/*
 * Tests the second-launch channel in layers. First come the pure functions (socket_path,
 * encode_message, decode_message), checked against tables of cases. Then real sockets in private
 * temporary folders, where hand_over_or_listen plays both the running instance and each later
 * start, an Inbox gathers deliveries from the listener thread with a deadline, and raw clients
 * send partial, bad or stalled bytes. Then private_folder_problem and locate_socket run with a
 * scoped $XDG_RUNTIME_DIR. Cases that must make files belong to another user skip unless run as
 * root.
 */
#include "platform/base/testing/scoped_env.h"
#include "platform/single_instance/channel.h"

#include "platform/base/testing/temp_dir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <mutex>
#include <poll.h>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace platform::single_instance {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;

// --- Pure parts ---------------------------------------------------------------------------

struct PathCase {
    std::string name;
    std::string identifier;
    std::string folder;
    std::string expected;
};

class SocketPathTest : public testing::TestWithParam<PathCase> {};

// The cases cover '.' and '-' replaced, a trailing slash in the folder that must not double the
// separator ("/run/user/1000/" and "a" give "/run/user/1000/a_si.sock"), and '_' and '+' kept as
// they are.
TEST_P(SocketPathTest, ReplacesDashesAndDots) {
    EXPECT_EQ(socket_path(GetParam().identifier, GetParam().folder), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Identifiers, SocketPathTest,
    testing::Values(PathCase{"product", "com.tarnwick.Velmora.desktop", "/tmp",
                             "/tmp/com_tarnwick_Velmora_desktop_si.sock"},
                    PathCase{"runtime_folder", "com.tarnwick.Velmora.desktop", "/run/user/1000",
                             "/run/user/1000/com_tarnwick_Velmora_desktop_si.sock"},
                    PathCase{"folder_with_slash", "a", "/run/user/1000/",
                             "/run/user/1000/a_si.sock"},
                    PathCase{"dashes", "a-b--c", "/tmp", "/tmp/a_b__c_si.sock"},
                    PathCase{"other_characters_kept", "x_y+z", "/tmp", "/tmp/x_y+z_si.sock"}),
    [](const auto& info) { return info.param.name; });

TEST(EncodeMessage, DirectoryTwoNulsThenArgumentsJoinedByOne) {
    // An empty directory still gets both NUL bytes, so the message starts with the pair.
    EXPECT_EQ(encode_message("/home/u", {"/opt/velmora", "--hidden"}),
              "/home/u\0\0/opt/velmora\0--hidden"s);
    EXPECT_EQ(encode_message("", {"/opt/velmora"}), "\0\0/opt/velmora"s);
}

TEST(EncodeMessage, ReplacesInvalidUtf8) {
    // Invalid bytes in the directory and in the first argument each become the expected
    // replacement bytes, while the valid sequence in the last argument passes unchanged.
    EXPECT_EQ(encode_message("/d\xff", {"a\xfe", "\xc3\xa9"}),
              "/d\xEF\xBF\xBD\0\0a\xEF\xBF\xBD\0\xc3\xa9"s);
}

TEST(DecodeMessage, RoundTripsWhatASenderEncodes) {
    // The empty directory and the empty middle argument survive the round trip: the encoder writes
    // exactly one NUL between arguments, and the decoder splits the argument part at every NUL.
    const std::vector<Message> messages = {
        {"/home/u", {"/opt/velmora"}},
        {"/home/u", {"/opt/velmora", "--hidden"}},
        {"", {"/opt/velmora", "", "last"}},
        {"/h\xc3\xa9", {"\xe2\x80\x94hidden"}},
    };
    for (const auto& message : messages)
        EXPECT_EQ(decode_message(encode_message(message.cwd, message.args)), message);
}

struct DecodeCase {
    std::string name;
    std::string bytes;
    std::optional<Message> expected;
};

class DecodeMessageTest : public testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeMessageTest, Decodes) {
    EXPECT_EQ(decode_message(GetParam().bytes), GetParam().expected);
}

// Worked cases: "/d\0\0a\0\0b" splits at its first pair into "/d" and "a\0\0b", and splitting that
// at every NUL gives {"a", "", "b"}. In "/d\0\0\0x" the third NUL belongs to the argument part
// "\0x", which gives {"", "x"}. Any malformed encoding drops the whole message, while the
// replacement bytes themselves are ordinary text.
INSTANTIATE_TEST_SUITE_P(
    Cases, DecodeMessageTest,
    testing::Values(
        DecodeCase{"typical", "/home/u\0\0/opt/velmora\0--hidden"s,
                   Message{"/home/u", {"/opt/velmora", "--hidden"}}},
        DecodeCase{"no_pair", "/home/u\0/opt/velmora"s, Message{"", {""}}},
        DecodeCase{"empty", "", Message{"", {""}}},
        DecodeCase{"empty_argument_part", "/home/u\0\0"s, Message{"/home/u", {""}}},
        DecodeCase{"empty_directory", "\0\0/opt/velmora"s, Message{"", {"/opt/velmora"}}},
        DecodeCase{"first_pair_separates", "/d\0\0a\0\0b"s, Message{"/d", {"a", "", "b"}}},
        DecodeCase{"third_nul_starts_arguments", "/d\0\0\0x"s, Message{"/d", {"", "x"}}},
        DecodeCase{"trailing_nul", "/d\0\0a\0"s, Message{"/d", {"a", ""}}},
        DecodeCase{"invalid_utf8_argument", "/d\0\0\xff"s, std::nullopt},
        DecodeCase{"overlong_nul", "/d\xc0\x80\0\0a"s, std::nullopt},
        DecodeCase{"surrogate", "/d\0\0\xed\xa0\x80"s, std::nullopt},
        DecodeCase{"replacement_character_is_text", "\xEF\xBF\xBD\0\0a"s,
                   Message{"\xEF\xBF\xBD", {"a"}}}),
    [](const auto& info) { return info.param.name; });

// --- Real sockets -------------------------------------------------------------------------

// Socket files go in a private folder directly under /tmp (sun_path is short).
using test_support::TempDir;

// Collects delivered messages; the test thread waits on it with a deadline.
class Inbox {
  public:
    Listener::OnMessage sink() {
        // The function keeps a pointer to this Inbox, so the Inbox must outlive every listener
        // given the sink. Each test declares its Inbox before its claim, so the claim is destroyed
        // first. The sink runs on the listener thread, hence the lock.
        return [this](Message message) {
            std::lock_guard lock(m_mutex);
            m_messages.push_back(std::move(message));
            m_changed.notify_all();
        };
    }
    bool wait_for(std::size_t count, std::chrono::seconds timeout = 10s) {
        std::unique_lock lock(m_mutex);
        // The predicate counts messages already stored, so deliveries made before the wait began
        // count too. Returns false when fewer than count have arrived by the timeout.
        return m_changed.wait_for(lock, timeout, [&] { return m_messages.size() >= count; });
    }
    std::vector<Message> messages() {
        std::lock_guard lock(m_mutex);
        // A copy, so callers compare it without holding the lock.
        return m_messages;
    }

  private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Message> m_messages;
};

sockaddr_un address_of(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // At most sizeof(sun_path) - 1 bytes are copied, so the zeroed last byte always ends the path.
    // The sockets of these tests sit in short folders directly under /tmp.
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    return address;
}

// A raw client: connects, sends bytes, and closes only when told (or at destruction).
class RawClient {
  public:
    explicit RawClient(const std::string& path) {
        m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        auto address = address_of(path);
        // A failed connect throws with the errno text, so no test goes on with an unconnected
        // descriptor.
        if (::connect(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0)
            throw std::runtime_error("connect failed: "s + std::strerror(errno));
    }
    ~RawClient() { close(); }
    void send(const std::string& bytes) {
        // MSG_NOSIGNAL makes a write to a connection the listener has already closed fail with an
        // error instead of raising SIGPIPE in the test process. A short or failed send fails the
        // test.
        ASSERT_EQ(::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(bytes.size()));
    }
    void close() {
        if (m_fd >= 0)
            ::close(m_fd);
        // Resetting to -1 lets an explicit close() and the destructor run in either order without
        // closing twice.
        m_fd = -1;
    }
    int fd() const { return m_fd; }

  private:
    int m_fd = -1;
};

// Whether the listener closes the client's connection within a few seconds.
bool wait_for_hang_up(RawClient& client) {
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd fds[1] = {{client.fd(), POLLIN, 0}};
        // Polls in 100 ms slices for up to 10 s, and the first readiness decides. A recv returning
        // 0 (orderly close) or an error means the listener hung up. A received byte means it did
        // not.
        if (::poll(fds, 1, 100) > 0) {
            char byte;
            return ::recv(client.fd(), &byte, 1, MSG_DONTWAIT) <= 0;
        }
    }
    return false;
}

// Binds a socket at the path and closes it without removing the file, as a crashed
// instance leaves it.
void leave_stale_socket(const std::string& path) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    auto address = address_of(path);
    // bind creates the socket file, but without listen() and with the descriptor closed, nothing
    // accepts there, so a later connect is refused, as at a crashed instance's path.
    ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
    ::close(fd);
}

struct stat lstat_of(const std::string& path) {
    struct stat st {};
    // lstat describes a symbolic link itself, not its target. A missing path reports inode 0,
    // which the tests read as "nothing there".
    if (::lstat(path.c_str(), &st) != 0)
        st.st_ino = 0;
    return st;
}

// Owner given by the root-only cases, so that a file or folder belongs to a user other than the
// one running the test.
constexpr uid_t nobody = 65534;

// Two messages with different directories, so the checks can tell which start a delivery came
// from.
const std::string message_a = encode_message("/home/a", {"/opt/velmora", "--hidden"});
const std::string message_b = encode_message("/home/b", {"/opt/velmora"});

TEST(Channel, FirstStartListensOnAPrivateSocket) {
    TempDir dir("si-test");
    Inbox inbox;
    auto claim = hand_over_or_listen(dir / "app.sock", message_a, inbox.sink());
    ASSERT_EQ(claim.outcome, Outcome::Listening) << claim.reason;
    ASSERT_TRUE(claim.listener);
    EXPECT_EQ(claim.listener->path(), dir / "app.sock");

    auto st = lstat_of(dir / "app.sock");
    // The 07777 mask also takes in the setuid, setgid and sticky bits, so the file must be a
    // socket with exactly owner read and write, owned by the effective user.
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_uid, ::geteuid());
}

TEST(Channel, SecondStartHandsOverItsMessage) {
    TempDir dir("si-test");
    Inbox inbox;
    auto running = hand_over_or_listen(dir / "app.sock", message_a, inbox.sink());
    ASSERT_EQ(running.outcome, Outcome::Listening) << running.reason;

    Inbox unused;
    // Each later start passes its own sink, which must stay empty: a start that hands over never
    // delivers to its own callback.
    auto second = hand_over_or_listen(dir / "app.sock", message_a, unused.sink());
    EXPECT_EQ(second.outcome, Outcome::HandedOver) << second.reason;
    EXPECT_FALSE(second.listener);
    auto third = hand_over_or_listen(dir / "app.sock", message_b, unused.sink());
    EXPECT_EQ(third.outcome, Outcome::HandedOver) << third.reason;

    ASSERT_TRUE(inbox.wait_for(2));
    // The expected order is the order of the two handovers, which run one after the other.
    EXPECT_EQ(inbox.messages(), (std::vector<Message>{{"/home/a", {"/opt/velmora", "--hidden"}},
                                                      {"/home/b", {"/opt/velmora"}}}));
    EXPECT_TRUE(unused.messages().empty());
}

TEST(Channel, StaleSocketFileIsReplaced) {
    TempDir dir("si-test");
    leave_stale_socket(dir / "app.sock");
    // A second name keeps the old inode alive, so a new file cannot reuse its number.
    ASSERT_EQ(::link((dir / "app.sock").c_str(), (dir / "old.sock").c_str()), 0);
    auto stale = lstat_of(dir / "app.sock");
    ASSERT_TRUE(S_ISSOCK(stale.st_mode));

    Inbox inbox;
    // The stale file must be removed and a new socket bound, seen as a different inode, and the
    // new listener must receive the next start's message.
    auto claim = hand_over_or_listen(dir / "app.sock", message_a, inbox.sink());
    ASSERT_EQ(claim.outcome, Outcome::Listening) << claim.reason;
    EXPECT_NE(lstat_of(dir / "app.sock").st_ino, stale.st_ino);

    Inbox unused;
    EXPECT_EQ(hand_over_or_listen(dir / "app.sock", message_b, unused.sink()).outcome,
              Outcome::HandedOver);
    ASSERT_TRUE(inbox.wait_for(1));
    EXPECT_EQ(inbox.messages().at(0).cwd, "/home/b");
}

TEST(Channel, StopRemovesTheSocketFile) {
    TempDir dir("si-test");
    Inbox inbox;
    auto claim = hand_over_or_listen(dir / "app.sock", message_a, inbox.sink());
    ASSERT_EQ(claim.outcome, Outcome::Listening) << claim.reason;
    claim.listener->stop();
    // symlink_status does not follow links, so a dangling link left at the path would also count
    // as existing.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(dir / "app.sock")));
    claim.listener->stop(); // idempotent

    // The next start finds nothing and listens itself.
    auto next = hand_over_or_listen(dir / "app.sock", message_a, inbox.sink());
    EXPECT_EQ(next.outcome, Outcome::Listening) << next.reason;
}

TEST(Channel, StopLeavesAFileThatIsNoLongerOurs) {
    TempDir dir("si-test");
    Inbox inbox;
    auto claim = hand_over_or_listen(dir / "app.sock", message_a, inbox.sink());
    ASSERT_EQ(claim.outcome, Outcome::Listening) << claim.reason;
    // The listener's own file is swapped behind its back for another socket. stop() must see that
    // the path no longer names the socket it bound, and its unchanged inode proves it was left in
    // place.
    ASSERT_EQ(::unlink((dir / "app.sock").c_str()), 0);
    leave_stale_socket(dir / "app.sock");
    auto other = lstat_of(dir / "app.sock");

    claim.listener->stop();
    EXPECT_EQ(lstat_of(dir / "app.sock").st_ino, other.st_ino);
}

TEST(Channel, UnusablePathRunsStandalone) {
    Inbox inbox;
    // "/tmp/" plus 200 characters makes 205 bytes, more than fits in a Unix socket address (108
    // bytes on Linux), so neither connecting nor binding is possible and a reason is given.
    auto claim = hand_over_or_listen("/tmp/" + std::string(200, 'x'), message_a, inbox.sink());
    EXPECT_EQ(claim.outcome, Outcome::Standalone);
    EXPECT_FALSE(claim.listener);
    EXPECT_FALSE(claim.reason.empty());
}

// Something at the socket path that is not our own socket: never connect, never remove.
struct ForeignCase {
    std::string name;
    // Set when making the object requires changing ownership to another user, which only root can
    // do.
    bool needs_root;
    // Puts the foreign object at `path`; `dir` may hold helpers (a live listener).
    std::function<void(const TempDir& dir, const std::string& path, Inbox& inbox,
                       std::vector<std::unique_ptr<Listener>>& keep)>
        make;
};

class ForeignPathTest : public testing::TestWithParam<ForeignCase> {};

TEST_P(ForeignPathTest, RunsStandaloneAndLeavesItAlone) {
    // Every foreign object must leave the claim Standalone with a reason, and inode, mode and
    // owner at the path unchanged, which shows it was neither removed nor replaced.
    if (GetParam().needs_root && ::geteuid() != 0)
        GTEST_SKIP() << "needs root to give a file to another user";
    TempDir dir("si-test");
    Inbox inbox;
    std::vector<std::unique_ptr<Listener>> keep;
    const std::string path = dir / "app.sock";
    GetParam().make(dir, path, inbox, keep);
    auto before = lstat_of(path);
    // A nonzero inode confirms that make really put something at the path.
    ASSERT_NE(before.st_ino, 0u);

    Inbox unused;
    auto claim = hand_over_or_listen(path, message_a, unused.sink());
    EXPECT_EQ(claim.outcome, Outcome::Standalone);
    EXPECT_FALSE(claim.listener);
    EXPECT_FALSE(claim.reason.empty());

    auto after = lstat_of(path);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_uid, before.st_uid);
}

INSTANTIATE_TEST_SUITE_P(
    Objects, ForeignPathTest,
    testing::Values(
        ForeignCase{"regular_file", false,
                    [](const TempDir&, const std::string& path, Inbox&, auto&) {
                        int fd = ::open(path.c_str(), O_CREAT | O_WRONLY, 0644);
                        ASSERT_GE(fd, 0);
                        ::close(fd);
                    }},
        ForeignCase{"directory", false,
                    [](const TempDir&, const std::string& path, Inbox&, auto&) {
                        ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
                    }},
        // Following the link would reach a live instance; stopping at the link proves we
        // never follow one.
        ForeignCase{"symlink_to_live_socket", false,
                    [](const TempDir& dir, const std::string& path, Inbox& inbox, auto& keep) {
                        auto claim =
                            hand_over_or_listen(dir / "real.sock", message_b, inbox.sink());
                        ASSERT_EQ(claim.outcome, Outcome::Listening);
                        // keep holds the helper listener until the test ends, so the link's target
                        // stays live during the check.
                        keep.push_back(std::move(claim.listener));
                        ASSERT_EQ(::symlink((dir / "real.sock").c_str(), path.c_str()), 0);
                    }},
        ForeignCase{"symlink_to_stale_socket", false,
                    [](const TempDir& dir, const std::string& path, Inbox&, auto&) {
                        // Even a dead socket reached through a link is not removed, because what
                        // the path names is a link, not our socket.
                        leave_stale_socket(dir / "real.sock");
                        ASSERT_EQ(::symlink((dir / "real.sock").c_str(), path.c_str()), 0);
                    }},
        ForeignCase{"stale_socket_of_another_user", true,
                    [](const TempDir&, const std::string& path, Inbox&, auto&) {
                        leave_stale_socket(path);
                        // lchown changes the socket file itself, so ownership is the only thing
                        // that makes it foreign.
                        ASSERT_EQ(::lchown(path.c_str(), nobody, nobody), 0);
                    }},
        ForeignCase{"live_socket_of_another_user", true,
                    [](const TempDir&, const std::string& path, Inbox& inbox, auto& keep) {
                        auto claim = hand_over_or_listen(path, message_b, inbox.sink());
                        ASSERT_EQ(claim.outcome, Outcome::Listening);
                        keep.push_back(std::move(claim.listener));
                        // The listener keeps accepting on this socket; only its new owner makes it
                        // foreign, so the start must not connect even though an instance is live.
                        ASSERT_EQ(::lchown(path.c_str(), nobody, nobody), 0);
                    }}),
    [](const auto& info) { return info.param.name; });

// Connections the listener must drop without a call. A valid message sent after each must
// still arrive, and be the only one.
struct DroppedCase {
    std::string name;
    std::string bytes;
    // The stalled case relies on read_timeout to end the connection.
    bool keep_open; // the sender stalls instead of closing
};

class DroppedConnectionTest : public testing::TestWithParam<DroppedCase> {};

// The limit shrinks to 64 bytes and the timeout to 200 ms. Each bad connection comes first, then a
// real start hands over, and that start's message must be the only delivery.
TEST_P(DroppedConnectionTest, NoCallAndTheChannelGoesOn) {
    TempDir dir("si-test");
    Inbox inbox;
    ListenerOptions options;
    options.max_message_bytes = 64;
    options.read_timeout = 200ms;
    auto claim = hand_over_or_listen(dir / "app.sock", message_a, inbox.sink(), options);
    ASSERT_EQ(claim.outcome, Outcome::Listening) << claim.reason;

    RawClient bad(dir / "app.sock");
    bad.send(GetParam().bytes);
    // A closed bad connection is complete at once. A stalled one stays open until the RawClient is
    // destroyed at the end of the test.
    if (!GetParam().keep_open)
        bad.close();
    Inbox unused;
    ASSERT_EQ(hand_over_or_listen(dir / "app.sock", message_b, unused.sink()).outcome,
              Outcome::HandedOver);

    ASSERT_TRUE(inbox.wait_for(1));
    EXPECT_EQ(inbox.messages(), (std::vector<Message>{{"/home/b", {"/opt/velmora"}}}));
}

// too_long is 4 + 61 = 65 bytes, one over the limit of 64. Compare MessageAtTheSizeLimitArrives,
// where 4 + 60 = 64 bytes are delivered.
INSTANTIATE_TEST_SUITE_P(Connections, DroppedConnectionTest,
                         testing::Values(DroppedCase{"invalid_utf8", "/d\0\0\xff"s, false},
                                         DroppedCase{"too_long", "/d\0\0"s + std::string(61, 'a'),
                                                     false},
                                         DroppedCase{"stalled_sender", "/d\0\0a"s, true}),
                         [](const auto& info) { return info.param.name; });

TEST(Channel, MessageAtTheSizeLimitArrives) {
    TempDir dir("si-test");
    Inbox inbox;
    ListenerOptions options;
    options.max_message_bytes = 64;
    auto claim = hand_over_or_listen(dir / "app.sock", message_a, inbox.sink(), options);
    ASSERT_EQ(claim.outcome, Outcome::Listening) << claim.reason;
    // "/d" and the pair are 4 bytes, plus 60 gives exactly the limit, so the limit is inclusive.
    // The bytes are passed to hand_over_or_listen as they are, without encode_message.
    const std::string bytes = "/d\0\0"s + std::string(60, 'a');
    ASSERT_EQ(bytes.size(), 64u);
    Inbox unused;
    ASSERT_EQ(hand_over_or_listen(dir / "app.sock", bytes, unused.sink()).outcome,
              Outcome::HandedOver);
    ASSERT_TRUE(inbox.wait_for(1));
    EXPECT_EQ(inbox.messages().at(0).args, std::vector<std::string>{std::string(60, 'a')});
}

TEST(Channel, ThrowingHandlerLosesOnlyItsMessage) {
    TempDir dir("si-test");
    Inbox inbox;
    // The flag is touched only on the listener thread, which makes every delivery, one after
    // another.
    bool first = true;
    auto sink = inbox.sink();
    auto claim = hand_over_or_listen(dir / "app.sock", message_a, [&](Message message) {
        // The first delivery throws. The listener must survive it and deliver the second start's
        // message, the only one expected.
        if (std::exchange(first, false))
            throw std::runtime_error("handler failed");
        sink(std::move(message));
    });
    ASSERT_EQ(claim.outcome, Outcome::Listening) << claim.reason;
    Inbox unused;
    ASSERT_EQ(hand_over_or_listen(dir / "app.sock", message_a, unused.sink()).outcome,
              Outcome::HandedOver);
    ASSERT_EQ(hand_over_or_listen(dir / "app.sock", message_b, unused.sink()).outcome,
              Outcome::HandedOver);
    ASSERT_TRUE(inbox.wait_for(1));
    EXPECT_EQ(inbox.messages(), (std::vector<Message>{{"/home/b", {"/opt/velmora"}}}));
}

TEST(Channel, HandlerMayStopTheListener) {
    TempDir dir("si-test");
    Inbox inbox;
    auto sink = inbox.sink();
    Listener* listener = nullptr;
    auto claim = hand_over_or_listen(dir / "app.sock", message_a, [&](Message message) {
        // Calling stop() from inside on_message must not wait for the delivery in progress, which
        // is this very call. The message is still stored after stop() returns.
        listener->stop();
        sink(std::move(message));
    });
    ASSERT_EQ(claim.outcome, Outcome::Listening) << claim.reason;
    // Set before any start hands over, so the handler never sees a null pointer.
    listener = claim.listener.get();
    Inbox unused;
    ASSERT_EQ(hand_over_or_listen(dir / "app.sock", message_a, unused.sink()).outcome,
              Outcome::HandedOver);
    ASSERT_TRUE(inbox.wait_for(1));
    // The stop made from inside the handler still removed the socket file.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(dir / "app.sock")));
}

// Another user who reaches the socket anyway (here: its mode opened up by hand) is refused
// by its credentials.
TEST(Channel, PeerOfAnotherUserIsDropped) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to connect as another user";
    TempDir dir("si-test");
    // Opening the folder to 0755 and the socket to 0666 lets another user reach and connect to the
    // socket, so only the listener's check of peer credentials can refuse it.
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    Inbox inbox;
    auto claim = hand_over_or_listen(dir / "app.sock", message_a, inbox.sink());
    ASSERT_EQ(claim.outcome, Outcome::Listening) << claim.reason;
    ASSERT_EQ(::chmod((dir / "app.sock").c_str(), 0666), 0);

    const auto address = address_of(dir / "app.sock");
    const std::string foreign = encode_message("/home/nobody", {"/opt/velmora"});
    // The child takes on the other user's ids, connects and sends. Exit codes 2 and 3 tell a
    // failed switch from a failed connect, and the parent requires 0.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Only async-signal-safe calls from here on: the parent has threads.
        if (::setgid(nobody) != 0 || ::setuid(nobody) != 0)
            ::_exit(2);
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0)
            ::_exit(3);
        // The listener may already have hung up on us: a refused write is the point.
        [[maybe_unused]] auto sent = ::send(fd, foreign.data(), foreign.size(), MSG_NOSIGNAL);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0) << "the child could not connect";

    Inbox unused;
    // The later start from the test's own user must be the only message delivered. The other
    // user's message never is.
    ASSERT_EQ(hand_over_or_listen(dir / "app.sock", message_b, unused.sink()).outcome,
              Outcome::HandedOver);
    ASSERT_TRUE(inbox.wait_for(1));
    EXPECT_EQ(inbox.messages(), (std::vector<Message>{{"/home/b", {"/opt/velmora"}}}));
}

// --- The private runtime folder ------------------------------------------------------------

using platform::test_support::ScopedEnv;

struct FolderCase {
    std::string name;
    bool needs_root;
    // Makes the folder to judge inside `dir` and returns its path.
    std::function<std::string(const TempDir& dir)> make;
    // A piece of the expected problem; empty: the folder is usable.
    std::string problem;
};

class PrivateFolderTest : public testing::TestWithParam<FolderCase> {};

TEST_P(PrivateFolderTest, JudgesTheFolder) {
    if (GetParam().needs_root && ::geteuid() != 0)
        GTEST_SKIP() << "needs root to give a folder to another user";
    TempDir dir("si-folder");
    const std::string folder = GetParam().make(dir);
    auto problem = private_folder_problem(folder, "com.example.test");
    if (GetParam().problem.empty()) {
        EXPECT_EQ(problem, std::nullopt);
    } else {
        ASSERT_TRUE(problem);
        EXPECT_NE(problem->find(GetParam().problem), std::string::npos) << *problem;
    }
}

std::string private_folder(const TempDir& dir, mode_t mode) {
    const std::string folder = dir / "run";
    // mkdir's mode is reduced by the umask and chmod's is not, so the folder is made at 0700 and
    // then set to the exact mode. Either failing throws, because the result is returned rather
    // than asserted.
    if (::mkdir(folder.c_str(), 0700) != 0 || ::chmod(folder.c_str(), mode) != 0)
        throw std::runtime_error("cannot make " + folder);
    return folder;
}

INSTANTIATE_TEST_SUITE_P(
    Folders, PrivateFolderTest,
    testing::Values(
        FolderCase{"private", false, [](const TempDir& d) { return private_folder(d, 0700); }, ""},
        FolderCase{"group_may_enter", false,
                   [](const TempDir& d) { return private_folder(d, 0710); }, "open to other users"},
        FolderCase{"others_may_read", false,
                   [](const TempDir& d) { return private_folder(d, 0704); }, "open to other users"},
        FolderCase{"world_writable_sticky", false,
                   [](const TempDir& d) { return private_folder(d, 01777); },
                   "open to other users"},
        FolderCase{"read_only", false, [](const TempDir& d) { return private_folder(d, 0500); },
                   "not writable"},
        FolderCase{"link_to_private_folder", false,
                   [](const TempDir& d) {
                       auto target = private_folder(d, 0700);
                       const std::string link = d / "link";
                       if (::symlink(target.c_str(), link.c_str()) != 0)
                           throw std::runtime_error("cannot link");
                       return link;
                   },
                   "not a directory"},
        FolderCase{"regular_file", false,
                   [](const TempDir& d) {
                       const std::string file = d / "file";
                       int fd = ::open(file.c_str(), O_CREAT | O_WRONLY, 0600);
                       ::close(fd);
                       return file;
                   },
                   "not a directory"},
        FolderCase{"missing", false, [](const TempDir& d) { return (d / "gone").string(); },
                   "cannot inspect"},
        FolderCase{"relative", false, [](const TempDir&) { return std::string("run/user"); },
                   "not an absolute path"},
        FolderCase{"too_long_for_a_socket", false,
                   [](const TempDir& d) {
                       std::string folder = d.path();
                       // Adds 20-character components until the folder is at least 100 characters.
                       // The socket name "com_example_test_si.sock" (24 characters) and a slash
                       // then make at least 125, more than a socket address holds.
                       while (folder.size() < 100) {
                           folder += "/" + std::string(20, 'x');
                           ::mkdir(folder.c_str(), 0700);
                       }
                       return folder;
                   },
                   "too long"},
        FolderCase{"another_users_folder", true,
                   [](const TempDir& d) {
                       auto folder = private_folder(d, 0700);
                       if (::chown(folder.c_str(), nobody, nobody) != 0)
                           throw std::runtime_error("cannot chown");
                       return folder;
                   },
                   "belongs to another user"}),
    [](const auto& info) { return info.param.name; });

TEST(LocateSocket, PrivateRuntimeFolderWhenUsable) {
    TempDir dir("si-folder");
    auto folder = private_folder(dir, 0700);
    ScopedEnv env("XDG_RUNTIME_DIR", folder.c_str());
    auto location = locate_socket("com.example.test");
    // A usable folder gives folder + "/com_example_test_si.sock" and an empty passed_over.
    EXPECT_EQ(location.path, folder + "/com_example_test_si.sock");
    EXPECT_EQ(location.passed_over, "");
}

TEST(LocateSocket, TmpWhenUnsetOrEmpty) {
    // Both an unset and an empty $XDG_RUNTIME_DIR fall back to /tmp with no reason, since no
    // folder was passed over.
    for (const char* value : {static_cast<const char*>(nullptr), ""}) {
        ScopedEnv env("XDG_RUNTIME_DIR", value);
        auto location = locate_socket("com.example.test");
        EXPECT_EQ(location.path, "/tmp/com_example_test_si.sock");
        EXPECT_EQ(location.passed_over, "");
    }
}

TEST(LocateSocket, TmpWithTheReasonWhenUnusable) {
    TempDir dir("si-folder");
    auto folder = private_folder(dir, 0755);
    ScopedEnv env("XDG_RUNTIME_DIR", folder.c_str());
    auto location = locate_socket("com.example.test");
    EXPECT_EQ(location.path, "/tmp/com_example_test_si.sock");
    // A 0755 folder grants group and others access, so locate_socket falls back to /tmp and
    // passed_over holds the folder's path and the problem text exactly.
    EXPECT_EQ(location.passed_over, folder + " is open to other users");
}

// --- Peers that do not finish ----------------------------------------------------------------

// Lifts the descriptor limit for a test that holds many connections.
void allow_descriptors(rlim_t wanted) {
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    // Only the soft limit is raised. When the hard limit is finite and below the wanted count, the
    // test is skipped instead.
    if (limit.rlim_cur >= wanted)
        return;
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < wanted)
        GTEST_SKIP() << "the descriptor limit is below " << wanted;
    limit.rlim_cur = wanted;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
}

struct IdleCase {
    std::string name;
    // Each idle connection costs one descriptor in the test process. The listener in the same
    // process keeps at most max_connections of them.
    int idle;                    // connections that send nothing and stay open
    std::size_t max_connections; // 0: the default
};

class IdlePeersTest : public testing::TestWithParam<IdleCase> {};

// The listener would wait a minute for each idle peer: a second start must not queue behind
// them, nor be turned away because they fill every slot.
TEST_P(IdlePeersTest, SecondStartIsServedAtOnce) {
    // The 512 spare descriptors cover the listener's accepted connections (at most 64 by default),
    // the sockets and the temporary folder.
    allow_descriptors(static_cast<rlim_t>(GetParam().idle) + 512);
    TempDir dir("si-test");
    Inbox inbox;
    ListenerOptions options;
    // A 60 s timeout keeps the idle peers from being dropped by timeout, so a prompt delivery must
    // come from side-by-side reading or from evicting the oldest peer. The cases with 3 slots and
    // with 1 slot force evictions.
    options.read_timeout = 60s;
    if (GetParam().max_connections > 0)
        options.max_connections = GetParam().max_connections;
    auto claim = hand_over_or_listen(dir / "app.sock", message_a, inbox.sink(), options);
    ASSERT_EQ(claim.outcome, Outcome::Listening) << claim.reason;

    // Held by pointer, so growing the vector never copies a RawClient, whose destructor closes its
    // descriptor.
    std::vector<std::unique_ptr<RawClient>> idle;
    for (int i = 0; i < GetParam().idle; ++i)
        idle.push_back(std::make_unique<RawClient>(dir / "app.sock"));
    Inbox unused;
    ASSERT_EQ(hand_over_or_listen(dir / "app.sock", message_b, unused.sink()).outcome,
              Outcome::HandedOver);

    // Generous: served at once, this takes milliseconds; queued, a minute per idle peer.
    ASSERT_TRUE(inbox.wait_for(1, 10s));
    EXPECT_EQ(inbox.messages(), (std::vector<Message>{{"/home/b", {"/opt/velmora"}}}));
}

INSTANTIATE_TEST_SUITE_P(Peers, IdlePeersTest,
                         testing::Values(IdleCase{"one", 1, 0}, IdleCase{"a_thousand", 1000, 0},
                                         IdleCase{"more_than_the_slots", 10, 3},
                                         IdleCase{"one_slot", 5, 1}),
                         [](const auto& info) { return info.param.name; });

// Senders are read side by side: one that pauses halfway is still heard when it finishes,
// after a start that came later.
TEST(Channel, SlowSenderFinishesAfterALaterStart) {
    TempDir dir("si-test");
    Inbox inbox;
    auto claim = hand_over_or_listen(dir / "app.sock", message_a, inbox.sink());
    ASSERT_EQ(claim.outcome, Outcome::Listening) << claim.reason;

    RawClient slow(dir / "app.sock");
    // Five bytes and then a pause. The format has no length and no terminator, so this message is
    // complete only when the sender closes, after the later start has already been delivered.
    slow.send(message_a.substr(0, 5));
    Inbox unused;
    ASSERT_EQ(hand_over_or_listen(dir / "app.sock", message_b, unused.sink()).outcome,
              Outcome::HandedOver);
    ASSERT_TRUE(inbox.wait_for(1));
    slow.send(message_a.substr(5));
    slow.close();
    ASSERT_TRUE(inbox.wait_for(2));
    EXPECT_EQ(inbox.messages(), (std::vector<Message>{{"/home/b", {"/opt/velmora"}},
                                                      {"/home/a", {"/opt/velmora", "--hidden"}}}));
}

// The oldest unfinished sender gives way to a new connection once every slot is taken.
TEST(Channel, OldestUnfinishedSenderGivesWay) {
    TempDir dir("si-test");
    Inbox inbox;
    ListenerOptions options;
    // With one slot, connecting the newer client makes the listener hang up on the older,
    // unfinished one.
    options.max_connections = 1;
    options.read_timeout = 60s;
    auto claim = hand_over_or_listen(dir / "app.sock", message_a, inbox.sink(), options);
    ASSERT_EQ(claim.outcome, Outcome::Listening) << claim.reason;

    RawClient oldest(dir / "app.sock");
    oldest.send(message_a.substr(0, 5));
    RawClient newer(dir / "app.sock");
    newer.send(message_b.substr(0, 5));
    // The listener hangs up on the oldest; what it sends then is lost.
    ASSERT_TRUE(wait_for_hang_up(oldest));
    // The newer sender, having taken the only slot, completes its message and is the only one
    // delivered.
    newer.send(message_b.substr(5));
    newer.close();
    ASSERT_TRUE(inbox.wait_for(1));
    EXPECT_EQ(inbox.messages(), (std::vector<Message>{{"/home/b", {"/opt/velmora"}}}));
}

// Starts at the same moment, as at a login where the user is quick: in every round exactly one
// listens and all the others hand over to it, none removes the other's socket as a stale one and
// none runs on its own.
TEST(Channel, RacingStartsElectOneListener) {
    // Six starts per round over 40 rounds. Each thread spins until all have started, so the calls
    // to hand_over_or_listen overlap as closely as threads allow.
    constexpr int starts = 6;
    for (int round = 0; round < 40; ++round) {
        TempDir dir("si-test");
        Inbox inbox;
        std::vector<Claim> claims(starts);
        std::atomic<int> ready{0};
        std::vector<std::thread> threads;
        for (int i = 0; i < starts; ++i) {
            threads.emplace_back([&, i] {
                ready.fetch_add(1);
                while (ready.load() < starts) {
                }
                // Each thread writes only its own element, and the main thread reads the claims
                // only after joining every thread.
                claims[i] = hand_over_or_listen(dir / "app.sock", message_a, inbox.sink());
            });
        }
        for (auto& thread : threads)
            thread.join();
        int listening = 0;
        for (const auto& claim : claims) {
            ASSERT_NE(claim.outcome, Outcome::Standalone)
                << "round " << round << ": " << claim.reason;
            listening += claim.outcome == Outcome::Listening;
        }
        ASSERT_EQ(listening, 1) << "round " << round;
        // The five starts that handed over must each deliver once to the single listener.
        ASSERT_TRUE(inbox.wait_for(starts - 1)) << "round " << round;
        // Exactly one entry, the socket, may remain in the folder, so no start leaves another file
        // beside it.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                                std::filesystem::directory_iterator()),
                  1)
            << "round " << round << ": a private name was left beside the socket";
    }
}

} // namespace
} // namespace platform::single_instance
