/*
 * Holds the client's picture of one game world: lookups over its entities, armies and planets,
 * spatial queries across space and the planets' own trees, and the scene that space draws into.
 * setupScene builds the render domain first and hangs the sun, belt, circle and icon systems on
 * it; updateScene then brings the existing aspects up to date, and the destructor takes the scene
 * down with the domain last. Pending transfers and shadow lights sit behind locks of their own,
 * while the entity tables and lists are used here without one.
 */
#include "client/game/ClientWorld.h"

#include "client/audio/WorldAudioDriver.h"
#include "client/effects/ParticleEmitterSpec.h"
#include "client/entities/ClientAttachable.h"
#include "client/entities/ParticleSystemDirect.h"
#include "client/game/CircleOverlay.h"
#include "client/game/ClientGame.h"
#include "client/ui/ClientIconAtlas.h"
#include "client/world/SunLook.h"
#include "ky/Log.h"
#include "ky/Probe.h"
#include "ky/SymbolTable.h"
#include "planet/PageAtlas.h"
#include "planet/PlanetBP.h"
#include "planet/PlanetBuilder.h"
#include "trelproto/records/OrderKind.h"
#include "vorl/canvas/CanvasScenePresence.h"
#include "vorl/geometry/Frustum.h"
#include "vorl/geometry/ProceduralMeshes.h"
#include "vorl/render/Renderer.h"
#include "vorl/resources/SpecLib.h"
#include "vorl/resources/TexturePool.h"
#include "vorl/resources/VexaResource.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <sstream>

