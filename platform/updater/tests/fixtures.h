/*
 * Builds test material through outside programs. Command lines are assembled with shell quoting,
 * and any nonzero exit throws. SigningKey and sign drive minisign and return keys and Base64
 * signatures in the form the client reads. make_package feeds a JSON entry list to a Python
 * script, and Certificate runs openssl. UpdateServer forks the Python server and reads its two
 * ports from its first line of output.
 */
#pragma once

// Fixtures of the update client's tests: minisign keys and signatures made by the real
// `minisign` program, tar.gz packages written by Python's tarfile (which writes any entry it is
// told, `..` and links included), and a local HTTPS server. For tests only: failures throw.

#include "platform/base/testing/temp_dir.h"
#include "platform/updater/client.h"
#include "platform/updater/minisign.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

namespace platform::updater::test {

namespace fs = std::filesystem;

// Closes the quote, adds an escaped quote and reopens, so any text passes to the shell as one
// word. Example: it's becomes 'it'\''s'.
inline std::string quote(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

inline void run(const std::string& command) {
    // std::system returns the shell's status, so any nonzero result throws, a missing program
    // included.
    if (std::system(command.c_str()) != 0)
        throw std::runtime_error("command failed: " + command);
}

inline std::vector<std::uint8_t> read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path.string());
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::string read_text(const fs::path& path) {
    auto bytes = read_bytes(path);
    return {bytes.begin(), bytes.end()};
}

inline void write_bytes(const fs::path& path, std::span<const std::uint8_t> bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    // The stream state is checked after writing, so a failure to open or to write throws alike.
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
}

inline void write_text(const fs::path& path, std::string_view text) {
    write_bytes(path, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

// Standard Base64 with = padding. Example: "Ma" is 0x4D 0x61, giving the group 0x4D6100, which
// yields T, W, E and one =.
inline std::string encode_base64(std::string_view bytes) {
    static constexpr char alphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    // Writing i + 2 < size instead of i < size - 2 avoids unsigned wraparound when fewer than two
    // bytes remain.
    for (; i + 2 < bytes.size(); i += 3) {
        std::uint32_t group = (std::uint8_t(bytes[i]) << 16) | (std::uint8_t(bytes[i + 1]) << 8) |
                              std::uint8_t(bytes[i + 2]);
        for (int shift : {18, 12, 6, 0})
            out += alphabet[(group >> shift) & 63];
    }
    if (bytes.size() - i == 1) {
        std::uint32_t group = std::uint8_t(bytes[i]) << 16;
        out += alphabet[(group >> 18) & 63];
        out += alphabet[(group >> 12) & 63];
        out += "==";
    } else if (bytes.size() - i == 2) {
        std::uint32_t group = (std::uint8_t(bytes[i]) << 16) | (std::uint8_t(bytes[i + 1]) << 8);
        out += alphabet[(group >> 18) & 63];
        out += alphabet[(group >> 12) & 63];
        out += alphabet[(group >> 6) & 63];
        out += '=';
    }
    return out;
}

// A minisign key pair without a password.
struct SigningKey {
    fs::path public_file;
    fs::path secret_file;
    PublicKey key;

    static SigningKey make(const fs::path& dir, const std::string& name) {
        // File names come from name, and minisign is told to overwrite, so two keys in one folder
        // need different names, such as release and other.
        SigningKey pair{dir / (name + ".pub"), dir / (name + ".key"), {}};
        run("minisign -G -W -f -p " + quote(pair.public_file) + " -s " + quote(pair.secret_file) +
            " >/dev/null");
        // The key is read back through the client's own parser, so a test key is known to be in
        // the form the client accepts.
        auto key = parse_public_key_file(read_text(pair.public_file));
        if (!key)
            throw std::runtime_error("the public key minisign made is unreadable: " +
                                     key.error().message);
        pair.key = *key;
        return pair;
    }

    // The Base64 of the public-key file, as the update settings hold it.
    std::string encoded() const { return encode_base64(read_text(public_file)); }
};

enum class SignatureForm { Prehashed, Legacy };

// Signs a file with minisign and returns the Base64 of the signature file.
inline std::string sign(const SigningKey& key, const fs::path& file,
                        const std::string& trusted_comment,
                        SignatureForm form = SignatureForm::Prehashed) {
    fs::path signature = file.string() + ".minisig";
    // -l selects the legacy signature form. Input from /dev/null keeps minisign from waiting on
    // the terminal. The signature file sits beside the signed file and is rewritten on each call.
    run("minisign -S " + std::string(form == SignatureForm::Legacy ? "-l " : "") + "-s " +
        quote(key.secret_file) + " -m " + quote(file) + " -x " + quote(signature) + " -t " +
        quote(trusted_comment) + " </dev/null >/dev/null");
    return encode_base64(read_text(signature));
}

// Writes a tar.gz from entries {"name", "type", "data", "target", "mode", "size"}.
inline std::vector<std::uint8_t> make_package(const fs::path& file, const nlohmann::json& entries) {
    fs::path spec = file.string() + ".json";
    write_text(spec, entries.dump());
    // The entries reach the script as JSON on its standard input, saved beside the package as a
    // .json file.
    run("python3 " + quote(VELMORA_UPDATER_TEST_DIR "/make_package.py") + " " + quote(file) +
        " < " + quote(spec));
    return read_bytes(file);
}

// A package file on disk, opened as the install reads it.
inline Package open_package(const fs::path& path) {
    auto package = Package::open(path);
    if (!package)
        throw std::runtime_error(package.error().message);
    return std::move(*package);
}

// The bytes written to a file, opened as a package.
inline Package package_of(const fs::path& path, std::span<const std::uint8_t> bytes) {
    write_bytes(path, bytes);
    return open_package(path);
}

// Everything a package's file holds.
inline std::vector<std::uint8_t> package_bytes(const Package& package) {
    std::vector<std::uint8_t> out;
    std::uint8_t buffer[65536];
    // pread reads at an explicit offset and leaves the descriptor's own position untouched; a read
    // of zero bytes marks the end.
    for (off_t offset = 0;;) {
        ssize_t n = ::pread(package.fd(), buffer, sizeof buffer, offset);
        if (n < 0)
            throw std::runtime_error("cannot read a package");
        if (n == 0)
            return out;
        out.insert(out.end(), buffer, buffer + n);
        offset += n;
    }
}

// A self-signed certificate for localhost and 127.0.0.1.
struct Certificate {
    fs::path cert;
    fs::path key;
    std::string pem;

    static Certificate make(const fs::path& dir) {
        Certificate made{dir / "cert.pem", dir / "key.pem", {}};
        run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 "
            "-subj /CN=localhost -addext subjectAltName=DNS:localhost,IP:127.0.0.1 -keyout " +
            quote(made.key) + " -out " + quote(made.cert) + " 2>/dev/null");
        // The PEM text is what ClientConfig::trusted_certificate carries for the client to trust.
        made.pem = read_text(made.cert);
        return made;
    }
};

// update_server.py, serving a folder over HTTPS and plain HTTP; ended with the object.
class UpdateServer {
  public:
    UpdateServer(const Certificate& certificate, const fs::path& root) {
        int out[2];
        if (::pipe(out) != 0)
            throw std::runtime_error("pipe failed");
        m_pid = ::fork();
        // In the child, standard output becomes the pipe before exec; exit code 127 marks a failed
        // exec.
        if (m_pid == 0) {
            ::dup2(out[1], STDOUT_FILENO);
            ::close(out[0]);
            ::close(out[1]);
            std::string script = VELMORA_UPDATER_TEST_DIR "/update_server.py";
            ::execlp("python3", "python3", script.c_str(), certificate.cert.c_str(),
                     certificate.key.c_str(), root.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(out[1]);
        std::string line;
        char c = 0;
        // Reads one byte at a time up to the first newline, which announces the ports. An empty
        // line means the server ended before printing them.
        while (::read(out[0], &c, 1) == 1 && c != '\n')
            line += c;
        ::close(out[0]);
        if (line.empty())
            throw std::runtime_error("the update server did not start");
        std::size_t end = 0;
        // The line holds the HTTPS port, then the plain HTTP port. stoi's end index and its
        // skipping of leading spaces split them; "40123 40124" gives 40123 and 40124.
        m_port = std::stoi(line, &end);
        m_plain_port = std::stoi(line.substr(end));
    }
    ~UpdateServer() {
        // SIGTERM stops the server, and waitpid reaps it so no zombie process remains.
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    // Copies would signal and wait for the same process twice, so copying is deleted.
    UpdateServer(const UpdateServer&) = delete;
    UpdateServer& operator=(const UpdateServer&) = delete;

    std::string url(std::string_view path) const {
        return "https://localhost:" + std::to_string(m_port) + std::string(path);
    }
    // The same files over plain HTTP.
    std::string plain_url(std::string_view path) const {
        return "http://localhost:" + std::to_string(m_plain_port) + std::string(path);
    }

  private:
    pid_t m_pid = -1;
    int m_port = 0;
    int m_plain_port = 0;
};

} // namespace platform::updater::test
