// Page geometry for test mappers: two triangles over a rectangle of a virtual
// texture, written into the engine's page vertices as the page shader reads
// them (x and y, then u and v, left 0 here).
#pragma once

#include <cstdint>

#include "vorl/render/PagedBuffer.h"

namespace vorl::gltest {

// Appends the triangles over (x0, y0) to (x1, y1) and names where they went;
// false when the buffer grants fewer than the six vertices.
inline bool writePageRect(ren::PagedBuffer& vertices, float x0, float y0, float x1, float y1,
                          TextureBuffer*& buffer, uint64_t& offset)
{
    const float corners[6][2] = {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y0}, {x1, y1}, {x0, y1}};
    uint64_t granted = 0;
    void* write = nullptr;
    if (!vertices.getNextChunk(6, offset, buffer, write, granted) || granted < 6)
        return false;
    auto* out = static_cast<float*>(write);
    for (int i = 0; i < 6; ++i) {
        out[4 * i + 0] = corners[i][0];
        out[4 * i + 1] = corners[i][1];
        out[4 * i + 2] = 0;
        out[4 * i + 3] = 0;
    }
    return true;
}

}  // namespace vorl::gltest
