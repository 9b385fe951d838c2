// The minisign signature reader, and the whole release check with a fixed key: the input is the
// package, then the Base64 of a signature file, then the announced version, split at NUL bytes.

#include "fuzz_input.h"
#include "platform/updater/minisign.h"

#include <span>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto text = velmora::fuzz::as_text(data, size);
    (void)platform::updater::parse_signature_file(text);

    const auto parts = velmora::fuzz::fields(text, 3);
    platform::updater::PublicKey key;
    const auto* package = reinterpret_cast<const std::uint8_t*>(parts[0].data());
    (void)platform::updater::verify_release(std::span(package, parts[0].size()), parts[1], key,
                                            parts[2]);
    return 0;
}
