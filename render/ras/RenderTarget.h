// vorl::ras::RenderTarget: a framebuffer with colour attachments and an
// optional depth attachment, each a texture later passes may sample.
// Rectangles have their origin at the top left.
//
// Threads: the thread that owns the GL context; a release may happen anywhere.
#pragma once

#include <cstdint>
#include <functional>

#include "ky/Counted.h"
#include "ky/Ref.h"

namespace vorl {
class Texture;
}

namespace vorl::ras {

// A blit's flag beside the clear flags: a one-to-one blit of colour between
// attachments of one format may copy the texels without drawing. Where the
// copy cannot be made the blit draws as without it.
constexpr int32_t BlitMayCopy = 8;

class RenderTarget : public ky::Counted {
public:
    virtual int32_t getColorCount() = 0;
    virtual int32_t getWidth() = 0;
    virtual int32_t getHeight() = 0;
    virtual int32_t getLevels() = 0;
    virtual int32_t getDepthFormat() = 0;
    virtual int32_t getFilterFlags() = 0;
    // Null for an index at or above the colour count; builds the target first.
    virtual ky::Ref<Texture> getColorTexture(int32_t index) = 0;
    // Null without a depth attachment.
    virtual ky::Ref<Texture> getDepthTexture() = 0;
    // A target of the same size whose attachment p is this target's where
    // shareList[i] = p (i below colorCount, p not negative).
    virtual ky::Ref<RenderTarget> createSharing(int32_t colorCount, const int32_t* colorFormats,
                                                const bool* colorSrgb, const int32_t* shareList,
                                                int32_t depthFormat, bool shareDepth) = 0;
    // Flags: 1 colour, 2 depth, 4 stencil, BlitMayCopy. No destination: the
    // window.
    virtual void blitTo(int32_t sourceAttachment, RenderTarget* destination, int32_t destinationAttachment,
                        int32_t flags, int32_t sourceX, int32_t sourceY, int32_t destinationX, int32_t destinationY,
                        int32_t width, int32_t height, int32_t filter) = 0;
    virtual void copyToTexture(int32_t attachment, Texture* texture, int32_t level, int32_t sourceX, int32_t sourceY,
                               int32_t destinationX, int32_t destinationY, int32_t width, int32_t height) = 0;
    virtual void setDrawBufferMask(int32_t mask) = 0;
    virtual void setViewportRect(int32_t left, int32_t top, int32_t right, int32_t bottom) = 0;
    // The whole attachment, bottom row first; false without a device.
    virtual bool readPixels(int32_t attachment, void* destination) = 0;
    virtual void prepareAsyncDownload(int32_t attachment) = 0;
    virtual void processAsyncDownload(int32_t attachment, const std::function<void(const void*)>& callback) = 0;
    virtual void cancelAsyncDownload(int32_t attachment) = 0;

protected:
    ~RenderTarget() override = default;
};

}  // namespace vorl::ras
