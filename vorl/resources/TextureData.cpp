/*
 * Walks a mip chain from level 0, halving both sides each step, to add up level sizes or to upload
 * level by level. Both walks must step alike, because the sum of the first n levels is also the
 * offset of level n.
 */
#include "vorl/resources/TextureData.h"

#include "vorl/render/Texture.h"

namespace vorl {

int64_t TextureDesc::dataSize(int32_t n) const
{
    const TextureFormatInfo& info = textureFormatInfo(format);
    int64_t sum = 0;
    int64_t w = width, h = height;
    for (int32_t i = 0; i < n; ++i) {
        sum += textureLevelSize(info, w, h);
        w = (w + 1) / 2;
        h = (h + 1) / 2;
    }
    return sum;
}

int32_t TextureDesc::levelSide(int32_t side, int32_t level)
{
    // 64-bit, so s + 1 cannot overflow at the largest side.
    int64_t s = side;
    for (int32_t i = 0; i < level && s > 1; ++i)
        s = (s + 1) / 2;
    return int32_t(s);
}

int32_t uploadTextureLevels(Texture& texture, const TextureDesc& desc, const uint8_t* data, int64_t size)
{
    const TextureFormatInfo& info = textureFormatInfo(desc.format);
    int64_t offset = 0;
    int64_t w = desc.width, h = desc.height;
    int32_t level = 0;
    for (; level < desc.mipCount; ++level) {
        int64_t bytes = textureLevelSize(info, w, h);
        // Comparing with the remaining bytes keeps offset from ever passing size.
        if (bytes <= 0 || bytes > size - offset)
            break;
        texture.setBits(level, data + offset, 0, 0);
        offset += bytes;
        w = (w + 1) / 2;
        h = (h + 1) / 2;
    }
    return level;
}

}  // namespace vorl
