// The minisign public-key reader: the key file's text, its Base64 form, and Base64 itself.

#include "fuzz_input.h"
#include "platform/updater/minisign.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto text = velmora::fuzz::as_text(data, size);
    (void)platform::updater::parse_public_key_file(text);
    (void)platform::updater::parse_encoded_public_key(text);
    (void)platform::updater::decode_base64(text);
    return 0;
}
