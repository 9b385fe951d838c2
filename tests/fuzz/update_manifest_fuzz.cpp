// The update manifest reader and the pure steps around it: the body as the endpoint serves it,
// read, judged against the running version and searched for this platform's package.

#include "fuzz_input.h"
#include "platform/updater/manifest.h"

#include <span>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto manifest = platform::updater::parse_manifest(std::span(data, size));
    if (!manifest)
        return 0;
    if (auto running = platform::semver::Version::parse("1.0.3"))
        (void)platform::updater::is_newer(manifest->version, *running);
    if (manifest->pub_date)
        (void)platform::updater::is_rfc3339(*manifest->pub_date);
    (void)platform::updater::choose_package(*manifest, "linux", "x86_64", "app");
    return 0;
}
