// client::ClientView::updateViewport: the scenes one holodeck's scene
// viewport draws this frame, in order, each with the transform that puts its
// coordinates into the camera's frame (the camera's pose is in its
// controller's planet frame, B maps world space there):
//   - the world's main scene (the sun, things in space) with B;
//   - in the space cameras with the overlay on, the world's "AR",
//     "AR_strategic_icons" and "AR_info_bar_icons" layers;
//   - per planet, with B × W (W: the planet's world transform), its own
//     scene, its "AR" layer while the overlay is on, its "celestial" layer;
//   - the focus planet's overlay layers the display state and the camera
//     mode ask for, the icon layers told the planet's size
//     ("adjustment_parameters"), and its "AR_orbital" layer.
// The entries' flag (cullDistantGroups) marks the world entry in the space
// cameras and the focus planet's entry while its strategic icons show.
// The view's skybox (none while it is hidden) goes with a list that is not
// empty, turned by B's rotation and tinted by the overlay colour; the stock
// skybox is loaded by the first list of a view that has none.
//
// Threads: the main thread (the holodecks' frame).
#include <array>
#include <cstdint>

#include "client/camera/Camera.h"
#include "client/camera/CameraController.h"
#include "client/effects/SkyboxSpec.h"
#include "client/entities/planet/ClientPlanet.h"
#include "client/game/Client.h"
#include "client/game/ClientInterface.h"
#include "client/game/ClientView.h"
#include "client/game/ClientWorld.h"
#include "client/world/RenderDomain.h"
#include "ky/Probe.h"
#include "ky/Quat.h"
#include "vorl/render/ParticleSystem.h"
#include "vorl/render/Scene.h"
#include "vorl/render/SceneViewport.h"

