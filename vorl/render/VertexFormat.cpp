/*
 * Answers questions about vertex and index layouts from a constant table, with no state beyond it.
 * Numbers outside the known range get null or 0 instead of an error, so callers holding a format
 * byte from a file must check the result.
 */
#include "vorl/render/VertexFormat.h"

namespace vorl {

namespace {

// Marks an absent attribute; 0 cannot, being the offset of a real one.
constexpr int32_t N = -1;

// name, stride, position, weights, bones, normal, tangent, binormal, colour,
// float colours 0-1, texture coordinates 0-7
constexpr VertexFormatInfo kVertexFormats[] = {
    {"Position3", 12, 0, N, N, N, N, N, N, {N, N}, {N, N, N, N, N, N, N, N}},
    {"Position3Color4bTexCoord2", 24, 0, N, N, N, N, N, 12, {N, N}, {16, N, N, N, N, N, N, N}},
    {"Position3Color4bTexCoord4", 32, 0, N, N, N, N, N, 12, {N, N}, {16, 24, N, N, N, N, N, N}},
    {"Position3Color4bTexCoord6", 40, 0, N, N, N, N, N, 12, {N, N}, {16, 24, 32, N, N, N, N, N}},
    {"Position3Normal3", 24, 0, N, N, 12, N, N, N, {N, N}, {N, N, N, N, N, N, N, N}},
    {"Position3Normal3TexCoord2", 32, 0, N, N, 12, N, N, N, {N, N}, {24, N, N, N, N, N, N, N}},
    {"Position3Normal3Color4TexCoord2", 36, 0, N, N, 12, N, N, 24, {N, N}, {28, N, N, N, N, N, N, N}},
    {"Position3Normal3Color4TexCoord4", 44, 0, N, N, 12, N, N, 24, {N, N}, {28, 36, N, N, N, N, N, N}},
    {"Position3Weights4bBones4bNormal3TexCoord2", 40, 0, 12, 16, 20, N, N, N, {N, N}, {32, N, N, N, N, N, N, N}},
    {"Position3Normal3Tan3Bin3TexCoord2", 56, 0, N, N, 12, 24, 36, N, {N, N}, {48, N, N, N, N, N, N, N}},
    {"Position3Normal3Tan3Bin3TexCoord4", 64, 0, N, N, 12, 24, 36, N, {N, N}, {48, 56, N, N, N, N, N, N}},
    {"Position3Normal3Tan3Bin3Color4TexCoord4", 68, 0, N, N, 12, 24, 36, 48, {N, N}, {52, 60, N, N, N, N, N, N}},
    {"TexCoord4", 16, N, N, N, N, N, N, N, {N, N}, {0, 8, N, N, N, N, N, N}},
    {"Position3Color8fTexCoord6", 68, 0, N, N, N, N, N, N, {12, 28}, {44, 52, 60, N, N, N, N, N}},
    {"Matrix", 64, N, N, N, N, N, N, N, {N, N}, {N, N, N, N, N, N, N, N}},
};
// Invalid follows the last real format, so its number is also the row count. Row order is not
// checked: row i must describe format i. Offsets add up attribute by attribute, as in
// Position3Normal3Color4TexCoord4: normal at 12, colour at 24, texture coordinates at 28 and 36,
// stride 44.
static_assert(sizeof kVertexFormats / sizeof kVertexFormats[0] == Invalid);

}  // namespace

const VertexFormatInfo* vertexFormatInfo(int32_t format)
{
    return format >= 0 && format < Invalid ? &kVertexFormats[format] : nullptr;
}

int32_t vertexFormatStride(int32_t format)
{
    // Goes through the checked lookup, so a bad format gives 0 rather than a read past the table.
    const VertexFormatInfo* info = vertexFormatInfo(format);
    return info ? info->stride : 0;
}

int32_t indexFormatSize(int32_t format)
{
    switch (format) {
    case IF_UInt16:
        return 2;
    case IF_UInt32:
        return 4;
    default:
        return 0;
    }
}

}  // namespace vorl
