#include "update/download.h"

namespace velmora::update {

Outcome download(const platform::shell::App& app) {
    auto client = platform::updater::Client::create(app);
    if (!client)
        return tl::unexpected(client.error());
    auto release = client->check();
    if (!release)
        return tl::unexpected(release.error());
    if (!*release)
        return std::nullopt;
    // No progress is shown anywhere: both functions ignore what they are told.
    auto package = client->download(
        **release, [](std::size_t, std::optional<std::uint64_t>) {}, [] {});
    if (!package)
        return tl::unexpected(package.error());
    return Downloaded{std::move(**release), std::move(*package)};
}

} // namespace velmora::update