namespace client {

namespace {

// The layer names' texts, in the order of ClientWorld::Layer; the order
// kinds' names come from printOrderKind.
const char* const kLeadingLayers[] = {"FOW", "RADAR", "TOOL", "TOOL_ORBITAL_COVERAGE"};
// These follow the 4 leading names and the 16 order kinds, so "celestial" has index 20,
// "AR_strategic_icons" 23 and "AR_info_bar_icons" 27. Moving a text here without moving its
// enumerator gives two layers each other's names, and no check notices.
const char* const kTrailingLayers[] = {"celestial",
                                       "AR",
                                       "AR_orbital",
                                       "AR_strategic_icons",
                                       "AR_blip_icons",
                                       "AR_feature_icons",
                                       "AR_ui_particles",
                                       "AR_info_bar_icons",
                                       "AR_info_bar_icons_structure",
                                       "AR_info_bar_icons_orbital",
                                       "AR_info_bar_icons_commander",
                                       "active",
                                       "alerted",
                                       "threatened",
                                       "inactive"};
// 4 + 16 + 15 = 35 names. The assertion catches a missing or extra name, not two that are swapped.
static_assert(std::size(kLeadingLayers) + 16 + std::size(kTrailingLayers) == ClientWorld::kLayerCount);

constexpr const char* kSunSpec = "/qv/terrain/sun.json";
constexpr uint32_t kAnyLeaf = 0x7FFFFFFFu;  // a stored leaf mask without the tree's own bit 31

// The product a·b of two column-major double matrices, as a float matrix.
ky::Mat4 multiply(const DMat4& a, const DMat4& b)
{
    // Applied to a point, the result does b first and then a. Element (row, col) lies at 4 * col +
    // row in all three matrices.
    ky::Mat4 out;
    for (int col = 0; col < 4; ++col)
        for (int row = 0; row < 4; ++row) {
            double sum = 0;
            for (int k = 0; k < 4; ++k)
                sum += a[size_t(4 * k + row)] * b[size_t(4 * col + k)];
            // Narrowing waits until the sum is complete, so two large translations of opposite
            // sign cancel in double precision and the small remainder keeps its digits.
            out.m[4 * col + row] = float(sum);
        }
    return out;
}

// Narrows element by element, with no product before it. Where two far-off frames have to be
// combined, multiply keeps more precision than converting both and multiplying floats.
ky::Mat4 toMat4(const DMat4& a)
{
    ky::Mat4 out;
    for (int i = 0; i < 16; ++i)
        out.m[i] = float(a[size_t(i)]);
    return out;
}

// The leaves under `node` whose box meets the frustum and whose stored mask
// shares a bit with `mask`, depth first, child 0 before child 1.
void walkFrustum(const EntityTree::Node* node, const ky::Frustum& frustum, uint32_t mask,
                 const std::function<void(ClientEntity*)>& visit)
{
    // Recursion goes into child 0 while the loop itself moves on to child 1, so stack depth grows
    // with the steps taken to a child 0 and not with those to a child 1.
    while (node) {
        if (!frustum.intersectsAabb(node->box))
            return;
        // The mask is tested at leaves alone; inner nodes are rejected by their box, never by
        // mask.
        if (node->isLeaf()) {
            if ((node->leaf.mask & mask) != 0)
                visit(EntityTree::dataOf(node));
            return;
        }
        walkFrustum(node->child[0], frustum, mask, visit);
        node = node->child[1];
    }
}

// The frustum walk of a whole tree, run inside one of the tree's own queries
// so that the tree counts as enumerating for the whole walk (a callback that
// moves a leaf ends the process, as with every query): the query's first
// leaf starts the walk and ends the query.
void queryTreeFrustum(const EntityTree& tree, const ky::Frustum& frustum, uint32_t mask,
                      const std::function<void(ClientEntity*)>& visit)
{
    // A tree without a root has no leaf to start the walk from, and a zero mask could match none,
    // so both leave before the query opens.
    const EntityTree::Node* root = tree.rootNode();
    if (!root || mask == 0)
        return;
    // The query asks with all bits set, not with the caller's mask: its first leaf serves just to
    // open the enumeration, and walkFrustum does the real mask test.
    tree.forEach(~0u, [&](ClientEntity*) {
        walkFrustum(root, frustum, mask, visit);
        return false;
    });
}

}  // namespace

// Fills layerNames in one running order: leading texts, order kinds 0 to 15, trailing texts.
// layerName lookups depend on this order matching the Layer enumerators. A null audio wrapper
// gives a world without an audio driver.
ClientWorld::ClientWorld(vorl::AsyncParallelForDriver* driver, vorl::AudioWrapper* audio) : driver(driver)
{
    ky::SymbolTable* symbols = ky::SymbolTable::instance();
    size_t next = 0;
    for (const char* name : kLeadingLayers)
        layerNames[next++] = symbols->intern(name);
    for (int k = 0; k < 16; ++k) {
        std::ostringstream text;
        printOrderKind(text, OrderKind(k));
        layerNames[next++] = symbols->intern(text.str());
    }
    for (const char* name : kTrailingLayers)
        layerNames[next++] = symbols->intern(name);
    if (!audio)
        return;
    // The driver asks for a planet's pose through this callback, which captures the world itself,
    // so the driver must not call it once the world is gone.
    audioDriver = std::make_unique<WorldAudioDriver>(
        *audio, [this](int32_t id, ky::Quat<float>& orient, ky::Vec3<float>& position) {
            // Looked up anew on each call, so a planet that has left the map is answered with
            // false, and orient and position are then left untouched.
            auto it = planetMap.find(id);
            if (it == planetMap.end())
                return false;
            orient = it->second->planetState().orient;
            position = it->second->planetState().pos;
            return true;
        });
}

// The sounds stop before the entities that own them go (the viewpoint
// deletes those first, in client::Client's destructor). What draws in the
// domain's scenes goes before the domain: the effects, the icon groups and
// their direct systems, the system circle and the sun.
ClientWorld::~ClientWorld()
{
    // The belt and sun handles are let go before the set that created both systems.
    currentBelt = {};
    sunEffect = {};
    particleSystems.reset();
    {
        ky::CriticalSectionLock hold(pendingLock);
        // Transfers still waiting are dropped here, not delivered: the entities they were meant
        // for may already be gone.
        pending.clear();
    }
    {
        // The lights and their maps before the domain whose environments
        // made them.
        ky::CriticalSectionLock hold(shadowLightLock);
        // Each light lets go of its map before the list drops its references, so a light that
        // something else still holds is not left with a map from a domain about to end.
        for (ShadowCastingLight& l : shadowLights)
            l.light->setShadowMap(nullptr);
        shadowLights.clear();
    }
    // The groups come from the direct systems below, so they are cleared before those systems are
    // reset.
    statusIconGroup = nullptr;
    strategicIconGroup = nullptr;
    // Without a domain, the direct systems can only have come from makeDirectSystems; they then go
    // with the world's other members.
    if (renderDomain) {
        statusDirect.reset();
        iconDirect.reset();
        directRenderer = nullptr;
    }
    systemCircle.reset();
    sunComponent.reset();
    renderDomain.reset();
}

// Works once per world: with no renderer it does nothing, so a later call can still succeed, and
// once a domain exists further calls change nothing, even when they bring another scene.
void ClientWorld::setupScene(const WorldScene& with)
{
    if (!with.renderer || renderDomain)
        return;
    scene = with;
    renderDomain = std::make_unique<RenderDomain>(driver, *with.renderer,
                                                  with.specLib ? with.specLib->texturePool() : nullptr);
    // The icon indices are resolved once, in kIconNames order; without a special icon atlas they
    // keep their earlier values.
    if (scene.specialIcons)
        for (size_t i = 0; i < kIconCount; ++i)
            iconIndices[i] = scene.specialIcons->findIcon(kIconNames[i]);
    RenderDomain::Aspect& main = renderDomain->getAspect();
    sunComponent = std::make_unique<vorl::RenderComponent>(&main.getRenderWorld(), ky::Mat4());
    // The belt's spec is loaded now but the belt itself waits for startAsteroidBelt. A failed load
    // is logged and leaves the spec null, which makes that later start a quiet no-op.
    if (scene.specLib) {
        try {
            beltSpec = scene.specLib->get<vorl::ParticleSystemSpec>(kAsteroidBeltSpec);
        } catch (const std::exception& e) {
            KY_LOG(Error) << "ClientWorld: " << kAsteroidBeltSpec << ": " << e.what();
            beltSpec = nullptr;
        }
    }
    particleSystems = std::make_unique<vorl::ParticleSystemSet>(&main.getParticleWorld());
    // With the sun switched off, sunComponent still exists but gets no spec, and no sun effect is
    // created.
    if (!scene.noSun) {
        SunLook sun;
        if (scene.specLib)
            sun = loadSunLook(*scene.specLib, kSunSpec);
        // A look that failed to load, or has no material, falls back to plain yellow (red and
        // green 1, blue 0), so the sphere still has something to draw with.
        if (sun.loaded && sun.material) {
            sunMaterial = sun.material;
        } else {
            sunMaterial = vorl::MaterialData::create("sun");
            sunMaterial.setVector("Color", {1, 1, 0, 0});
        }
        if (vorl::MeshFactory* meshes = scene.renderer->getMeshFactory()) {
            vorl::RenderComponentSpec::Part part;
            part.mesh = vorl::buildSphereMesh(*meshes, sunMaterial, sunRadius, vorl::kSmoothSphereLevels);
            // sunSpec is a member because the component is given its address; a local would be
            // gone when setupScene returns. It is filled completely, bounds included, before
            // setSpec.
            sunSpec.parts.push_back(part);
            sunSpec.lodStarts.push_back(0);
            sunSpec.bounds = {{-sunRadius, -sunRadius, -sunRadius}, {sunRadius, sunRadius, sunRadius}};
            sunComponent->setSpec(&sunSpec);
        }
        // The look can name the text "null" to say that the sun has no effect; that is a string
        // comparison, not a pointer test.
        if (sun.loaded && sun.effectSpec != "null" && scene.specLib) {
            const vorl::ParticleSystemSpec* effect = nullptr;
            try {
                effect = scene.specLib->get<vorl::ParticleSystemSpec>(sun.effectSpec);
            } catch (const std::exception& e) {
                KY_LOG(Error) << "ClientWorld: " << sun.effectSpec << ": " << e.what();
            }
            // After a failed load the effect passed here is null, which is why the returned handle
            // is tested before use.
            sunEffect = particleSystems->createSystem(effect, {0, 0, 0}, {0, 0, 0, 1});
            if (sunEffect) {
                // The radius goes in twice: as the emitters' size inputs and as a uniform scale on
                // the parent transform. Elements 0, 5 and 10 are the matrix's diagonal, so a
                // radius of 500 scales x, y and z by 500.
                sunEffect->emitterInputs.sizeScaleX = sunRadius;
                sunEffect->emitterInputs.sizeScaleY = sunRadius;
                ky::Mat4 scale;
                scale.m[0] = scale.m[5] = scale.m[10] = sunRadius;
                sunEffect->setParentTransform(scale);
            }
        }
    }
    // The highlight circles (the planets' and the system's) draw in the
    // main scene.
    main.getCanvas().add(overlayCanvas);
    systemCircle = std::make_unique<CircleOverlay>(*this, sunRadius);
    // The entities in space stage their icons into these (the planets make
    // theirs over the strategic layer's renderer).
    directRenderer = renderDomain->getSceneAspect(layerName(LayerStrategicIcons)).getParticleWorld().getRenderSystem();
    // Strategic icons and status icons get separate direct systems over the renderers of two
    // different layers, unlike in makeDirectSystems, where both share one.
    iconDirect = std::make_unique<vorl::ParticleSystemDirect>(directRenderer);
    iconDirect->setCollectionFlag();
    statusDirect = std::make_unique<vorl::ParticleSystemDirect>(
        renderDomain->getSceneAspect(layerName(LayerInfoBarIcons)).getParticleWorld().getRenderSystem());
    statusDirect->setCollectionFlag();
    // Comes last because it asks both direct systems for their icon groups and skips a system that
    // does not exist yet.
    refreshIconMaterials();
}

// The result can be null, and the world keeps the reference behind the raw pointer.
vorl::Texture* ClientWorld::getCircleTexture()
{
    // Asked once, when a circle first shows: a world that never shows one
    // (or whose content has no such texture) loads nothing.
    if (!circleTexture && !circleTextureAsked && scene.specLib && scene.specLib->texturePool()) {
        // Set before the lookup, so a texture that cannot be had is not asked for again on each
        // call. Calls made before a texture pool is there do not use up the one attempt.
        circleTextureAsked = true;
        circleTexture = scene.specLib->texturePool()->getTexture(CircleOverlay::kTexture);
    }
    return circleTexture.get();
}

// Compares each atlas's current texture with the one last used and makes a new material and group
// when they differ, so repeated calls with unchanged atlases cost little. While an atlas has no
// texture yet, null equals null and the group stays unset.
void ClientWorld::refreshIconMaterials()
{
    if (scene.unitIcons && iconDirect) {
        ky::Ref<vorl::Texture> texture = scene.unitIcons->getTexture();
        if (texture.get() != unitIconTexture.get()) {
            unitIconTexture = texture;
            vorl::Material m = vorl::MaterialData::create("particle_transparent_nohdr");
            m.setTexture("Texture", texture);
            strategicIconGroup = iconDirect->getIconGroup(vorl::Material(vorl::MaterialData::intern(m.get())), "icon");
            // (Each planet follows the atlas's texture in its own
            // refreshIconGroups.)
        }
    }
    // The same steps for the special icons, with their own remembered texture, so one atlas can
    // change without the other's group being made again.
    if (scene.specialIcons && statusDirect) {
        ky::Ref<vorl::Texture> texture = scene.specialIcons->getTexture();
        if (texture.get() != specialIconTexture.get()) {
            specialIconTexture = texture;
            vorl::Material m = vorl::MaterialData::create("particle_transparent_nohdr");
            m.setTexture("Texture", texture);
            statusIconGroup = statusDirect->getStatusGroup(vorl::Material(vorl::MaterialData::intern(m.get())), "status");
        }
    }
}

// Visits the world's own aspects first, with a null planet, then those of the planets. Planet
// domains that were not made are passed over rather than created, so a walk does not build scenes.
void ClientWorld::forEachRenderAspect(
    const std::function<void(ClientPlanet*, RenderDomain&, RenderDomain::Aspect&)>& visit) const
{
    if (renderDomain)
        renderDomain->forEachAspect([&](RenderDomain::Aspect& aspect) { visit(nullptr, *renderDomain, aspect); });
    for (ClientPlanet* planet : planets)
        if (planet)
            if (RenderDomain* domain = planet->renderDomainIfMade())
                domain->forEachAspect([&](RenderDomain::Aspect& aspect) { visit(planet, *domain, aspect); });
}

// The belt is turned before the aspects update, so the worlds update with the new angle in place.
// Within an aspect the canvas presence goes before the render world, and whichever of the two was
// not made is skipped.
void ClientWorld::updateScene(float displayedSeconds)
{
    turnAsteroidBelt(displayedSeconds);
    forEachRenderAspect([](ClientPlanet*, RenderDomain&, RenderDomain::Aspect& aspect) {
        if (vorl::CanvasScenePresence* presence = aspect.presenceIfMade())
            presence->update();
        if (vorl::RenderWorld* world = aspect.renderWorldIfMade())
            world->update();
    });
}

// The started flag is set even if no belt can be made, since it records the request. A second call
// finds currentBelt and adds no second system.
void ClientWorld::startAsteroidBelt()
{
    asteroidBeltStarted = true;
    if (!particleSystems || currentBelt || !beltSpec)
        return;
    currentBelt = particleSystems->createSystem(beltSpec, {0, 0, 0}, {0, 0, 0, 1});
    if (currentBelt)
        particleSystems->otherSystems.push_back(currentBelt);
}

// The angle comes from the displayed time itself, not from steps added up: at 100 seconds it is
// 100 * kBeltRotationRate whether that moment was reached by playing, pausing or seeking
// backwards.
void ClientWorld::turnAsteroidBelt(float displayedSeconds)
{
    if (currentBelt)
        currentBelt->setParentTransform(ky::Mat4::rotation({0, 0, 1}, displayedSeconds * kBeltRotationRate));
}

// A light already in the list is recognised by address and left as it is, so a second call with
// another resolution does not resize its map.
void ClientWorld::addShadowCastingLight(vorl::ren::LightingEnvironment& environment, vorl::ren::LightInstance& light,
                                        int32_t resolution)
{
    constexpr int32_t kLargestShadowMap = 8192;
    ky::CriticalSectionLock hold(shadowLightLock);
    for (const ShadowCastingLight& l : shadowLights)
        if (l.light.get() == &light)
            return;
    // Stays null for a resolution outside the range (0 or 8193, say) or when the environment makes
    // no map. The light is listed all the same, so removal works alike for both cases.
    ky::Ref<vorl::ren::ShadowMap> map;
    if (resolution >= 1 && resolution <= kLargestShadowMap) {
        map = environment.createShadowMap(32, resolution, resolution);
        if (map)
            light.setShadowMap(map.get());
    } else if (!badShadowResolutionLogged) {
        // One warning per world: later bad resolutions are not logged.
        badShadowResolutionLogged = true;
        KY_LOG(Warn) << "ClientWorld::addShadowCastingLight: a shadow resolution of " << resolution
                     << " is outside 1.." << kLargestShadowMap << "; the light casts no shadow";
    }
    shadowLights.push_back({&environment, ky::Ref<vorl::ren::LightInstance>(&light), resolution, std::move(map)});
}

// The map is detached before the entry, with its references, is erased. A light that is not listed
// is left alone, its map included.
void ClientWorld::removeShadowCastingLight(vorl::ren::LightInstance& light)
{
    ky::CriticalSectionLock hold(shadowLightLock);
    for (auto it = shadowLights.begin(); it != shadowLights.end(); ++it)
        if (it->light.get() == &light) {
            light.setShadowMap(nullptr);
            shadowLights.erase(it);
            return;
        }
}

// Returns a copy taken under the lock, so the caller can walk it unlocked; the references in the
// copy keep its lights alive even if they are removed meanwhile.
std::vector<ClientWorld::ShadowCastingLight> ClientWorld::shadowCastingLights()
{
    ky::CriticalSectionLock hold(shadowLightLock);
    return shadowLights;
}

void ClientWorld::appendPending(const PendingTransfer& transfer)
{
    ky::CriticalSectionLock hold(pendingLock);
    pending.push_back(transfer);
}

// Swaps the queue out under the lock and delivers after releasing it. A delivery may therefore
// append further transfers without waiting on this lock; those stay queued for the next drain.
// Delivery keeps the order of appending.
void ClientWorld::drainPending()
{
    std::vector<PendingTransfer> taken;
    {
        ky::CriticalSectionLock hold(pendingLock);
        taken.swap(pending);
    }
    for (const PendingTransfer& t : taken)
        if (t.deliver)
            t.deliver(t.source, t.target, t.count);
}

// A snapshot: transfers that drainPending has already taken but not yet delivered are not counted.
size_t ClientWorld::pendingCount()
{
    ky::CriticalSectionLock hold(pendingLock);
    return pending.size();
}

// Returns early for the same id, which spares the pass over all entities. An id with no army in
// the world leaves playerArmyIndex at its previous value, while playerArmyId still changes.
void ClientWorld::setPlayerArmy(int32_t armyId)
{
    if (armyId == playerArmyId)
        return;
    playerArmyId = armyId;
    // The music follows the player's army once the music system takes one.
    if (ClientArmy* army = findArmy(armyId))
        playerArmyIndex = army->armyIndex();
    updateObservability();
}

// Appends to out without clearing it. Pairs sort by army index first, so entries {2: 40} and {0:
// 17} give army 17 and then army 40; ids that no longer name an army are left out.
void ClientWorld::getArmies(std::vector<ClientArmy*>& out) const
{
    std::vector<std::pair<int32_t, int32_t>> byIndex(armyMap.begin(), armyMap.end());
    std::sort(byIndex.begin(), byIndex.end());
    for (const auto& [index, id] : byIndex)
        if (ClientArmy* army = findArmy(id))
            out.push_back(army);
}

void ClientWorld::forEachEntity(uint32_t mask, const std::function<void(ClientEntity*)>& visit) const
{
    static const uint32_t zone = probe::registerZoneName("spatial queries");
    probe::ScopedZone scope(zone);
    // Features live in trees of their own, so their bit is taken out of the entity mask and
    // handled separately. A mask of just kFeatureBit skips the entity trees; a mask of 0 visits
    // nothing.
    const uint32_t entityMask = mask & ~kFeatureBit;
    // The trees stop at a false result; returning true makes the walk go through to the end
    // whatever visit does.
    auto each = [&](ClientEntity* e) {
        visit(e);
        return true;
    };
    if (entityMask)
        spatialTree.forEach(entityMask, each);
    for (ClientPlanet* planet : planets) {
        if (!planet)
            continue;
        if (entityMask)
            planet->spatialTree.forEach(entityMask, each);
        // The feature bit chooses the tree, not the leaves in it, hence the wide leaf mask in
        // place of the caller's.
        if (mask & kFeatureBit)
            planet->featureTree.forEach(kAnyLeaf, each);
    }
}

// The frustum is given in the planet's own frame, or in world space when planet is null, and is
// carried into the frame of each tree searched, so the trees' boxes need no transforming. Space is
// searched first, then the planets in list order.
void ClientWorld::queryFrustum(const ClientPlanet* planet, const ky::Frustum& frustum, uint32_t mask,
                               const std::function<void(ClientEntity*)>& visit) const
{
    static const uint32_t zone = probe::registerZoneName("spatial queries");
    probe::ScopedZone scope(zone);
    const uint32_t entityMask = mask & ~kFeatureBit;
    // Takes the given frame to world space; with no planet that is the identity.
    const DMat4 given = planet ? planet->getWorldTransform() : DMat4{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    if (entityMask && !spatialTree.empty())
        queryTreeFrustum(spatialTree, planet ? frustum.transformed(toMat4(given)) : frustum, entityMask, visit);
    // With unrotated planets at x = 1,000,000.01 (given) and 1,000,300.02 (other), the combined
    // shift is -300.01. Floats near a million are 0.0625 apart, so going through a float world
    // frame would lose the hundredths. The given planet itself uses the frustum unchanged.
    for (ClientPlanet* other : planets) {
        if (!other || (other->spatialTree.empty() && other->featureTree.empty()))
            continue;
        // One matrix from the given frame to this planet's, in double
        // precision: planets lie far from the origin.
        const ky::Frustum local =
            other == planet ? frustum : frustum.transformed(multiply(other->getInverseWorldTransform(), given));
        if (entityMask)
            queryTreeFrustum(other->spatialTree, local, entityMask, visit);
        if (mask & kFeatureBit)
            queryTreeFrustum(other->featureTree, local, kAnyLeaf, visit);
    }
}

ConfiguredPlanet::ConfiguredPlanet() = default;
// The explicit resets end the builder before the atlas, whatever order the members are declared
// in.
ConfiguredPlanet::~ConfiguredPlanet()
{
    builder.reset();
    atlas.reset();
}

void ClientWorld::useConfiguredPlanets(std::vector<std::shared_ptr<ConfiguredPlanet>> configured,
                                       ky::TaskQueue* main, ky::TaskQueue* background, vorl::SpecLib* library)
{
    configuredPlanets = std::move(configured);
    // The builder pointers are borrowed from the configured planets, whose old list was just
    // replaced, so they are rebuilt at once. A null planet keeps its slot: {A, null, C} gives {A's
    // builder, null, C's builder}, and both lists share one index.
    planetBuilders.clear();
    for (const auto& planet : configuredPlanets)
        planetBuilders.push_back(planet ? planet->builder.get() : nullptr);
    mainQueue = main;
    backgroundQueue = background;
    specLib = library;
}

// Gives a world its direct icon systems without setupScene: both draw through the one renderer
// passed in, and no render domain or icon group is made.
void ClientWorld::makeDirectSystems(ky::Ref<vorl::ren::ParticleSystem> renderer)
{
    directRenderer = renderer;
    statusDirect = std::make_unique<vorl::ParticleSystemDirect>(renderer);
    iconDirect = std::make_unique<vorl::ParticleSystemDirect>(renderer);
    statusDirect->setCollectionFlag();
    iconDirect->setCollectionFlag();
}

ClientEntity* ClientWorld::findEntity(int32_t id) const
{
    auto it = entities.find(id);
    return it == entities.end() ? nullptr : it->second;
}

// Null both for an unknown id and for an entity of another kind, so callers cannot tell the two
// apart; findArmy and findPlanet answer the same way.
ClientUnit* ClientWorld::findUnit(int32_t id) const
{
    ClientEntity* e = findEntity(id);
    return e ? e->asUnit() : nullptr;
}

void ClientWorld::updateObservability()
{
    KY_LOG(Info) << "ClientWorld::updateObservability - Updating [" << entities.size() << "]";
    // A copy sorted by id makes the update order independent of how the table stores its entries.
    // It holds plain pointers that the counting loop uses again, so no entity may be destroyed
    // during the pass.
    std::vector<std::pair<int32_t, ClientEntity*>> byId(entities.begin(), entities.end());
    std::sort(byId.begin(), byId.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& [id, entity] : byId)
        entity->updateObservability();
    uint64_t visible = 0, hidden = 0, mesh = 0;
    for (auto& [id, entity] : byId)
        if (ClientUnit* unit = entity->asUnit()) {
            // The low three bits: 4 seen, 0 hidden; 1 to 4 show the model.
            const int32_t state = unit->visibility() & 7;
            // The counts overlap: state 4 adds to visible and mesh, 2 to mesh alone, 0 to hidden,
            // and 5 to 7 to none. A visibility of 12 has low bits 4, so it counts as seen.
            visible += state == 4;
            hidden += state == 0;
            mesh += state >= 1 && state <= 4;
        }
    KY_LOG(Info) << "client::ClientWorld::updateObservability" << " visible hidden mesh " << visible << " " << hidden
                 << " " << mesh;
}

ClientArmy* ClientWorld::findArmy(int32_t id) const
{
    ClientEntity* e = findEntity(id);
    return e ? e->asArmy() : nullptr;
}

ClientPlanet* ClientWorld::findPlanet(int32_t id) const
{
    ClientEntity* e = findEntity(id);
    return e ? e->asPlanet() : nullptr;
}

// Compares the planet's own index, not its position in the list, which may hold empty slots; the
// first match wins.
ClientPlanet* ClientWorld::planetByIndex(int32_t planetIndex) const
{
    for (ClientPlanet* planet : planets)
        if (planet && planet->planetIndex() == planetIndex)
            return planet;
    return nullptr;
}

int32_t ClientWorld::armyEntityId(int32_t armyIndex) const
{
    auto it = armyMap.find(armyIndex);
    return it == armyMap.end() ? -1 : it->second;
}

int32_t ClientWorld::armyIndexOf(int32_t armyEntityId) const
{
    ClientArmy* army = findArmy(armyEntityId);
    return army ? army->armyIndex() : -1;
}

// The listed id wins if it names an army here, then the army map's entry, then the listed id
// unconfirmed. With list {50, 51} and index 1, but no army 51, a map entry 1 -> 73 gives 73;
// without that entry the result is 51. An index outside the list starts from -1.
int32_t ClientWorld::listedArmyId(const std::vector<int32_t>& list, int32_t armyIndex) const
{
    const int32_t listed = armyIndex >= 0 && size_t(armyIndex) < list.size() ? list[size_t(armyIndex)] : -1;
    if (findArmy(listed))
        return listed;
    const int32_t byIndex = armyEntityId(armyIndex);
    return byIndex != -1 ? byIndex : listed;
}

// Removes in constant time by moving the last entry into the gap, so list order is not kept.
void ClientWorld::leaveUpdateList(ClientEntity& entity)
{
    const int64_t index = entity.updateIndex;
    // The slot must really hold this entity; a second call, or an index that no longer fits,
    // changes nothing.
    if (index < 0 || index >= int64_t(updateList.size()) || updateList[size_t(index)] != &entity)
        return;
    ClientEntity* last = updateList.back();
    // The projectile records hear of the move before it happens, while size() - 1 is still the
    // last entry's position: removing slot 1 of 5 reports 4 to 1.
    projectileRecords.frameListMoved(updateList.size() - 1, uint64_t(index));
    updateList[size_t(index)] = last;
    last->updateIndex = index;
    updateList.pop_back();
    // Has to come after the index write above: when the entity is itself the last entry, that
    // write gives it its old index back, and this one clears it.
    entity.updateIndex = -1;
}

// The same swap removal for the unit list, with its own index field; the projectile records are
// not told, as their notice concerns the update list.
void ClientWorld::leaveUnitList(ClientEntity& entity)
{
    const int64_t index = entity.unitListIndex;
    if (index < 0 || index >= int64_t(unitList.size()) || unitList[size_t(index)] != &entity)
        return;
    ClientEntity* last = unitList.back();
    unitList[size_t(index)] = last;
    last->unitListIndex = index;
    unitList.pop_back();
    entity.unitListIndex = -1;
}

}  // namespace client