namespace client {

void ClientView::updateViewport(const Camera& camera, vorl::ren::SceneViewport* sceneViewport)
{
    static const uint32_t zone = probe::registerZoneName("client::ClientView::updateViewport");
    probe::ScopedZone scope(zone);

    // The view's sky is the stock one until a page names another. The view
    // is handed its spec library only after it is made, so the first scene
    // list asks for it; a path already set (a page's, or the default after
    // a failed load) has had its load.
    if (!skyboxSpec && skyboxPath.empty() && !skyboxLoad.isPending())
        loadSkybox();

    sceneList.clear();
    if (sceneList.capacity() == 0)
        sceneList.reserve(client ? 2 * client->getWorld().planets.size() + 2 : 1);

    ClientWorld* world = client ? &client->getWorld() : nullptr;
    RenderDomain* domain = world ? world->getRenderDomain() : nullptr;
    if (world && domain) {
        const CameraController* controller = camera.activeController();
        const int32_t kind = controller ? controller->getKind() : -1;
        const ky::Mat4 B = controller ? controller->worldToFrame() : ky::Mat4();
        ClientPlanet* focus = controller ? world->findPlanet(controller->getPlanetId()) : nullptr;
        const InterfaceDisplayState display = interface ? interface->displayState : InterfaceDisplayState();
        // The camera-mode and selection flags as the client's camera step
        // (this view's updateCamera) left them this frame.
        const ViewFlags noFlags;
        const ViewFlags& flags = interface ? interface->viewFlags : noFlags;
        const bool cameraPlanet = flags.controllerMode[kCameraPlanet];
        const bool cameraPlanetFree = flags.controllerMode[kCameraPlanetFree];
        const bool cameraPlanetDebug = flags.controllerMode[kCameraPlanetDebug];
        const bool cameraSpace = flags.controllerMode[kCameraSpace];
        const bool overlay = arSwitch && !display.overlayHidden;
        const CameraLayerSuppression& suppressed = camera.layerSuppression;
        auto layer = [world](RenderDomain& d, size_t key) -> RenderDomain::Aspect& {
            return d.getSceneAspect(world->layerName(key));
        };
        auto add = [this](RenderDomain::Aspect& aspect, const ky::Mat4& transform) {
            sceneList.push_back({ky::Ref<vorl::ren::Scene>(&aspect.getScene()), transform, false});
        };

        add(domain->getAspect(), B);
        if (kind > kCameraPlanetDebug && overlay) {
            sceneList[0].cullDistantGroups = true;
            for (size_t key : {ClientWorld::LayerAR, ClientWorld::LayerStrategicIcons, ClientWorld::LayerInfoBarIcons})
                add(layer(*domain, key), B);
        }

        size_t focusEntry = 0;
        const float sceneTime = float(accumulatedTime);
        for (ClientPlanet* planet : world->planets) {
            RenderDomain* own = planet ? planet->getRenderDomain() : nullptr;
            if (!own)
                continue;
            const ky::Mat4 T = B * planet->getWorldMatrix();
            RenderDomain::Aspect& main = own->getAspect();
            if (planet == focus)
                focusEntry = sceneList.size();
            add(main, T);
            main.getScene().setTime(sceneTime);
            if (overlay && !planet->withoutOverlay)
                add(layer(*own, ClientWorld::LayerAR), T);
            add(layer(*own, ClientWorld::LayerCelestial), T);
        }

        const bool orbital = focus && !focus->orbitalLayerRestricted
                                 ? !display.overlayHidden
                                 : kind == kCameraPlanetDebug && flags.selectionSummary && !display.overlayHidden;
        RenderDomain* focusDomain = focus && !focus->withoutOverlay ? focus->getRenderDomain() : nullptr;
        if (focusDomain) {
            // The built radius once the planet has its physics world.
            const float outer = focus->getOuterRadius();
            const ky::Vec4<float> adjustment{0, 0, focus->getSpecRadius(), outer};
            const ky::Mat4 T = B * focus->getWorldMatrix();
            const ky::Mat4 identity;
            auto addAdjusted = [&](size_t key, const ky::Mat4& transform) {
                RenderDomain::Aspect& aspect = layer(*focusDomain, key);
                if (vorl::ren::ParticleSystem* particles = aspect.getParticleWorld().getRenderSystem())
                    particles->setParameter("adjustment_parameters", adjustment);
                add(aspect, transform);
            };
            if (overlay) {
                if (!cameraSpace) {
                    if (display.metalSpotIconsShown && !suppressed.featureIcons)
                        addAdjusted(ClientWorld::LayerFeatureIcons, T);
                    addAdjusted(ClientWorld::LayerBlipIcons, T);
                }
                if (!display.strategicIconsHidden && !suppressed.strategicIcons &&
                    (cameraPlanetFree || cameraPlanetDebug || orbital)) {
                    addAdjusted(ClientWorld::LayerStrategicIcons, T);
                    sceneList[focusEntry].cullDistantGroups = true;
                }
                if (!suppressed.uiParticles && (cameraPlanet || cameraPlanetFree || cameraPlanetDebug))
                    add(layer(*focusDomain, ClientWorld::LayerUiParticles), identity);
                if (!display.healthBarsHidden && !suppressed.infoBars) {
                    if (cameraPlanet)
                        addAdjusted(ClientWorld::LayerInfoBarIcons, identity);
                    if (cameraPlanet || cameraPlanetFree)
                        addAdjusted(ClientWorld::LayerInfoBarIconsStructure, identity);
                    if (cameraPlanetFree || cameraPlanetDebug)
                        addAdjusted(ClientWorld::LayerInfoBarIconsOrbital, identity);
                    if (!cameraSpace)
                        addAdjusted(ClientWorld::LayerInfoBarIconsCommander, identity);
                }
            }
            if (orbital)
                add(layer(*focusDomain, ClientWorld::LayerAROrbital), T);
        }
    }

    for (const vorl::ren::SceneSpec& entry : sceneList)
        entry.scene->setTime(accumulatedTime);
    if (sceneViewport)
        sceneViewport->setScenes(sceneList);
    // The sky turns with the camera's frame (B's rotation) so that it
    // stays put while a planet camera follows its planet round the sun.
    // Until the view has a skybox the viewport keeps the one it has.
    if (sceneViewport && skyboxSpec && !sceneList.empty()) {
        const CameraController* controller = camera.activeController();
        const ky::Quat<float> turn =
            controller ? ky::Quat<float>::fromMatrix(controller->worldToFrame()) : ky::Quat<float>();
        const std::array<float, 4>& c = skyboxOverlayColour;
        sceneViewport->setSkybox(skyboxVisible ? skyboxSpec->texture.get() : nullptr,
                                 {turn.x, turn.y, turn.z, turn.w}, {c[0], c[1], c[2], c[3]});
    }
}

}  // namespace client
