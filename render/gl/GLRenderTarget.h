// vorl::ras::GLRenderTarget: a framebuffer whose attachments are GLTextures,
// made when first bound or when one of its textures is asked for; and
// vorl::ras::GLFence, a GL sync object.
//
// A released target waits for the rasterizer's endScene; a fence released
// off the GL thread too (its sync object may only be deleted there).
//
// Threads: the GL thread; releases may happen anywhere.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "ky/Ref.h"
#include "render/ras/HalObjects.h"
#include "render/ras/RenderTarget.h"
#include "vorl/render/Texture.h"
#include "render/gl/GLEntryPoints.h"

namespace vorl::ras {

class GLRasterizer;
class GLTexture;

class GLRenderTarget : public RenderTarget {
public:
    struct Attachment {
        int32_t format;
        bool srgb;
        ky::Ref<Texture> texture;
    };

    GLRenderTarget(GLRasterizer& owner, int32_t colorCount, const int32_t* formats, const bool* srgb,
                   int32_t depthFormat, int32_t width, int32_t height, int32_t levels, int32_t filterFlags);

    int32_t getColorCount() override { return int32_t(colors.size()); }
    int32_t getWidth() override { return w; }
    int32_t getHeight() override { return h; }
    int32_t getLevels() override { return levelCount; }
    int32_t getDepthFormat() override { return depthFormat; }
    int32_t getFilterFlags() override { return filterFlags; }
    ky::Ref<Texture> getColorTexture(int32_t index) override;
    ky::Ref<Texture> getDepthTexture() override;
    ky::Ref<RenderTarget> createSharing(int32_t colorCount, const int32_t* colorFormats, const bool* colorSrgb,
                                        const int32_t* shareList, int32_t depthFormat, bool shareDepth) override;
    void blitTo(int32_t sourceAttachment, RenderTarget* destination, int32_t destinationAttachment, int32_t flags,
                int32_t sourceX, int32_t sourceY, int32_t destinationX, int32_t destinationY, int32_t width,
                int32_t height, int32_t filter) override;
    void copyToTexture(int32_t attachment, Texture* texture, int32_t level, int32_t sourceX, int32_t sourceY,
                       int32_t destinationX, int32_t destinationY, int32_t width, int32_t height) override;
    void setDrawBufferMask(int32_t mask) override;
    void setViewportRect(int32_t left, int32_t top, int32_t right, int32_t bottom) override;
    bool readPixels(int32_t attachment, void* destination) override;
    void prepareAsyncDownload(int32_t attachment) override;
    void processAsyncDownload(int32_t attachment, const std::function<void(const void*)>& callback) override;
    void cancelAsyncDownload(int32_t attachment) override;

    int32_t drawBufferMask() const { return mask; }
    GLuint framebufferName() const { return framebuffer; }
    bool isBound() const { return bound; }
    bool isBuilt() const { return built; }

    // By the rasterizer's setRenderTarget.
    void bind();
    void unbind();
    // Builds it by binding it once, the previous target bound again. Off the
    // GL thread (a frame's worker making a group's impostor target) only
    // the attachments' textures are made: their GL names and the frame
    // buffer wait for the first bind on the GL thread.
    void ensureBuilt();
    // Framebuffer and download buffers gone; the textures stay.
    void releaseGLObjects();
    // Teardown.
    void detach();

protected:
    void destroy() override;
    ~GLRenderTarget() override;

private:
    friend class GLRasterizer;
    void build();
    // The attachments' missing textures, without a GL call.
    void makeTextures();
    void applyDrawBuffers();
    void applyViewport();
    GLTexture* colorTexture(int32_t attachment);
    // blitTo's copy of a colour attachment without drawing; false where the
    // blit must draw (see the .cpp).
    bool copyColor(int32_t sourceAttachment, GLRenderTarget& target, int32_t destinationAttachment, int32_t flags,
                   int32_t sourceX, int32_t sourceY, int32_t destinationX, int32_t destinationY, int32_t width,
                   int32_t height);

    GLRasterizer* owner;
    std::shared_ptr<std::recursive_mutex> resources;
    std::vector<Attachment> colors;
    int32_t depthFormat;
    int32_t w, h, levelCount, filterFlags;
    GLuint framebuffer = 0;
    ky::Ref<Texture> depth;
    std::vector<GLuint> downloads;
    int32_t mask = -1;
    bool bound = false;
    bool built = false;
    int32_t left = 0, top = 0, right = 0, bottom = 0;
};

class GLFence : public Fence {
public:
    GLFence(GLRasterizer& owner, GLsync sync);
    bool isSignalled() override;
    // Teardown: the sync object is deleted, nothing is asked of GL again.
    void detach();
    GLsync syncObject() const { return sync; }

protected:
    void destroy() override;
    ~GLFence() override;

private:
    friend class GLRasterizer;
    GLRasterizer* owner;
    std::shared_ptr<std::recursive_mutex> resources;
    GLsync sync;
};

}  // namespace vorl::ras
