// vorl::ren::RenderChain: the post-processing steps a scene viewport's image
// goes through (HDR, antialiasing, ambient occlusion, debug quads).
//
// Threads: the frame's thread.
#pragma once

#include <cstdint>

#include "ky/Counted.h"
#include "ky/StringRange.h"

namespace vorl {
class Texture;
}

namespace vorl::ren {

class RenderChain : public ky::Counted {
public:
    virtual void setDebugView(int32_t mode) = 0;
    virtual void setOverlayTexture(int32_t nativeTexture) = 0;
    virtual void setResolutionScale(float scale) = 0;
    virtual void setAntialiasing(bool enabled) = 0;
    virtual void setAmbientOcclusion(bool enabled) = 0;
    // Pixels; returns an id for removeDebugQuad.
    virtual int32_t addDebugQuad(int32_t left, int32_t top, int32_t right, int32_t bottom, Texture* texture,
                                 ky::StringRange technique) = 0;
    virtual void removeDebugQuad(int32_t id) = 0;

protected:
    ~RenderChain() override = default;
};

}  // namespace vorl::ren
