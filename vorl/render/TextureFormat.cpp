/*
 * Keeps the block size of every texture format in one table and does the two computations that
 * rest on it: the byte size of a level and the copy of a level. A caller fetches the row for a
 * format number and hands that row to the size or copy function, which know nothing of format
 * numbers. The Invalid row has 0×0 blocks, so both functions test the block sides before they
 * divide by them.
 */
#include "vorl/render/TextureFormat.h"

#include <cstring>

#include "ky/Fatal.h"

namespace vorl {

namespace {

// Indexed directly by the format number, so the rows must stand in the enum's order. The numbers
// are bytes per block, block width and block height.
constexpr TextureFormatInfo kFormats[] = {
    {"Invalid", 0, 0, 0},  {"A8R8G8B8", 4, 1, 1}, {"X8R8G8B8", 4, 1, 1}, {"A8B8G8R8", 4, 1, 1},
    {"DXT1", 8, 4, 4},     {"DXT3", 16, 4, 4},    {"DXT5", 16, 4, 4},    {"R32F", 4, 1, 1},
    {"RG32F", 8, 1, 1},    {"RGBA32F", 16, 1, 1}, {"R16F", 2, 1, 1},     {"RG16F", 4, 1, 1},
    {"RGBA16F", 8, 1, 1},  {"R8", 1, 1, 1},       {"R8G8", 2, 1, 1},     {"D0", 0, 1, 1},
    {"D16", 2, 1, 1},      {"D24", 3, 1, 1},      {"D24S8", 4, 1, 1},    {"D32", 4, 1, 1},
    {"R8I", 1, 1, 1},      {"R8UI", 1, 1, 1},     {"R16I", 2, 1, 1},     {"R16UI", 2, 1, 1},
    {"RG8I", 2, 1, 1},     {"RG8UI", 2, 1, 1},    {"RG16I", 4, 1, 1},    {"RG16UI", 4, 1, 1},
    {"R32I", 4, 1, 1},     {"R32UI", 4, 1, 1},    {"Shadow16", 2, 1, 1}, {"Shadow24", 3, 1, 1},
    {"Shadow32", 4, 1, 1},
};
// Catches a missing or surplus row, but not two rows that have changed places.
static_assert(sizeof kFormats / sizeof kFormats[0] == TF_Count);

}  // namespace

bool isValidTextureFormat(int32_t format)
{
    return format > TF_Invalid && format < TF_Count;
}

const TextureFormatInfo& textureFormatInfo(int32_t format)
{
    return format >= 0 && format < TF_Count ? kFormats[format] : kFormats[0];
}

int64_t textureLevelSize(const TextureFormatInfo& info, int64_t w, int64_t h)
{
    if (info.blockWidth <= 0 || info.blockHeight <= 0 || w < 1 || h < 1)
        return 0;
    // Both sides round up to whole blocks before multiplying: a 5×5 DXT1 level is 2 × 2 blocks of
    // 8 bytes, 32 in all.
    return (h + info.blockHeight - 1) / info.blockHeight * ((w + info.blockWidth - 1) / info.blockWidth) *
           info.bytesPerBlock;
}

void copyTextureData(void* dst, int64_t dstPitch, const void* src, int64_t srcPitch, int32_t width, int32_t height,
                     const TextureFormatInfo& info)
{
    if (info.blockWidth <= 0 || info.blockHeight <= 0 || width < 1 || height < 1)
        return;
    int64_t rowBytes = (int64_t(width) + info.blockWidth - 1) / info.blockWidth * info.bytesPerBlock;
    int64_t rows = (int64_t(height) + info.blockHeight - 1) / info.blockHeight;
    // Zero pitches are replaced before the check below, so only a given pitch can fail it; a
    // negative one does too.
    if (dstPitch == 0)
        dstPitch = rowBytes;
    if (srcPitch == 0)
        srcPitch = rowBytes;
    if (dstPitch < rowBytes || srcPitch < rowBytes)
        ky::fatal("pitch too small for copyTextureData");
    // Without gaps on either side the level is one run of bytes. Otherwise the rows go one at a
    // time, and the padding after each destination row keeps its old content.
    if (dstPitch == rowBytes && srcPitch == rowBytes) {
        std::memcpy(dst, src, size_t(rows * rowBytes));
        return;
    }
    auto* d = static_cast<uint8_t*>(dst);
    const auto* s = static_cast<const uint8_t*>(src);
    for (int64_t r = 0; r < rows; ++r, d += dstPitch, s += srcPitch)
        std::memcpy(d, s, size_t(rowBytes));
}

}  // namespace vorl
