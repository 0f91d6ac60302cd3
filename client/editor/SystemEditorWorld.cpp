/*
 * Builds and tears down the editor's shared 3D scene and assembles, on each update, the list of
 * scenes and transforms that the viewport draws. The constructor puts the sun into both the
 * celestial system and the scene. An update clears the planets' particles, takes the view
 * transform from the active camera controller, lists the world scene followed by the planets'
 * scenes, and commits the particles last. The stellar grid stands outside that cycle: its mesh
 * instances stay in the world scene until it is hidden or replaced by another spacing.
 */
#include "client/editor/SystemEditorWorld.h"

#include "client/camera/Camera.h"
#include "client/camera/CameraController.h"
#include "client/camera/CameraPlanet.h"
#include "client/editor/SystemEditorPlanet.h"
#include "client/effects/ParticleWorld.h"
#include "client/effects/RenderWorld.h"
#include "client/game/ClientContext.h"
#include "client/world/RenderDomain.h"
#include "client/world/SunLook.h"
#include "ky/Fatal.h"
#include "ky/SymbolTable.h"
#include "physics/celestial/CelestialSystem.h"
#include "planet/PlanetBP.h"
#include "planet/PlanetBuilder.h"
#include "vorl/canvas/Canvas.h"
#include "vorl/canvas/MeshBuilder.h"
#include "vorl/geometry/ProceduralMeshes.h"
#include "vorl/render/ParticleSystem.h"
#include "vorl/render/Renderer.h"
#include "vorl/render/Scene.h"
#include "vorl/resources/SpecLib.h"

