// A command-line driver of the update client, for trying a release as a user would and for the
// install benchmark. Not shipped.
//
//   update_tool check-and-install ENDPOINT PUBLIC_KEY_FILE CURRENT_VERSION BUNDLE [CA_PEM]
//       Checks ENDPOINT, downloads and verifies a newer release, installs it over BUNDLE.
//       CA_PEM: a certificate trusted for localhost (a local test server).
//   update_tool install PACKAGE SIGNATURE_FILE VERSION PUBLIC_KEY_FILE BUNDLE
//       Verifies a package on disk against its minisign signature file and installs it.

#include "platform/updater/client.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using namespace platform;
using namespace platform::updater;

std::string read_file(const char* path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "cannot read %s\n", path);
        std::exit(2);
    }
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string encode_base64(std::string_view bytes) {
    static constexpr char alphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    auto at = [&](std::size_t k) -> std::uint32_t {
        return k < bytes.size() ? static_cast<std::uint8_t>(bytes[k]) : 0;
    };
    for (; i < bytes.size(); i += 3) {
        std::uint32_t group = (at(i) << 16) | (at(i + 1) << 8) | at(i + 2);
        out += alphabet[(group >> 18) & 63];
        out += alphabet[(group >> 12) & 63];
        out += i + 1 < bytes.size() ? alphabet[(group >> 6) & 63] : '=';
        out += i + 2 < bytes.size() ? alphabet[group & 63] : '=';
    }
    return out;
}

PublicKey public_key(const char* path) {
    auto key = parse_public_key_file(read_file(path));
    if (!key) {
        std::fprintf(stderr, "%s: %s\n", path, key.error().message.c_str());
        std::exit(2);
    }
    return *key;
}

int report(const Result<void>& result) {
    if (!result) {
        std::fprintf(stderr, "installing the update failed: %s\n", result.error().message.c_str());
        return 1;
    }
    std::printf("installed\n");
    return 0;
}

int check_and_install(int argc, char** argv) {
    ClientConfig config;
    config.endpoints = {argv[2]};
    config.pubkey = public_key(argv[3]);
    auto version = semver::Version::parse(argv[4]);
    if (!version) {
        std::fprintf(stderr, "%s\n", version.error().message.c_str());
        return 2;
    }
    config.current_version = *version;
    if (argc > 6)
        config.trusted_certificate = shell::TrustedCertificate{"localhost", read_file(argv[6])};
    Client client(config);
    auto release = client.check();
    if (!release) {
        std::fprintf(stderr, "checking for updates failed: %s\n", release.error().message.c_str());
        return 1;
    }
    if (!*release) {
        std::printf("no update\n");
        return 0;
    }
    std::printf("offered %s\n", (*release)->version.c_str());
    auto package = client.download(**release, {}, {});
    if (!package) {
        std::fprintf(stderr, "checking for updates failed: %s\n", package.error().message.c_str());
        return 1;
    }
    return report(install(**release, *package, argv[5]));
}

int install_file(char** argv) {
    // Read from its file as the program reads a downloaded package, never into memory whole.
    auto package = Package::open(argv[2]);
    if (!package) {
        std::fprintf(stderr, "%s\n", package.error().message.c_str());
        return 2;
    }
    Release release;
    release.version = argv[4];
    release.signature = encode_base64(read_file(argv[3]));
    release.pubkey = public_key(argv[5]);
    return report(install(release, *package, argv[6]));
}

} // namespace

int main(int argc, char** argv) {
    std::string command = argc > 1 ? argv[1] : "";
    if (command == "check-and-install" && (argc == 6 || argc == 7))
        return check_and_install(argc, argv);
    if (command == "install" && argc == 7)
        return install_file(argv);
    std::fprintf(stderr,
                 "usage: update_tool check-and-install ENDPOINT PUBLIC_KEY_FILE CURRENT_VERSION "
                 "BUNDLE [CA_PEM]\n"
                 "       update_tool install PACKAGE SIGNATURE_FILE VERSION PUBLIC_KEY_FILE "
                 "BUNDLE\n");
    return 2;
}
