// vorl::TextureDesc and vorl::TextureData: a texture's description and its
// bytes, shared by PNG import, packed assets and texture uploads.
//
// The chain rule, one for import, uploads and packed assets: level 0 has the
// described size; each next level halves both sides rounding up
// ((x + 1) / 2), so a side never drops below 1; each level takes whole blocks
// of the format (a level smaller than a block still takes one block). The
// levels lie one after another from level 0, rows packed without gaps.
// Every size here is 64-bit: a 32-bit product overflows on large textures.
#pragma once

#include <cstdint>
#include <vector>

#include "vorl/render/TextureFormat.h"

namespace vorl {

class Texture;

struct TextureDesc {
    int32_t format = TF_Invalid;  // a vorl::TextureFormat
    int32_t width = 0;            // pixels, level 0
    int32_t height = 0;           // pixels, level 0
    int32_t mipCount = 0;
    bool srgb = false;

    // Bytes of the first n levels; 0 for n of 0 or less and for Invalid.
    int64_t dataSize(int32_t n) const;
    // Side of a level by the chain rule.
    static int32_t levelSide(int32_t side, int32_t level);
};

struct TextureData : TextureDesc {
    std::vector<uint8_t> data;
};

// Uploads the levels of `data` to `texture` (setBits, pitch 0, face 0), from
// level 0, stopping before the first level the bytes do not hold whole.
// Returns the number of levels uploaded.
int32_t uploadTextureLevels(Texture& texture, const TextureDesc& desc, const uint8_t* data, int64_t size);

}  // namespace vorl