namespace client {

namespace {

constexpr const char* kSunSpec = "/qv/terrain/sun.json";
// Every part of a grid instance is drawn.
constexpr int32_t kAllParts = 2147483647;

}  // namespace

SystemEditorWorld::SystemEditorWorld(ClientContext& context, vorl::ren::Renderer& renderer, ky::TaskQueue* mainQueue,
                                     ky::TaskQueue* backgroundPool)
    : context(context), renderer(renderer), mainQueue(mainQueue), backgroundPool(backgroundPool),
      specLibrary(context.specLib.get()), texturePool(context.texturePool.get()), scene(renderer.createScene()),
      canvas(new vorl::Canvas)
{
    canvasPresence.attach(canvas, scene, renderer.getMeshFactory());
    renderWorld = std::make_unique<vorl::RenderWorld>(scene);
    // The sun: the first body, so fixed at the origin.
    celestialSystem = std::make_unique<CelestialSystem>(0);
    celestialSystem->addBody(-1, {0, 0, 0}, {0, 0, 0}, kSunWeight, kSunRadius, false);

    vorl::Material sun;
    if (specLibrary) {
        const SunLook look = loadSunLook(*specLibrary, kSunSpec);
        if (look.loaded)
            sun = look.material;
    }
    // Reached without a material when there is no spec library or the sun's look did not load; a
    // plain yellow one stands in, so the sphere below has a material either way.
    if (!sun) {
        sun = vorl::MaterialData::create("sun");
        sun.setVector("Color", {1, 1, 0, 0});
    }
    // Without a mesh factory sunInstance stays null, which the destructor allows for; the sun's
    // celestial body exists regardless.
    if (vorl::MeshFactory* meshes = renderer.getMeshFactory()) {
        const ky::Mat4 identity;
        sunInstance = scene->createMeshInstance(vorl::buildSphereMesh(*meshes, sun, kSunRadius).get(), nullptr,
                                                &identity, 0);
    }
    rangeRingKey = ky::SymbolTable::instance()->intern("RADAR");
}

SystemEditorWorld::~SystemEditorWorld()
{
    // Checked before anything is torn down. A null entry or a planet without a builder counts as
    // not being built.
    for (SystemEditorPlanet* planet : planets)
        if (planet && planet->builder && !planet->builder->isIdle())
            ky::fatal("system editor world cannot be deleted while planets are being built.");
    // Grid and sun instances leave the scene while this object still holds its reference to it;
    // the members themselves are destroyed only after this body ends.
    hideStellarGrid();
    if (sunInstance)
        sunInstance->removeFromScene();
    sunInstance = nullptr;
    celestialSystem.reset();
    renderWorld.reset();
    canvasPresence.clear();
}

void SystemEditorWorld::update(double dt, Camera* camera, vorl::ren::SceneViewport* viewport)
{
    // Opens the frame's particle cycle: icons drawn further down must fall between this clear and
    // the commit at the end, or they would be lost.
    for (SystemEditorPlanet* planet : planets)
        planet->clearParticles();
    if (overlayChanged)
        canvasPresence.update();
    overlayChanged = false;
    renderList.clear();

    // No camera and a camera without an active controller are treated alike: the view transform
    // becomes the identity and no planet has the focus.
    CameraController* controller = camera ? camera->activeController() : nullptr;
    SystemEditorPlanet* focus = nullptr;
    ky::Mat4 focusTransform;
    if (controller) {
        if (CameraPlanet* p = controller->planet()) {
            // The camera knows a planet by its entity id, so the match is by id, not by list
            // position; focus stays null when no listed planet carries it.
            for (SystemEditorPlanet* planet : planets)
                if (planet->id == p->entityId())
                    focus = planet;
            if (focus)
                focusTransform = focus->getWorldMatrix() * viewTransform;
        }
        viewTransform = controller->worldToFrame();
    } else {
        viewTransform = ky::Mat4();
    }
    // The world scene is listed ahead of the planets and needs only the view transform, as its
    // contents are already in system coordinates.
    renderList.push_back({scene, viewTransform, false});

    const bool focusDetail = controller && controller->getKind() != kCameraSpace && controller->band != 3;
    for (SystemEditorPlanet* planet : planets) {
        planet->renderWorld->update();
        planet->updateLighting();
        renderList.push_back({planet->scene, planet->getWorldMatrix() * viewTransform, false});
        if (focusDetail && planet == focus && planet->buildStatus == 2) {
            planet->drawMetalSpotIcons();
            // The icon groups are told the planet's size, as the game's view
            // tells those of its focus planet.
            vorl::ParticleWorld* particles = planet->renderDomain->getAspect().particleWorldIfMade();
            if (particles && planet->params)
                if (vorl::ren::ParticleSystem* system = particles->getRenderSystem())
                    system->setParameter("adjustment_parameters",
                                         {0, 0, planet->params->radius, planet->getOuterRadius()});
            renderList.push_back({planet->scene, focusTransform, false});
        }
    }

    // The clock advances by dt and is handed to every listed scene, so they all share one time
    // within a frame.
    sceneTime += dt;
    for (vorl::ren::SceneSpec& entry : renderList)
        entry.scene->setTime(sceneTime);
    if (viewport)
        viewport->setScenes(renderList);
    for (SystemEditorPlanet* planet : planets)
        planet->commitParticles();
}

// The tests are strict, so a width of exactly 125000 gives 5 at the first and falls through to
// 25000. A width of 30000 gives 1.2, then 6, and so also 25000; widths up to 5000 get 1000.
int32_t SystemEditorWorld::gridSpacingFor(float width)
{
    if (width / 25000 > 5)
        return 125000;
    if (width / 5000 > 5)
        return 25000;
    if (width / 1000 > 5)
        return 5000;
    return 1000;
}

void SystemEditorWorld::gridSegments(int32_t spacing, std::vector<GridSegment>& major,
                                     std::vector<GridSegment>& minor)
{
    major.clear();
    minor.clear();
    // A zero or negative spacing would keep the loops below from ever reaching their end; both
    // lists are left empty instead.
    if (spacing <= 0)
        return;
    const float e = float(kGridExtent);
    auto through = [e](std::vector<GridSegment>& out, int32_t at) {
        const float g = float(at);
        out.push_back({{-e, g, 0}, {e, g, 0}});
        out.push_back({{g, -e, 0}, {g, e, 0}});
    };
    // The bound includes the far edge. The spacings from gridSpacingFor divide the extent evenly,
    // so lines fall on both edges and on zero: 125000 gives 9 positions, hence 18 segments.
    for (int32_t g = -kGridExtent; g < kGridExtent + 1; g += spacing)
        through(major, g);
    // Spacings below 5 round to a step of zero and get no minor lines. For 125000 the step is
    // 25000: 41 positions less the 9 major ones leave 32, or 64 segments.
    const int32_t step = spacing / 5;
    if (step <= 0)
        return;
    for (int32_t u = -kGridExtent; u < kGridExtent + 1; u += step)
        if (u % spacing != 0)
            through(minor, u);
}

void SystemEditorWorld::showStellarGrid(float width)
{
    const int32_t spacing = gridSpacingFor(width);
    if (spacing == gridSpacing)
        return;
    hideStellarGrid();
    gridSpacing = spacing;

    std::vector<GridSegment> major, minor;
    gridSegments(spacing, major, minor);
    vorl::MeshBuilder lines(renderer.getMeshFactory(), false, 0, 0);
    auto draw = [&lines](const std::vector<GridSegment>& segments, const vorl::MaterialVector& colour) {
        vorl::Material m = vorl::MaterialData::create("solid_unlit_transparent_nohdr");
        m.setVector("Color", colour);
        lines.setMaterial(m);
        lines.setPrimitiveType(vorl::PrimitiveLines);
        const ky::Color4b white{255, 255, 255, 255};
        for (const GridSegment& s : segments)
            lines.addLine({s.a, white, {0, 0}}, {s.b, white, {0, 0}});
        lines.flush();
    };
    draw(major, {0.051f, 0.208f, 0.255f, 0.15f});
    draw(minor, {0.035f, 0.161f, 0.2f, 0.075f});
    const ky::Mat4 identity;
    for (const ky::Ref<vorl::Mesh>& mesh : lines.getMeshes()) {
        ky::Ref<vorl::ren::MeshInstance> instance = scene->createMeshInstance(mesh.get(), nullptr, &identity, 0);
        // Null instances are never stored, which lets hideStellarGrid call every entry without a
        // check.
        if (!instance)
            continue;
        instance->setRenderMode(kAllParts);
        gridInstances.push_back(instance);
    }
}

void SystemEditorWorld::hideStellarGrid()
{
    for (const ky::Ref<vorl::ren::MeshInstance>& instance : gridInstances)
        instance->removeFromScene();
    gridInstances.clear();
}

}  // namespace client
