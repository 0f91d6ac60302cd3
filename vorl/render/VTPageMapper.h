// vorl::ren::VTPageMapper: what draws the pages of one virtual texture. The
// virtual texture engine asks it, with the texture's lock held, for the
// geometry of each page it renders: mapPage appends draw items for
// everything that covers the page, their triangles written into chunks of
// the engine's paged buffer in the TexCoord4 vertex format (positions in the
// texture's 0 to 1 coordinates). It answers false when the buffer refuses a
// chunk; the engine then fetches no further page in that update. pageDone
// follows once for every processed page.
//
// Threads: the frame's thread, under the engine's lock.
#pragma once

#include <cstdint>
#include <vector>

#include "ky/Counted.h"
#include "ky/Vec.h"
#include "vorl/render/PagedBuffer.h"
#include "vorl/resources/Material.h"

namespace vorl {
class TextureBuffer;
}  // namespace vorl

namespace vorl::ren {

struct VTPageDrawItem {
    Material material;
    TextureBuffer* vertexBuffer = nullptr;  // a page of the paged buffer
    uint64_t firstVertex = 0;
    uint64_t triangleCount = 0;
};

struct VTPageRequest {
    ky::Vec4<float> rect;  // (x0, y0, x1, y1) in the texture's 0 to 1 coordinates
    int32_t x = 0, y = 0, level = 0, textureId = 0;
    std::vector<VTPageDrawItem> items;
};

class VTPageMapper : public ky::Counted {
public:
    virtual bool mapPage(VTPageRequest& request, PagedBuffer& vertices) = 0;
    virtual void pageDone(VTPageRequest& request) = 0;

protected:
    ~VTPageMapper() override = default;
};

}  // namespace vorl::ren
