#include "client/view/BuildingPreview.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "client/effects/AnimationWorld.h"
#include "client/effects/BeamParticleGroup.h"
#include "client/effects/ParticleWorld.h"
#include "client/entities/planet/ClientPlanet.h"
#include "client/game/ClientWorld.h"
#include "client/units/SpecFetch.h"
#include "client/world/RenderDomain.h"
#include "ky/CriticalSection.h"
#include "ky/Log.h"
#include "ky/Quat.h"
#include "ky/TaskQueue.h"
#include "nav/NavWorld.h"
#include "nav/path/Voxel.h"
#include "physics/WorldLayer.h"
#include "vorl/canvas/Canvas.h"
#include "vorl/fs/ChangeWatcher.h"
#include "vorl/render/LightingEnvironment.h"
#include "vorl/render/Mesh.h"
#include "vorl/resources/Material.h"
#include "vorl/resources/SpecLib.h"
#include "vorl/resources/TexturePool.h"

namespace client {

namespace {

constexpr const char kGhostShader[] = "solid_unlit_transparent_nohdr";
constexpr float kTints[3][4] = {
    {0.55f, 0.85f, 1.0f, 0.45f},  // buildable
    {1.0f, 0.85f, 0.2f, 0.45f},   // buildable, over a metal spot or control point
    {1.0f, 0.15f, 0.1f, 0.5f},    // blocked
};
// Nearer than this the projector's box starts (world units below its eye).
constexpr float kProjectorNear = 2.5f;

// The world-to-view matrix of an eye at `eye` looking along `forward` with
// `up`: right-handed, the view looks down -z.
ky::Mat4 previewLookAlong(const ky::Vec3<float>& eye, ky::Vec3<float> forward, const ky::Vec3<float>& up)
{
    forward = forward * (1.0f / (ky::length(forward) + 1.1754944e-38f));
    ky::Vec3<float> side = ky::cross(forward, up);
    side = side * (1.0f / (ky::length(side) + 1.1754944e-38f));
    const ky::Vec3<float> u = ky::cross(side, forward);
    ky::Mat4 v;
    v(0, 0) = side.x, v(0, 1) = side.y, v(0, 2) = side.z;
    v(1, 0) = u.x, v(1, 1) = u.y, v(1, 2) = u.z;
    v(2, 0) = -forward.x, v(2, 1) = -forward.y, v(2, 2) = -forward.z;
    v(0, 3) = -ky::dot(side, eye);
    v(1, 3) = -ky::dot(u, eye);
    v(2, 3) = ky::dot(forward, eye);
    return v;
}

const OrbitalOffsetSpec* previewOffset(const ClientUnitSpec* spec)
{
    if (!spec)
        return nullptr;
    auto it = spec->orbitalOffsets.find(OrbitalOffsetView::Preview);
    return it == spec->orbitalOffsets.end() ? nullptr : &it->second;
}

}  // namespace

const float* BuildingPreview::tintOf(int32_t state) { return kTints[std::clamp(state, 0, 2)]; }

ky::Vec4<float> BuildingPreview::ghostColorOf(int32_t state)
{
    switch (state) {
    case 0:
        return {1, 1, 1, 0.5f};
    case 1:
        return {1, 0.2f, 0.2f, 0.5f};
    case 2:
        return {1, 0, 0, 0.5f};
    default:
        return {0, 0, 0, 1};
    }
}

int32_t BuildingPreview::chooseLayer(const std::map<int32_t, vorl::AnimationComponentSpec>& models,
                                     int32_t groundLayers, int32_t spawnLayers)
{
    if (models.empty())
        return -1;
    if (models.size() == 1)
        return models.begin()->first;
    const int32_t common = firstCommonWorldLayer(groundLayers, spawnLayers);
    return models.count(common) ? common : models.begin()->first;
}

ky::Mat4 BuildingPreview::modelTransform(const ky::OBB& b, bool enlarge)
{
    // Snapped onto a feature the model would fight the feature's own faces:
    // 1 % larger it covers them.
    const float s = enlarge ? 1.01f : 1.0f;
    ky::Mat4 m;
    for (int c = 0; c < 3; ++c) {
        m(0, c) = b.axes[c].x * s;
        m(1, c) = b.axes[c].y * s;
        m(2, c) = b.axes[c].z * s;
    }
    m(0, 3) = b.center.x;
    m(1, 3) = b.center.y;
    m(2, 3) = b.center.z;
    return m;
}

ky::Mat4 BuildingPreview::projectorMatrix(const ky::OBB& b, const ky::Vec2<float>& size, float height)
{
    const ky::Vec3<float> eye = b.center + b.axes[2] * height;
    const ky::Mat4 view = previewLookAlong(eye, b.axes[2] * -1.0f, b.axes[1] * -1.0f);
    // The box reaches from the eye through the structure to as far below
    // its centre as the eye is above it. A low structure (height under
    // 1.25) would put the near plane beyond the far one: it starts nearer.
    const float farZ = 2 * height;
    const float nearZ = std::min(kProjectorNear, farZ * 0.5f);
    return ky::Mat4::orthographic(1, -size.x / 2, size.x / 2, -size.y / 2, size.y / 2, nearZ, farZ) * view;
}

BuildingPreview::BuildingPreview(ClientWorld& world, ClientPlanet& planet, const ky::OBB& box, std::string specPath,
                                 int32_t armyIndex, const TargetMessage& target, int32_t flag)
    : world(world), planetId(planet.id()), box(box), specPath(std::move(specPath)), armyIndex(armyIndex),
      target(target), flag(flag),
      sizedByOwner(box.halfExtents.x != 0 || box.halfExtents.y != 0 || box.halfExtents.z != 0)
{
    leaf = planet.previewTree.insert(box.bounds(), this, 1);
    RenderDomain::Aspect* aspect = planet.getDefaultAspect();
    if (aspect) {
        look = new vorl::Canvas;
        for (int i = 0; i < 5; ++i)
            look->add(ky::Ref<vorl::QuadItem>(new vorl::QuadItem));
        shapeLook();
        setPlacementState(placementState);
        aspect->getCanvas().add(look);
    }
    // The model draws in the planet's main aspect, in the planet's frame;
    // without a scene the component is kept but draws nothing.
    component = std::make_unique<vorl::AnimationComponent>(
        aspect ? &aspect->getAnimationWorld() : nullptr,
        aspect ? ky::Ref<vorl::ren::LightingEnvironment>(&aspect->getLightingEnvironment()) : nullptr, nullptr,
        ky::Mat4());
    reload();
}

BuildingPreview::~BuildingPreview()
{
    if (fetch) {
        fetch->cancel();
        fetch = nullptr;
    }
    if (watcher) {
        watcher->cancel();
        watcher = nullptr;
    }
    dropProjector();
    if (beam)
        beam->enabled = false;
    // Before the planet's aspect can go with the planet: the component
    // leaves its animation world first.
    component.reset();
    // A planet that went cleared its tree, and our leaf with it; its canvas
    // went with it too.
    if (ClientPlanet* planet = world.findPlanet(planetId)) {
        if (leaf)
            planet->previewTree.remove(leaf);
        if (look)
            if (RenderDomain* domain = planet->renderDomainIfMade(); domain && domain->hasDefaultAspect())
                domain->getAspect().getCanvas().remove(look, false);
    }
}

void BuildingPreview::reload()
{
    // A world without a spec library or main-thread queue (headless tests)
    // keeps its ghosts as boxes.
    if (!world.specLib || !world.mainQueue || specPath.empty())
        return;
    if (watcher)
        watcher->cancel();
    watcher = new vorl::ChangeWatcher([this]() { reload(); }, *world.mainQueue);
    if (fetch)
        fetch->cancel();
    fetch = ClientUnitSpec::fetchAsync(
        *world.specLib, specPath, [this](const ClientUnitSpec* s) { loadSpec(s); }, *world.mainQueue,
        watcher.get());
}

void BuildingPreview::loadSpec(const ClientUnitSpec* loaded)
{
    if (!loaded) {
        KY_LOG(Error) << "BuildingPreview::loadSpec failed to load [" << specPath << "]";
        return;
    }
    fetch = nullptr;
    spec = loaded;
    if (!sizedByOwner) {
        box.halfExtents = {spec->placement_size.x / 2, spec->placement_size.y / 2, spec->mesh_bounds.z / 2};
        if (leaf)
            if (ClientPlanet* planet = world.findPlanet(planetId)) {
                ky::CriticalSectionLock guard(planet->lock);
                planet->previewTree.update(leaf, box.bounds());
            }
        shapeLook();
    }
    createProjector();

    // The component lets go of the old copy before it is replaced.
    component->visible = false;
    component->releaseInstances();
    component->setSpec(nullptr);
    ghostApplied = false;
    models = spec->models;
    layer = chooseLayer(models, groundLayers(), spec->spawn_layers);
    pickModel(layer);
    placeComponent();

    beam = nullptr;
    beamSpec = OrbitalOffsetSpec();
    if (const OrbitalOffsetSpec* entry = previewOffset(spec)) {
        beamSpec = *entry;
        ClientPlanet* planet = world.findPlanet(planetId);
        RenderDomain::Aspect* aspect = planet ? planet->getDefaultAspect() : nullptr;
        if (beamSpec.enabled && aspect) {
            ky::CriticalSectionLock guard(world.sharedLock);
            vorl::ParticleWorld& particles = aspect->getParticleWorld();
            beam = particles.getBeamSystem().createGroup(particles.getTexturePool(), beamSpec.effect,
                                                         beamSpec.texture, "");
            if (beam)
                beam->uvLength = beamSpec.uvFactor;
        }
        placeBeam();
    }
    needsMaterial = true;
    showLook();
}

int32_t BuildingPreview::groundLayers() const
{
    ClientPlanet* planet = world.findPlanet(planetId);
    nav::NavWorld* nav = planet ? planet->getNavWorld() : nullptr;
    const nav::Voxel* voxel = nav ? nav->findVoxel(box.center) : nullptr;
    return voxel ? int32_t(voxel->getWorldLayerMask()) : 0;
}

void BuildingPreview::pickModel(int32_t key)
{
    ghostApplied = false;
    auto it = models.find(key);
    if (it == models.end()) {
        component->setSpec(nullptr);
        return;
    }
    component->setSpec(&it->second);
    component->setAnimTree(
        std::make_unique<vorl::AnimTree>(std::make_unique<vorl::AnimBindPoseNode>(it->second.skeleton)));
}

bool BuildingPreview::modelShown() const
{
    auto it = models.find(layer);
    return it != models.end() && !it->second.meshEntries.empty() && component->getWorld();
}

void BuildingPreview::placeComponent()
{
    component->transform = modelTransform(box, spec && spec->force_snap_to_feature_orientation);
    component->visible = visible && modelShown();
    if (!component->visible)
        component->releaseInstances();
}

void BuildingPreview::setBox(const ky::OBB& b)
{
    box = b;
    if (leaf)
        if (ClientPlanet* planet = world.findPlanet(planetId))
            planet->previewTree.update(leaf, box.bounds());
    shapeLook();
    // The ground under a moved ghost may want another of its models (the
    // lowest key while the spec is not in).
    const int32_t key = spec ? chooseLayer(models, groundLayers(), spec->spawn_layers)
                             : (models.empty() ? -1 : models.begin()->first);
    if (key != layer) {
        layer = key;
        pickModel(layer);
        showLook();
    }
    placeComponent();
    needsMaterial = true;
    if (beam)
        placeBeam();
    placeProjector();
}

void BuildingPreview::setVisible(bool on)
{
    if (on == visible)
        return;
    visible = on;
    showLook();
    placeComponent();
    if (beam)
        beam->enabled = on;
    if (projector)
        projector->setEnabled(on && component->visible);
}

void BuildingPreview::showLook()
{
    // The box stands in for a model that is not in, and stays over a model
    // of another material than the unit material (which keeps its own
    // look, untinted): the box's tint still tells the placement state.
    if (look)
        look->hidden = !visible || ghostApplied;
}

void BuildingPreview::setPlacementState(int32_t state)
{
    placementState = state;
    updateGhost(state);
    // Each frame's step sets the state again: new materials only when it
    // changed.
    if (!look || std::clamp(state, 0, 2) == lookState)
        return;
    lookState = std::clamp(state, 0, 2);
    const float* tint = tintOf(state);
    vorl::Material material = vorl::MaterialData::create(kGhostShader);
    material.setVector("Color", {tint[0], tint[1], tint[2], tint[3]});
    for (const ky::Ref<vorl::CanvasItem>& item : look->items)
        static_cast<vorl::QuadItem&>(*item).material = material;
}

void BuildingPreview::updateGhost(int32_t state)
{
    const ky::Vec4<float> colour = ghostColorOf(state);
    if (colour != ghostColor)
        needsMaterial = true;
    if (needsMaterial && spec && component->visible && modelShown()) {
        const vorl::AnimationComponentSpec& model = models.at(layer);
        vorl::Mesh* mesh = model.meshEntries.front().mesh.get();
        const std::vector<vorl::MeshMaterialGroup>* groups = mesh ? mesh->materialGroups() : nullptr;
        const vorl::Material* own = groups && !groups->empty() ? &groups->front().material : nullptr;
        // A model of another material keeps its own look (and is tried
        // again next frame).
        if (own && *own && (*own)->shaderName() == "qv_unit") {
            vorl::Material m = *own;  // edited copy on write
            m.setVector("GhostColor", {colour.x, colour.y, colour.z, colour.w});
            m.setShader("qv_unit_ghost");
            m.setVector("BuildInfo", {0, spec->TEMP_texelinfo, 0, 0});
            m.freeze();
            component->setMaterial(m);
            needsMaterial = false;
            if (!ghostApplied) {
                ghostApplied = true;
                showLook();
            }
            if (colour != ghostColor) {
                ghostColor = colour;
                createProjector();
                placeProjector();
            }
        }
    }
    // A beam written once a frame, on the main thread, draws until the
    // next frame writes (or does not write) it.
    if (beam && component->visible && visible)
        beam->flush();
}

void BuildingPreview::placeBeam()
{
    if (!beam || !spec)
        return;
    ClientPlanet* planet = world.findPlanet(planetId);
    if (!planet)
        return;
    const ky::Vec3<float> c = box.center;
    const ky::Vec3<float> ground = planet->snapToSurface(c, beamSpec.offsetFromGround);
    const ky::Vec3<float> top = c - c * (1.0f / (ky::length(c) + 1.1754944e-38f)) * beamSpec.offsetFromUnit;
    const ky::Vec4<float>& cg = beamSpec.colorAtGround;
    const ky::Vec4<float>& cu = beamSpec.colorAtUnit;
    beam->nodes.clear();
    beam->nodes.push_back({ground.x, ground.y, ground.z, beamSpec.scale, cg.x, cg.y, cg.z, cg.w});
    beam->nodes.push_back({top.x, top.y, top.z, beamSpec.scale, cu.x, cu.y, cu.z, cu.w});
}

void BuildingPreview::createProjector()
{
    if (!spec)
        return;
    ClientPlanet* planet = world.findPlanet(planetId);
    RenderDomain::Aspect* aspect = planet ? planet->getDefaultAspect() : nullptr;
    if (!aspect)
        return;
    dropProjector();
    projector = aspect->getLightingEnvironment().createLight();
    if (!projector)
        return;
    projector->setDiffuse(ghostColor);
    // A missing pattern is logged by the pool, once (it is asked once a
    // preview); the light then lights the whole footprint.
    if (!goboAsked) {
        goboAsked = true;
        if (vorl::TexturePool* pool = world.specLib ? world.specLib->texturePool() : nullptr)
            gobo = pool->getTexture(kGoboTexture);
    }
    if (gobo)
        projector->setGobo(gobo.get());
    projector->setInstanced(false);
    projector->setEnabled(false);  // placed (and lit) by placeProjector
    placeProjector();
}

void BuildingPreview::placeProjector()
{
    if (!projector || !spec)
        return;
    projectorTransform = projectorMatrix(box, spec->placement_size, spec->mesh_bounds.z);
    projector->setTransform(projectorTransform, 0);
    projector->setEnabled(visible && component->visible);
}

void BuildingPreview::dropProjector()
{
    if (!projector)
        return;
    projector->setEnabled(false);
    projector->releaseLight();
    projector = nullptr;
}

void BuildingPreview::shapeLook()
{
    if (!look)
        return;
    // Corners 0-3 ring the bottom face (axis 2's negative end), 4-7 the top
    // one above them: the top and the four sides, each quad's corner 3
    // diagonal to its corner 0.
    ky::Vec3<float> c[8];
    box.corners(c);
    auto it = look->items.begin();
    auto face = [&](const ky::Vec3<float>& a, const ky::Vec3<float>& b, const ky::Vec3<float>& d,
                    const ky::Vec3<float>& e) {
        vorl::QuadItem& q = static_cast<vorl::QuadItem&>(**it++);
        q.corners[0] = a;
        q.corners[1] = b;
        q.corners[2] = d;
        q.corners[3] = e;
    };
    face(c[4], c[5], c[7], c[6]);
    for (int i = 0; i < 4; ++i)
        face(c[i], c[(i + 1) % 4], c[4 + i], c[4 + (i + 1) % 4]);
}

}  // namespace client
