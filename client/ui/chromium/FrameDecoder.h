// A view's frame, a PNG the browser sent, decoded into the view's surface as
// rows of R, G, B, A bytes with straight alpha.
#pragma once

#include <cstdint>
#include <string>

namespace client::chromium {

// Decodes `png` into `into` (width x height x 4 bytes). False, leaving the
// surface as it was, when the image does not decode or its size is not the
// surface's. `premultiplied`: the image's colours carry their alpha (the
// browser's screencast frames do), and are divided back out.
bool decodeFrame(const uint8_t* png, size_t size, uint8_t* into, int32_t width, int32_t height, bool premultiplied,
                 std::string& error);

}  // namespace client::chromium
