/*
 * Carries a page's pixels from shared memory to the screen. createSurface makes the segment the
 * kit paints into, and onDraw copies each matching frame to a texture shown by a single quad. The
 * segment's handle and size tie the two together, so a frame for an older surface is dropped.
 * Texture and quad are made with the first frame, while scene and viewport exist from the start if
 * there is a renderer.
 */
#include "client/ui/UIViewSurface.h"

#include "ky/Log.h"
#include "ky/Mat4.h"
#include "vorl/render/Renderer.h"
#include "vorl/render/Scene.h"
#include "vorl/render/SceneViewport.h"
#include "vorl/render/Texture.h"
#include "vorl/render/TextureFormat.h"

namespace client {

UIViewSurface::UIViewSurface(std::string name, vorl::ren::Renderer* renderer)
    : CoherentViewListener(std::move(name)), renderer(renderer)
{
    if (renderer) {
        scene = renderer->createScene();
        viewport = renderer->createSceneViewport(0, 0, 1, 1, scene.get());
        // Transparent: the page's own transparent parts show the world.
        if (viewport)
            viewport->setColor({0, 0, 0, 0});
    }
}

UIViewSurface::~UIViewSurface()
{
    // The view ends before the segment is released, so the kit has stopped painting when its
    // memory goes.
    if (kitView)
        kitView->destroy();
    kitView = nullptr;
    if (quad)
        quad->removeFromScene();
    if (renderer && viewport)
        renderer->removeViewport(viewport.get());
    segment.release();
}

void UIViewSurface::setRect(int32_t x, int32_t y, int32_t width, int32_t height)
{
    rectX = x;
    rectY = y;
    rectWidth = width;
    rectHeight = height;
    if (!viewport)
        return;
    // Takes edges, not a size: x 10 with width 200 gives a right edge of 210.
    viewport->setRect(x, y, x + width, y + height);
    viewport->setProjection(ky::Mat4::orthographic(renderer->queryCapability(0, 0, 0), 0, float(width), 0,
                                                   float(height), -1, 1));
    if (quad)
        placeQuad(segmentWidth, segmentHeight);
}

void UIViewSurface::createSurface(bool, int32_t width, int32_t height, Coherent::UI::SurfaceResponse& response)
{
    segment.release();
    // Four bytes a pixel, widened to 64 bits before multiplying so that large sizes do not
    // overflow. An empty surface still gets 4 bytes.
    const uint64_t bytes = uint64_t(width) * uint64_t(height) * 4;
    segment = createSharedMemorySegment(getName() + "-" + std::to_string(width) + "-" + std::to_string(height),
                                        bytes == 0 ? 4 : bytes, response);
    segmentWidth = width;
    segmentHeight = height;
}

void UIViewSurface::destroySurface(int32_t handle, bool)
{
    // A late call for a surface already replaced must not free the new segment.
    if (handle == segment.handle)
        segment.release();
}

void UIViewSurface::placeQuad(int32_t width, int32_t height)
{
    // The page's top row at the viewport's top: y runs up in the projection.
    const float w = float(width), top = float(rectHeight), bottom = float(rectHeight - height);
    const uint32_t white = 0xFFFFFFFFu;
    const vorl::ren::QuadCorner c[4] = {{{0, top, 0}, white, {0, 0}},
                                        {{w, top, 0}, white, {1, 0}},
                                        {{w, bottom, 0}, white, {1, 1}},
                                        {{0, bottom, 0}, white, {0, 1}}};
    quad->setCorners(c);
}

void UIViewSurface::onDraw(int32_t handle, bool, int32_t width, int32_t height)
{
    // Also keeps the upload below within the segment, which was sized for exactly this width and
    // height.
    if (handle != segment.handle || !segment.view || width != segmentWidth || height != segmentHeight)
        return;
    ++frames;
    if (!renderer || !scene)
        return;
    if (!texture || texture->width() != width || texture->height() != height) {
        // The page's colours are sRGB: sampled as such into the window's
        // sRGB framebuffer, they reach it byte for byte.
        texture = renderer->getTextureFactory()->createTexture2D(vorl::TF_A8R8G8B8, width, height, 1, 7, true, 0);
        if (!texture) {
            KY_LOG(Error) << "No texture of " << width << "x" << height << " for view " << getName();
            return;
        }
        // A resize replaces the texture, so a quad made earlier has to be pointed at the new one.
        if (quad)
            quad->setTexture(texture.get());
    }
    texture->setBits(0, segment.view, width * 4, 0);
    if (!quad) {
        // The empty corners are only a start; placeQuad sets the real ones before this call
        // returns.
        const vorl::ren::QuadCorner none{{0, 0, 0}, 0xFFFFFFFFu, {0, 0}};
        quad = scene->createUIQuadInstance(none, none, none, none, texture.get(), nullptr, 0);
    }
    placeQuad(width, height);
}

}  // namespace client
