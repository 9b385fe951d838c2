/*
 * Decodes a PNG held in memory into 8-bit RGBA with libpng's simplified API, returning
 * InvalidInput with libpng's message when the header or the pixels cannot be read.
 */
#include "platform/shell/shell.h"

#include <png.h>

namespace platform::shell {

Result<OwnedImage> decode_png(std::span<const std::uint8_t> png) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, png.data(), png.size()))
        return fail(ErrorCode::InvalidInput,
                    std::string("the PNG image cannot be read: ") + image.message);
    image.format = PNG_FORMAT_RGBA;
    OwnedImage out;
    out.width = image.width;
    out.height = image.height;
    out.rgba.resize(PNG_IMAGE_SIZE(image));
    // A row stride of 0 lets libpng use width times four, which matches the buffer sized by
    // PNG_IMAGE_SIZE; the message is copied before png_image_free releases the image.
    if (!png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr)) {
        std::string message = image.message;
        png_image_free(&image);
        return fail(ErrorCode::InvalidInput, "the PNG image cannot be decoded: " + message);
    }
    return out;
}

} // namespace platform::shell
