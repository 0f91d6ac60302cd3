#include "client/game/Holodeck.h"

#include <cmath>

#include "client/game/CircleOverlay.h"
#include "client/game/Client.h"
#include "client/game/ClientView.h"
#include "client/view/HolodeckCamera.h"
#include "client/viewpoint/ClientViewpoint.h"
#include "vorl/canvas/Canvas.h"
#include "vorl/canvas/CanvasScenePresence.h"
#include "vorl/geometry/Frustum.h"
#include "vorl/render/RenderChain.h"
#include "vorl/render/Renderer.h"
#include "vorl/render/Scene.h"
#include "vorl/render/SceneViewport.h"

namespace client {

Holodeck::Holodeck(int32_t id, ClientView& view)
    : id(id), view(view), viewCamera(std::make_unique<HolodeckCamera>())
{
    ++view.holodeckCount;
}

Holodeck::~Holodeck()
{
    // The drawing in reverse order of its making: nothing of it outlives
    // the scene it draws.
    overlayViewport = nullptr;
    canvasPresence.reset();
    worldCanvas = nullptr;
    canvas = nullptr;
    scene = nullptr;
    renderChain = nullptr;
    sceneViewport = nullptr;
    viewCamera.reset();
    camera.reset();
    --view.holodeckCount;
}

void Holodeck::attachRenderer(const HolodeckRendering& with, int32_t windowWidth, int32_t windowHeight)
{
    if (!with.renderer || sceneViewport)
        return;
    rendering = with;
    vorl::ren::Renderer& renderer = *with.renderer;
    viewport = {0, 0, windowWidth, windowHeight};
    sceneViewport = renderer.createSceneViewport(0, 0, windowWidth, windowHeight, nullptr);
    scene = renderer.createScene();
    canvas = ky::Ref<vorl::Canvas>(new vorl::Canvas);
    canvasPresence = std::make_unique<vorl::CanvasScenePresence>();
    canvasPresence->attach(canvas, scene, renderer.getMeshFactory());
    overlayViewport = renderer.createSceneViewport(0, 0, windowWidth, windowHeight, scene.get());
    if (overlayViewport)
        overlayViewport->setView(ky::Mat4());
    updateRenderChain(false);
}

void Holodeck::updateRenderChain(bool release)
{
    if (!rendering.renderer || !sceneViewport)
        return;
    if (visible && !renderChain) {
        // Missing: the exposure-weighting, noise and normals-fitting
        // textures, once the stock content has them; the chain takes none.
        renderChain = rendering.renderer->createRenderChain(rendering.resolutionScale, rendering.hdr, nullptr, nullptr);
        if (renderChain) {
            renderChain->setAntialiasing(rendering.antialiasing);
            renderChain->setAmbientOcclusion(rendering.ambientOcclusion);
        }
        sceneViewport->setRenderChain(renderChain.get());
    } else if (!visible && renderChain && release) {
        renderChain = nullptr;
        sceneViewport->setRenderChain(nullptr);
    }
}

void Holodeck::setScreenSize(int32_t width, int32_t height)
{
    if (visible) {
        viewport.left = int32_t(float(width) * placement.left + 0.5f);
        viewport.top = int32_t(float(height) * placement.top + 0.5f);
        viewport.right = int32_t(float(width) * placement.right + 0.5f);
        viewport.bottom = int32_t(float(height) * placement.bottom + 0.5f);
        if (sceneViewport && overlayViewport) {
            sceneViewport->setRect(viewport.left, viewport.top, viewport.right, viewport.bottom);
            overlayViewport->setRect(viewport.left, viewport.top, viewport.right, viewport.bottom);
            overlayViewport->setProjection(ky::Mat4::orthographic(1, 0, float(viewport.right - viewport.left), 0,
                                                                  float(viewport.bottom - viewport.top), -1, 1));
            rendering.renderer->addViewport(sceneViewport.get());
            rendering.renderer->addViewport(overlayViewport.get());
        }
    }
    updateRenderChain(false);
}

float Holodeck::getSizeFactor() const
{
    const float area = (placement.right - placement.left) * (placement.bottom - placement.top);
    return area > 0 ? std::sqrt(area) : 0.0f;
}

void Holodeck::setSunHovered(bool on)
{
    if (Client* client = view.getClient())
        if (CircleOverlay* sun = client->getWorld().getSystemCircle())
            sun->setHovered(on);
}

void Holodeck::updateCanvas()
{
    if (!canvasPresence)
        return;
    // A new client world of the view brings its own canvas.
    Client* client = view.getClient();
    vorl::Canvas* current = client ? client->getWorld().canvas.get() : nullptr;
    if (current != worldCanvas.get()) {
        if (worldCanvas)
            canvas->remove(worldCanvas, false);
        worldCanvas = current;
        if (worldCanvas)
            canvas->add(worldCanvas);
    }
    canvasPresence->update();
}

void Holodeck::setCamera(int32_t planetId, const ky::Vec3<float>& position, const ky::Quat<float>& orientation,
                         float halfTanX, float halfTanY, float nearDistance, float farDistance)
{
    Client* client = view.getClient();
    if (!client) {
        camera.reset();
        audioCameraSet = false;
        return;
    }
    bool finite = true;
    for (float v : {position.x, position.y, position.z, orientation.x, orientation.y, orientation.z, orientation.w,
                    halfTanX, halfTanY, nearDistance, farDistance})
        finite = finite && std::isfinite(v);
    // The viewpoint camera refuses such values itself (logged); the sounds
    // keep the last camera that had none.
    if (finite) {
        audioCamera = audioCameraFor(position, orientation, halfTanX, halfTanY, nearDistance, farDistance);
        audioPlanet = planetId;
        audioCameraSet = true;
    }
    if (!camera || cameraWorld != view.getWorldGeneration()) {
        camera.reset();  // a camera of a previous world frees its own record
        camera = client->getViewpoint().createCamera();
        cameraWorld = view.getWorldGeneration();
    }
    if (camera)
        camera->set(planetId, position, orientation, -halfTanX, -halfTanY, halfTanX, halfTanY, nearDistance,
                    farDistance);
}

void Holodeck::stopCamera()
{
    camera.reset();
    audioCameraSet = false;
}

WorldAudioCamera Holodeck::audioCameraFor(const ky::Vec3<float>& position, const ky::Quat<float>& orientation,
                                          float halfTanX, float halfTanY, float nearDistance, float farDistance)
{
    ky::Frustum frustum;
    frustum.position = position;
    frustum.orientation = orientation;
    frustum.tanLeft = -halfTanX;
    frustum.tanRight = halfTanX;
    frustum.tanBottom = -halfTanY;
    frustum.tanTop = halfTanY;
    frustum.nearDistance = nearDistance;
    frustum.farDistance = farDistance;
    frustum.setCornersFromCamera();
    frustum.planes.clear();
    frustum.reservePlanes();
    frustum.computePlanes();
    WorldAudioCamera c;
    for (const ky::Plane& plane : frustum.planes)
        c.frustum.push_back({plane.normal, plane.d});
    // Forward is the orientation's local -z.
    c.forward = ky::Quat<float>::rotate(orientation, ky::Vec3<float>{0, 0, -1});
    return c;
}

}  // namespace client
