// vorl::TextureFormat: the pixel formats of renderer textures, with the block
// size of each, and vorl::copyTextureData, the copy of one level that texture
// uploads share.
//
// The numbering is fixed: packed asset files store a format as one byte.
// Uncompressed formats have 1×1 blocks; DXT formats pack 4×4 pixels into 8 or
// 16 bytes, so a level smaller than a block still takes one whole block.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vorl {

enum TextureFormat : int32_t {
    TF_Invalid = 0,
    TF_A8R8G8B8 = 1,
    TF_X8R8G8B8 = 2,
    TF_A8B8G8R8 = 3,
    TF_DXT1 = 4,
    TF_DXT3 = 5,
    TF_DXT5 = 6,
    TF_R32F = 7,
    TF_RG32F = 8,
    TF_RGBA32F = 9,
    TF_R16F = 10,
    TF_RG16F = 11,
    TF_RGBA16F = 12,
    TF_R8 = 13,
    TF_R8G8 = 14,
    TF_D0 = 15,
    TF_D16 = 16,
    TF_D24 = 17,
    TF_D24S8 = 18,
    TF_D32 = 19,
    TF_R8I = 20,
    TF_R8UI = 21,
    TF_R16I = 22,
    TF_R16UI = 23,
    TF_RG8I = 24,
    TF_RG8UI = 25,
    TF_RG16I = 26,
    TF_RG16UI = 27,
    TF_R32I = 28,
    TF_R32UI = 29,
    TF_Shadow16 = 30,
    TF_Shadow24 = 31,
    TF_Shadow32 = 32,
    TF_Count = 33,
};

struct TextureFormatInfo {
    const char* name;  // "A8R8G8B8"
    int32_t bytesPerBlock;
    int32_t blockWidth;   // pixels
    int32_t blockHeight;  // pixels
};

// The row of a format; values outside the table get the Invalid row (no
// bytes, 0×0 blocks), so callers must not divide by its block size.
const TextureFormatInfo& textureFormatInfo(int32_t format);
bool isValidTextureFormat(int32_t format);

// Bytes of one level of w × h pixels: whole blocks, in 64-bit arithmetic.
// 0 for Invalid and for sides below 1.
int64_t textureLevelSize(const TextureFormatInfo& info, int64_t w, int64_t h);

// Copies one level of width × height pixels. A pitch of 0 means rows packed
// without gaps; a pitch below one row of blocks is a caller's bug and fatal.
void copyTextureData(void* dst, int64_t dstPitch, const void* src, int64_t srcPitch, int32_t width, int32_t height,
                     const TextureFormatInfo& info);

}  // namespace vorl
