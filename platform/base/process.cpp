/*
 * Reads the running process's arguments, executable path and working directory, starts child
 * processes with posix_spawn, checks or repairs UTF-8, and parses decimal environment values. Both
 * UTF-8 functions walk the text with valid_sequence_length: one stops at the first bad byte, the
 * other replaces it. No function keeps state.
 */
#include "platform/base/process.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <limits.h>
#include <memory>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <system_error>
#include <unistd.h>

extern char** environ;

namespace platform::process {

std::vector<std::string> arguments() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> args;
    std::string::size_type start = 0;
    // Splits at each NUL: "prog\0-v\0" gives "prog" and "-v"; the final terminator leaves start at
    // the size, so no empty trailing argument follows.
    while (start < all.size()) {
        auto end = all.find('\0', start);
        if (end == std::string::npos)
            end = all.size();
        args.emplace_back(all.substr(start, end - start));
        start = end + 1;
    }
    return args;
}

std::string executable_path() {
    // Given a null buffer, realpath allocates the result, hence free as the deleter; on failure
    // the result is empty.
    std::unique_ptr<char, decltype(&std::free)> resolved(realpath("/proc/self/exe", nullptr),
                                                         &std::free);
    return resolved ? std::string(resolved.get()) : std::string();
}

std::string current_directory() {
    std::unique_ptr<char, decltype(&std::free)> cwd(getcwd(nullptr, 0), &std::free);
    return cwd ? std::string(cwd.get()) : std::string();
}

Result<int> spawn(const std::string& executable, const std::vector<std::string>& arguments) {
    std::vector<std::string> texts{executable};
    texts.insert(texts.end(), arguments.begin(), arguments.end());
    // argv points into texts, which must outlive posix_spawn; argv[0] is the executable path.
    std::vector<char*> argv;
    for (auto& text : texts)
        argv.push_back(text.data());
    argv.push_back(nullptr);

    // The new process must not inherit what this one holds open (sockets, the display, the
    // bus) nor the signal dispositions and mask its threads set up.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Closes every descriptor from 3 up in the child, keeping stdin, stdout and stderr.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t all;
    sigset_t none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    pid_t pid = 0;
    int error = posix_spawn(&pid, executable.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns the error number itself instead of setting errno.
    if (error != 0)
        return fail(ErrorCode::Io, "cannot start " + executable + ": " +
                                       std::error_code(error, std::generic_category()).message());
    return static_cast<int>(pid);
}

namespace {

// Length of the valid UTF-8 sequence starting at i, or 0 when the bytes there are not one.
std::size_t valid_sequence_length(const std::string& s, std::size_t i) {
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = byte(i);
    if (c < 0x80)
        return 1;
    std::size_t length;
    // Second-byte bounds: E0 and F0 raise low to reject overlong forms, ED lowers high to exclude
    // surrogates, F4 lowers it to stay within U+10FFFF.
    unsigned char low = 0x80, high = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        length = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        length = 3;
        if (c == 0xE0)
            low = 0xA0;
        if (c == 0xED)
            high = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        length = 4;
        if (c == 0xF0)
            low = 0x90;
        if (c == 0xF4)
            high = 0x8F;
    } else {
        // C0, C1, F5 to FF and lone continuation bytes start no valid sequence.
        return 0;
    }
    if (i + length > s.size())
        return 0;
    if (byte(i + 1) < low || byte(i + 1) > high)
        return 0;
    for (std::size_t k = 2; k < length; ++k)
        if (byte(i + k) < 0x80 || byte(i + k) > 0xBF)
            return 0;
    return length;
}

} // namespace

std::string to_utf8_lossy(const std::string& bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        if (auto n = valid_sequence_length(bytes, i)) {
            out.append(bytes, i, n);
            i += n;
        } else {
            // Each bad byte gets its own U+FFFD: "\xE2\x82A" gives two replacement characters,
            // then "A".
            out += "\xEF\xBF\xBD";
            ++i;
        }
    }
    return out;
}

bool is_valid_utf8(const std::string& bytes) {
    for (std::size_t i = 0; i < bytes.size();) {
        auto n = valid_sequence_length(bytes, i);
        if (n == 0)
            return false;
        i += n;
    }
    return true;
}

std::optional<std::uint64_t> environment_number(const char* name) {
    const char* text = std::getenv(name);
    // strtoull would accept a minus sign and negate, so it is rejected here.
    if (!text || !*text || text[0] == '-')
        return std::nullopt;
    char* end = nullptr;
    errno = 0;
    const unsigned long long value = std::strtoull(text, &end, 10);
    // ERANGE means overflow; end short of the terminator means trailing non-digits, as in "12ab".
    if (errno != 0 || *end != '\0')
        return std::nullopt;
    return value;
}

} // namespace platform::process
