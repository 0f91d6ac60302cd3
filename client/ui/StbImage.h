// PNG images through stb_image, whose implementation is compiled in
// client/ui/StbImage.cpp, once, for PNG alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace client::stbimage {

// The image's size and channel count from its header; false when it is none.
bool info(const uint8_t* bytes, size_t size, int& width, int& height, int& channels);
// Four channels (R, G, B, A) whatever the file holds; rows top to bottom.
bool decodeRgba(const uint8_t* bytes, size_t size, std::vector<uint8_t>& pixels, int& width, int& height);

}  // namespace client::stbimage
