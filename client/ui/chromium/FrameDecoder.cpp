/*
 * Decodes a PNG in memory with libpng's simplified API straight into the caller's buffer, then
 * optionally turns premultiplied colours into straight ones in place.
 */
#include "client/ui/chromium/FrameDecoder.h"

#include <png.h>

#include <cstring>

namespace client::chromium {

bool decodeFrame(const uint8_t* png, size_t size, uint8_t* into, int32_t width, int32_t height, bool premultiplied,
                 std::string& error)
{
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, png, size)) {
        error = image.message;
        png_image_free(&image);
        return false;
    }
    // Checked before any pixel is written, because the read below fills the buffer by the image's
    // own height.
    if (int32_t(image.width) != width || int32_t(image.height) != height) {
        error = "a frame of " + std::to_string(image.width) + "x" + std::to_string(image.height) + " for a surface of " +
                std::to_string(width) + "x" + std::to_string(height);
        png_image_free(&image);
        return false;
    }
    image.format = PNG_FORMAT_RGBA;
    if (!png_image_finish_read(&image, nullptr, into, png_int_32(width * 4), nullptr)) {
        error = image.message;
        png_image_free(&image);
        return false;
    }
    if (premultiplied) {
        const size_t n = size_t(width) * size_t(height);
        for (size_t i = 0; i < n; ++i) {
            uint8_t* p = into + 4 * i;
            const uint32_t a = p[3];
            // Opaque pixels would not change, and a zero alpha cannot be divided by.
            if (a == 255 || a == 0)
                continue;
            for (int c = 0; c < 3; ++c) {
                // Adding a / 2 rounds to nearest: colour 64 at alpha 128 gives (16320 + 64) / 128
                // = 128. A colour above its alpha would pass 255, so it is capped.
                const uint32_t v = (uint32_t(p[c]) * 255 + a / 2) / a;
                p[c] = uint8_t(v > 255 ? 255 : v);
            }
        }
    }
    return true;
}

}  // namespace client::chromium
