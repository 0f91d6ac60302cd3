// One level of a four-byte-a-pixel rasterizer texture as GL holds it, one
// word a pixel (red in the low byte), read with glGetTexImage after binding
// it on unit 0 through the rasterizer, which makes and fills it first.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "render/gl/GLRasterizer.h"
#include "render/gl/GLTexture.h"

namespace vorl::gltest {

inline std::vector<uint32_t> readTexels(ras::GLRasterizer& rasterizer, Texture* texture, int32_t level = 0,
                                        GLint* internalFormat = nullptr)
{
    auto* g = static_cast<ras::GLTexture*>(texture);
    ras::GLEntryPoints& gl = rasterizer.entryPoints();
    rasterizer.setTexture(0, g, true);
    gl.glActiveTexture(GL_TEXTURE0);
    gl.glBindTexture(GL_TEXTURE_2D, GLuint(g->nativeHandle()));
    int32_t w = std::max(1, g->width() >> level), h = std::max(1, g->height() >> level);
    std::vector<uint32_t> out(size_t(w) * size_t(h));
    gl.glPixelStorei(GL_PACK_ALIGNMENT, 1);
    gl.glGetTexImage(GL_TEXTURE_2D, level, g->glFormat().format, g->glFormat().type, out.data());
    gl.glPixelStorei(GL_PACK_ALIGNMENT, 4);
    if (internalFormat)
        gl.glGetTexLevelParameteriv(GL_TEXTURE_2D, level, GL_TEXTURE_INTERNAL_FORMAT, internalFormat);
    rasterizer.setTexture(0, nullptr, true);
    return out;
}

}  // namespace vorl::gltest
