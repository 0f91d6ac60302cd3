// vorl::ras::GLTexture: a 2D or cube texture of the OpenGL rasterizer.
//
// Any thread may write pixels: they are staged under the texture's mutex and
// reach GL when the GL thread first binds the texture (which also creates the
// GL texture). A whole uncompressed level written on the GL thread while
// nothing is staged for it goes to GL at once, without a copy. A rectangle written while nothing is staged goes straight to
// GL, on the GL thread only. A released texture waits on the rasterizer's
// pending list until endScene deletes it.
//
// Level geometry is GL's: level l is max(1, width >> l) by max(1, height >> l).
// Callers lay a chain out with each side halved rounding up (vorl::Texture),
// so setBits reads GL's columns and rows out of the caller's level at the
// caller's pitch.
//
// Threads: any, as above; bindAndUpload on the GL thread.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "ky/DListItem.h"
#include "vorl/render/Texture.h"
#include "vorl/render/TextureFormat.h"
#include "render/gl/GLEntryPoints.h"

namespace vorl::ras {

class GLRasterizer;

// How a vorl::TextureFormat goes to GL.
struct GLTextureFormat {
    GLenum internalFormat = 0;  // the compressed format for DXT
    GLenum format = 0;
    GLenum type = 0;
    bool compressed = false;
    bool integer = false;   // sampled with nearest filtering only
    bool uploadable = true;  // no GL type reads D24's 3-byte pixels
};
// False for formats that are no texture format (TF_Invalid, TF_D0, others).
bool glTextureFormat(int32_t format, bool srgb, GLTextureFormat& out);

class GLTexture : public Texture, public ky::DListItem<GLTexture> {
public:
    GLTexture(GLRasterizer& owner, int32_t format, int32_t width, int32_t height, int32_t levels,
              int32_t filterFlags, bool cube, bool srgb, uint64_t memoryKey);
    // Wraps a GL texture made elsewhere; never deleted or counted here.
    GLTexture(GLRasterizer& owner, GLuint external);

    TextureFactory* factory() override;
    int32_t width() override { return w; }
    int32_t height() override { return h; }
    uint64_t nativeHandle() override { return glName; }
    void setBits(int32_t level, const void* data, int32_t srcPitch, int32_t face) override;
    void updateBits(int32_t level, int32_t x, int32_t y, int32_t width, int32_t height, int32_t srcRowLength,
                    const void* data, int32_t face) override;
    void updateBits(int32_t level, int32_t x, int32_t y, int32_t width, int32_t height, const void* data,
                    int32_t face) override;
    void setKeepData(bool keep) override;
    void setMemoryCategory(uint64_t key) override;
    void generateMipmaps() override;
    void setAddressMode(int32_t u, int32_t v) override;

    // On the GL thread, with the unit selected: creates the GL texture on
    // first use and uploads what is staged.
    void bindAndUpload();
    // Bytes of all levels and faces (GL's geometry).
    int64_t memorySize() const;
    uint64_t memoryKey() const { return memoryCategory; }
    bool isCube() const { return cube; }
    int32_t levels() const { return levelCount; }
    int32_t format() const { return textureFormat; }
    const GLTextureFormat& glFormat() const { return gl; }
    GLenum target() const;
    // GL's level size.
    int32_t levelWidth(int32_t level) const;
    int32_t levelHeight(int32_t level) const;

    // Teardown and deletion, by the rasterizer under the resource mutex.
    void detach();
    void deleteGLObjects();

protected:
    void destroy() override;
    ~GLTexture() override;

private:
    friend class GLRasterizer;

private:
    int64_t levelPitch(int32_t level) const;
    int64_t levelRows(int32_t level) const;
    std::vector<uint8_t>* stagedLevel(int32_t face, int32_t level);
    void updateRect(int32_t level, int32_t x, int32_t y, int32_t width, int32_t height, int32_t srcRowLength,
                    const void* data, int32_t face);
    void applyWrapModes(const GLEntryPoints& functions);
    void createLocked(const GLEntryPoints& functions);
    void uploadNow(int32_t face, int32_t level, const void* data);

    std::mutex mutex;
    GLRasterizer* owner;  // null once detached
    std::shared_ptr<std::recursive_mutex> resources;
    int32_t textureFormat;
    const TextureFormatInfo* info;
    int32_t filterFlags;
    int32_t w, h, levelCount;
    bool cube;
    bool srgb;
    GLTextureFormat gl;
    bool stagedDirty = false;
    // Face-major: staged[face * levelCount + level]; empty when none.
    std::vector<std::vector<uint8_t>> staged;
    GLuint glName = 0;
    uint64_t memoryCategory;
    int32_t addressU = 0;
    int32_t addressV = 0;
    bool keepData = false;
    bool external = false;
    bool addressDirty = false;
};

}  // namespace vorl::ras
