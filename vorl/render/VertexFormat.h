// vorl::VertexFormat and vorl::IndexFormat: the fixed vertex layouts and index
// sizes of renderer buffers, with the table of strides and attribute offsets.
// Packed asset files store both as one byte, so the numbering is fixed.
#pragma once

#include <cstdint>

namespace vorl {

enum VertexFormat : int32_t {
    Position3 = 0,
    Position3Color4bTexCoord2 = 1,
    Position3Color4bTexCoord4 = 2,
    Position3Color4bTexCoord6 = 3,
    Position3Normal3 = 4,
    Position3Normal3TexCoord2 = 5,
    Position3Normal3Color4TexCoord2 = 6,
    Position3Normal3Color4TexCoord4 = 7,
    Position3Weights4bBones4bNormal3TexCoord2 = 8,
    Position3Normal3Tan3Bin3TexCoord2 = 9,
    Position3Normal3Tan3Bin3TexCoord4 = 10,
    Position3Normal3Tan3Bin3Color4TexCoord4 = 11,
    TexCoord4 = 12,
    Position3Color8fTexCoord6 = 13,
    Matrix = 14,
    Invalid = 15,
};

enum IndexFormat : int32_t {
    IF_UInt16 = 0,
    IF_UInt32 = 1,
};

// Byte offsets of a format's attributes inside one vertex; -1 where absent.
struct VertexFormatInfo {
    const char* name;
    int32_t stride;  // bytes per vertex
    int32_t position, weights, bones, normal, tangent, binormal, color;
    int32_t floatColor[2];
    int32_t texCoord[8];
};

// The row of a valid format (0 to 14), else null.
const VertexFormatInfo* vertexFormatInfo(int32_t format);
// Bytes per vertex; 0 for a value outside the table.
int32_t vertexFormatStride(int32_t format);
// Bytes per index (2 or 4); 0 for a value outside the table.
int32_t indexFormatSize(int32_t format);

}  // namespace vorl
