// A view drawn over the world: its frames arrive in a shared memory segment,
// are uploaded to a texture and drawn as one interface quad in a scene and
// viewport of its own, which the owner puts on top of the renderer's list.
//
// The client game draws its main page through one until the interface's
// panels take its place.
//
// Threads: the main thread (the kit calls it from its update).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "client/ui/CoherentUI.h"
#include "client/ui/CoherentViewListener.h"
#include "ky/Ref.h"
#include "vorl/render/Scene.h"
#include "vorl/render/SceneViewport.h"
#include "vorl/render/Texture.h"

namespace vorl::ren {
class Renderer;
}

namespace client {

class UIViewSurface : public CoherentViewListener {
public:
    // The renderer is borrowed and must outlive the surface (null: frames are
    // kept in the segment and nothing is drawn).
    UIViewSurface(std::string name, vorl::ren::Renderer* renderer);
    // Ends the view and frees the segment.
    ~UIViewSurface() override;

    // Where the view sits in the window, in pixels from the top left; the
    // viewport follows.
    void setRect(int32_t x, int32_t y, int32_t width, int32_t height);

    void onViewCreated(Coherent::UI::View* view) override
    {
        kitView = view;
        if (whenCreated)
            whenCreated(view);
    }
    void onFinishLoad(const std::string&) override { ++loads; }
    void createSurface(bool sharedMemory, int32_t width, int32_t height,
                       Coherent::UI::SurfaceResponse& response) override;
    void destroySurface(int32_t handle, bool sharedMemory) override;
    void onDraw(int32_t handle, bool sharedMemory, int32_t width, int32_t height) override;

    // Runs once the view exists (its bindings go on here).
    std::function<void(Coherent::UI::View*)> whenCreated;

    Coherent::UI::View* getView() const { return kitView; }
    vorl::ren::SceneViewport* getViewport() const { return viewport.get(); }
    const SharedMemorySegment& getSegment() const { return segment; }
    int32_t getFrameCount() const { return frames; }
    int32_t getLoadCount() const { return loads; }
    int32_t getX() const { return rectX; }
    int32_t getY() const { return rectY; }

private:
    void placeQuad(int32_t width, int32_t height);

    vorl::ren::Renderer* renderer;
    Coherent::UI::View* kitView = nullptr;
    SharedMemorySegment segment;
    int32_t segmentWidth = 0, segmentHeight = 0;
    ky::Ref<vorl::ren::Scene> scene;
    ky::Ref<vorl::ren::SceneViewport> viewport;
    ky::Ref<vorl::Texture> texture;
    ky::Ref<vorl::ren::UIQuadInstance> quad;
    int32_t rectX = 0, rectY = 0, rectWidth = 0, rectHeight = 0;
    int32_t frames = 0;  // frames drawn
    int32_t loads = 0;   // documents loaded
};

}  // namespace client
