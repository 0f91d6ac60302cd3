/*
 * Pins down the numbers that texture and vertex code relies on: block sizes, level sizes, copy
 * pitches, strides and attribute offsets. Unknown formats yield zero sizes and the name "Invalid"
 * instead of an error, while a pitch smaller than a row ends the process. A pitch of 0 stands for
 * tightly packed rows.
 */
#include <gtest/gtest.h>

#include <vector>

#include "vorl/render/TextureFormat.h"
#include "vorl/render/VertexFormat.h"

namespace vorl {
namespace {

TEST(TextureFormatTest, Table)
{
    struct Row {
        int32_t format;
        const char* name;
        int32_t bytes, bw, bh;
    } rows[] = {{TF_Invalid, "Invalid", 0, 0, 0}, {TF_A8R8G8B8, "A8R8G8B8", 4, 1, 1}, {TF_DXT1, "DXT1", 8, 4, 4},
                {TF_DXT5, "DXT5", 16, 4, 4},      {TF_D0, "D0", 0, 1, 1},             {TF_D24, "D24", 3, 1, 1},
                {TF_Shadow32, "Shadow32", 4, 1, 1}, {33, "Invalid", 0, 0, 0},          {-1, "Invalid", 0, 0, 0}};
    for (const Row& r : rows) {
        const TextureFormatInfo& info = textureFormatInfo(r.format);
        EXPECT_STREQ(info.name, r.name) << r.format;
        EXPECT_EQ(info.bytesPerBlock, r.bytes) << r.format;
        EXPECT_EQ(info.blockWidth, r.bw) << r.format;
        EXPECT_EQ(info.blockHeight, r.bh) << r.format;
    }
}

TEST(TextureFormatTest, LevelSizesAreWholeBlocksIn64Bit)
{
    // Sizes round up to whole 4×4 blocks: 6×6 gives 2×2 blocks of 8 bytes, 32 in all, and 1×1
    // still takes one block.
    EXPECT_EQ(textureLevelSize(textureFormatInfo(TF_DXT1), 6, 6), 32);
    EXPECT_EQ(textureLevelSize(textureFormatInfo(TF_DXT1), 1, 1), 8);
    EXPECT_EQ(textureLevelSize(textureFormatInfo(TF_Invalid), 64, 64), 0);
    // 65535² RGBA32F does not fit 32 bits.
    EXPECT_EQ(textureLevelSize(textureFormatInfo(TF_RGBA32F), 65535, 65535), int64_t(65535) * 65535 * 16);
}

TEST(TextureFormatTest, CopyWithPitches)
{
    // DXT5 8×8: two block rows of 32 bytes, copied as one block when packed.
    std::vector<uint8_t> src(64), dst(64, 0);
    for (size_t i = 0; i < src.size(); ++i)
        src[i] = uint8_t(i);
    copyTextureData(dst.data(), 0, src.data(), 0, 8, 8, textureFormatInfo(TF_DXT5));
    EXPECT_EQ(dst, src);

    // RGBA 2×2 from rows padded to 12 bytes into rows padded to 10.
    std::vector<uint8_t> padded(24, 0xEE), out(20, 0);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 8; ++x)
            padded[size_t(y * 12 + x)] = uint8_t(y * 8 + x);
    // Row 1 starts at byte 12 of the source and byte 10 of the output. Just the 8 pixel bytes of a
    // row may move, so out[8] must stay 0 and not become the 0xEE filler.
    copyTextureData(out.data(), 10, padded.data(), 12, 2, 2, textureFormatInfo(TF_A8R8G8B8));
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 8; ++x)
            EXPECT_EQ(out[size_t(y * 10 + x)], y * 8 + x);
    EXPECT_EQ(out[8], 0);
}

TEST(TextureFormatDeathTest, PitchTooSmall)
{
    std::vector<uint8_t> buf(64);
    // Two pixels of 4 bytes need 8 per row, so a pitch of 4 is refused.
    EXPECT_DEATH(copyTextureData(buf.data(), 4, buf.data() + 32, 0, 2, 2, textureFormatInfo(TF_A8R8G8B8)),
                 "pitch too small for copyTextureData");
}

TEST(VertexFormatTest, StridesAndIndexSizes)
{
    // Indexed by format number: a new format below Invalid needs its stride at the same position.
    const int32_t strides[] = {12, 24, 32, 40, 24, 32, 36, 44, 40, 56, 64, 68, 16, 68, 64};
    for (int32_t f = 0; f < Invalid; ++f)
        EXPECT_EQ(vertexFormatStride(f), strides[f]) << f;
    EXPECT_EQ(vertexFormatStride(Invalid), 0);
    EXPECT_EQ(vertexFormatStride(-1), 0);
    // Position takes 12 bytes, colour 4 and the first coordinate pair 8, which puts the second
    // pair at 24.
    EXPECT_EQ(vertexFormatInfo(Position3Color4bTexCoord4)->texCoord[1], 24);
    EXPECT_EQ(vertexFormatInfo(Position3Color8fTexCoord6)->floatColor[1], 28);
    EXPECT_EQ(indexFormatSize(IF_UInt16), 2);
    EXPECT_EQ(indexFormatSize(IF_UInt32), 4);
    EXPECT_EQ(indexFormatSize(2), 0);
}

}  // namespace
}  // namespace vorl
