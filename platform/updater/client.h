#pragma once

// The update client: asks the update endpoint whether a newer release exists, downloads its
// package and checks the package's minisign signature; and installs a verified package over the
// application bundle of the running executable.
//
// A Client is plain data built from the application's "updater" settings; it owns no handle
// between calls, so it may be copied and used from any thread. check(), download() and install()
// block on the network or the disk: never call them on the main thread.

#include "platform/base/files.h"
#include "platform/semver/semver.h"
#include "platform/shell/shell.h"
#include "platform/updater/minisign.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace platform::updater {

// A release that the endpoint offers and that is newer than the running version. It carries all
// that the download and the install need, so the client itself can be dropped after the check.
struct Release {
    std::string version; // canonical SemVer text, no leading v
    std::string current_version;
    std::optional<std::string> notes;
    std::optional<std::string> pub_date;
    std::string platform_key; // the `platforms` key used; empty for the top-level url
    std::string download_url;
    std::string signature;   // Base64 of the minisign signature file
    nlohmann::json raw_json; // the manifest as received
    PublicKey pubkey;        // the configured key, which the install checks against again
};

// A downloaded package, kept in a file of its own rather than in memory: an update offer may
// wait for days. A package that is downloaded lives in a private file without a name (mode 0600),
// which the system removes as soon as its last descriptor closes: with this object, or with the
// process however it ends, so none is ever left behind. Move-only; owned by one thread at a time.
class Package {
  public:
    Package() = default; // holds no file: checking or installing it fails

    // A new, empty package file in `folder`, which is created (mode 0700) when missing; an empty
    // folder means $TMPDIR, else /tmp.
    [[nodiscard]] static Result<Package> create(const std::filesystem::path& folder);
    // An existing package file, opened for reading.
    [[nodiscard]] static Result<Package> open(const std::filesystem::path& path);

    // Appends bytes at the end of the file.
    [[nodiscard]] Result<void> append(std::span<const std::uint8_t> bytes);
    // The file's descriptor (-1 when there is none); borrowed.
    int fd() const { return m_fd.get(); }

  private:
    explicit Package(int fd) : m_fd(fd) {}
    files::UniqueFd m_fd;
};

// Bounds on what the client reads from the network. Defaults are the release values.
struct Limits {
    std::chrono::seconds connect_timeout{30};
    // A transfer that receives no byte for this long is aborted.
    std::chrono::seconds stall_timeout{30};
    // The whole manifest request, however slowly its bytes trickle in.
    std::chrono::seconds manifest_deadline{60};
    std::uint64_t max_manifest_bytes = std::uint64_t{1} << 20;
    std::uint64_t max_package_bytes = std::uint64_t{512} << 20;
};

struct ClientConfig {
    std::vector<std::string> endpoints; // may hold placeholders
    PublicKey pubkey;
    semver::Version current_version;
    std::string target = "linux";
    std::string arch; // empty: the machine's architecture
    std::string bundle_type = "app";
    // Demo and test builds only: a certificate trusted for one host instead of the system's
    // trust store. Release builds never set it.
    std::optional<shell::TrustedCertificate> trusted_certificate;
    Limits limits;
    // Where downloaded packages are kept until they are installed: the app's cache folder.
    // Empty: $TMPDIR, else /tmp.
    std::filesystem::path package_folder;
};

class Client {
  public:
    explicit Client(ClientConfig config);

    // Obtains a client from the application's Updater service settings and the context's
    // package version; fails when the configuration is rejected.
    [[nodiscard]] static Result<Client> create(const shell::App& app);

    // Blocking; never on the main thread. Nothing when no newer release is offered.
    [[nodiscard]] Result<std::optional<Release>> check() const;

    // Blocking. The package, kept in a file in the package folder and verified there against
    // the release's signature. Only an HTTPS package URL is fetched, and only HTTPS redirects
    // are followed. on_chunk gets the length of each received chunk and the announced total,
    // if any; on_finish is called once the body is complete.
    [[nodiscard]] Result<Package> download(
        const Release& release,
        const std::function<void(std::size_t chunk, std::optional<std::uint64_t> total)>& on_chunk,
        const std::function<void()>& on_finish) const;

    const ClientConfig& config() const { return m_config; }

  private:
    std::string user_agent() const;

    ClientConfig m_config;
};

// Blocking. Checks the signature again, unpacks and swaps the bundle of the running executable,
// reading the package from its file. On failure nothing of the bundle has changed (unless the
// description says the previous bundle could not be restored, and where it was left).
[[nodiscard]] Result<void> install(const Release& release, const Package& package);

// The same, over the given bundle folder instead of the running executable's.
[[nodiscard]] Result<void> install(const Release& release, const Package& package,
                                   const std::filesystem::path& bundle);

// The running executable's bundle folder (two levels above the executable).
[[nodiscard]] Result<std::filesystem::path> running_bundle();

// Where installs make their work folders: the temporary folder ($TMPDIR, else /tmp) and, when
// the executable runs from a bundle, the folder that holds the bundle.
[[nodiscard]] std::vector<std::filesystem::path> work_folder_parents();

// Blocking. Removes from each of `parents` the work folders that installs of earlier runs left
// there (a run killed while it unpacked): folders named as an install names them, that this user
// owns, that are not symbolic links, and that no install running now holds. Removes without
// following links or entering other file systems. Keeps a folder that may hold the app's only
// previous bundle. Returns a line for standard error for each folder kept so or not removed.
[[nodiscard]] std::vector<std::string>
remove_leftover_work_folders(std::span<const std::filesystem::path> parents);

// The executable's path inside a given bundle (Contents/MacOS/velmora).
[[nodiscard]] std::filesystem::path bundle_executable(const std::filesystem::path& bundle);

} // namespace platform::updater
