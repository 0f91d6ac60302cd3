// The stb_image implementation, PNG only, from the header libstb-dev
// installs; its own code has warnings we do not fix.
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_NO_STDIO
#define STBI_NO_LINEAR
#define STBI_NO_HDR
// Nothing this client reads is larger: a file claiming more is refused before
// its pixels are allocated.
#define STBI_MAX_DIMENSIONS 16384
#include <stb/stb_image.h>

#include <cstring>

#include "client/ui/StbImage.h"

namespace client::stbimage {

bool info(const uint8_t* bytes, size_t size, int& width, int& height, int& channels)
{
    if (size > size_t(INT32_MAX))
        return false;
    return stbi_info_from_memory(bytes, int(size), &width, &height, &channels) != 0;
}

bool decodeRgba(const uint8_t* bytes, size_t size, std::vector<uint8_t>& pixels, int& width, int& height)
{
    if (size > size_t(INT32_MAX))
        return false;
    int channels = 0;
    stbi_uc* decoded = stbi_load_from_memory(bytes, int(size), &width, &height, &channels, 4);
    if (!decoded)
        return false;
    pixels.assign(decoded, decoded + size_t(width) * size_t(height) * 4);
    stbi_image_free(decoded);
    return true;
}

}  // namespace client::stbimage
