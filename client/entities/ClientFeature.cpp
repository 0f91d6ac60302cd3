#include "client/entities/ClientFeature.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "client/audio/WorldAudioDriver.h"
#include "client/effects/ParticleEmitterSpec.h"
#include "client/entities/ClientArmy.h"
#include "client/entities/planet/ClientPlanet.h"
#include "client/game/ClientWorld.h"
#include "client/ui/ClientIconAtlas.h"
#include "client/units/SpecFetch.h"
#include "ky/Log.h"
#include "ky/WhenHandle.h"
#include "nav/CostStampSet.h"
#include "planet/PlanetBuilder.h"
#include "planet/specs/DecalSpec.h"
#include "specs/FeatureSpec.h"
#include "specs/SpecCallbacks.h"
#include "vorl/fs/ChangeWatcher.h"
#include "vorl/geometry/ManifoldGeometry.h"
#include "vorl/geometry/OBB.h"
#include "vorl/resources/SpecLib.h"

namespace client {

namespace {

bool isMetalSpot(const FeatureSpec* s) { return s && (s->feature_types & ClientFeature::kMetalSpotType) != 0; }

}  // namespace

ClientFeature::ClientFeature(ClientWorld& world, const FeatureState& state)
    : ClientEntity(world, state, 2),
      // The effects run in the planet's domain (the world's in space).
      particles(world.effectParticleWorld(state.planet))
{
    fetchSpec();
}

ClientFeature::~ClientFeature()
{
    if (fetch)
        fetch->cancel();
    if (placed)
        unplace();
    if (treeEntry)
        if (ClientPlanet* planet = world.findPlanet(treePlanetId))
            planet->featureTree.remove(treeEntry);
    treeEntry = nullptr;
    if (spec && spec->show_strategic_icon)
        setInFrameList(false);
    stopBurning();
    // The scorch goes with the feature: the feature made again for the same
    // history (a scrub back over its burning) paints its own.
    scorchCallback.cancel();
    if (scorchRecord)
        removeScorch();
    costStamp.reset();
    fetch = nullptr;
    if (watcher)
        watcher->cancel();
    watcher = nullptr;
}

bool ClientFeature::isReclaimable() const { return spec && spec->reclaimable; }

// ---- The feature spec --------------------------------------------------------------

void ClientFeature::fetchSpec()
{
    if (!world.specLib || !world.mainQueue || featureState().specid.empty())
        return;
    if (fetch)
        fetch->cancel();
    if (watcher)
        watcher->cancel();
    watcher = new vorl::ChangeWatcher([this]() { fetchSpec(); }, *world.mainQueue);
    const SpecCallbacks& c = specCallbacks<FeatureSpec>();
    fetch = vorl::SpecFetchImpl<FeatureSpec>::start(
        *world.specLib, featureState().specid, c.create, c.parse, c.free,
        [this](const FeatureSpec* s) { onSpecLoaded(s); }, *world.mainQueue, watcher.get());
}

void ClientFeature::onSpecLoaded(const FeatureSpec* loaded)
{
    ClientPlanet* planet = world.findPlanet(featureState().planet);
    // A reload of the same spot's spec leaves the count as it is.
    if (planet) {
        if (isMetalSpot(spec) && !isMetalSpot(loaded) && planet->metalSpotCount > 0)
            --planet->metalSpotCount;
        else if (isMetalSpot(loaded) && !isMetalSpot(spec))
            ++planet->metalSpotCount;
    }
    fetch = nullptr;
    if (!loaded)
        return;
    spec = loaded;
    if (spec->show_strategic_icon) {
        setInFrameList(true);
        lookUpIcon();
    }
    place();
    updateObservability();
    if (planet)
        noteSpotSize(*planet);
}

void ClientFeature::noteSpotSize(ClientPlanet& planet) const
{
    if ((spec->feature_types & (kMetalSpotType | kControlPointType)) && spec->geometry &&
        !spec->geometry->bounds.isEmpty()) {
        const ky::AABB& b = spec->geometry->bounds;
        const float h = std::max((b.max.x - b.min.x) / 2, (b.max.y - b.min.y) / 2);
        planet.largestSpotHalfSize = std::max(planet.largestSpotHalfSize, h);
    }
}

void ClientFeature::planetArrived(ClientPlanet& planet)
{
    // Without its spec yet, onSpecLoaded does all of this.
    if (!spec)
        return;
    if (isMetalSpot(spec))
        ++planet.metalSpotCount;
    noteSpotSize(planet);
    updateObservability();
    const int level = shown & 7;
    if (level >= 1 && level <= 4)
        place();
}

// ---- Observability and placement --------------------------------------------------

void ClientFeature::stateChanged(uint64_t mask, const TimescopeTime&)
{
    if (mask & kObservabilityBit)
        updateObservability();
    if (mask & kFlagsBit)
        burnUpdate();
}

void ClientFeature::updateObservability()
{
    const FeatureState& s = featureState();
    const ClientPlanet* planet = world.findPlanet(s.planet);
    uint8_t code = 2;
    if (planet && planet->planetState().dead) {
        code = 0;
    } else if (spec && !spec->damageable) {
        code = 4;
    } else {
        code = visionObservabilityCode(world, s.observability_flags, code);
    }
    setObservability(code);
}

void ClientFeature::setObservability(uint8_t code)
{
    if (!spec || code == shown)
        return;
    shown = code;
    const int level = code & 7;
    if (level >= 1 && level <= 4)
        place();
    else
        unplace();
    burnUpdate();
}

void ClientFeature::place()
{
    if (placed || !spec)
        return;
    const FeatureState& s = featureState();
    ClientPlanet* planet = world.findPlanet(s.planet);
    if (!planet)
        return;  // not placed until its planet comes (planetArrived)
    if (!treeEntry) {
        ky::OBB box;
        box.center = s.pos;
        box.halfExtents = spec->placement_size * 0.5f;
        for (int i = 0; i < 3; ++i) {
            ky::Vec3<float> axis{0, 0, 0};
            (i == 0 ? axis.x : i == 1 ? axis.y : axis.z) = 1;
            box.axes[i] = ky::Quat<float>::rotate(s.orient, axis);
        }
        treeEntry = planet->featureTree.insert(box.bounds(), this, uint32_t(spec->feature_types));
        treePlanetId = s.planet;
    }
    planet->addFeatureInstance(*this);  // its model, in the spec's batch
    applyCostStamp();
    placed = true;
}

void ClientFeature::applyCostStamp()
{
    const FeatureState& s = featureState();
    ClientPlanet* planet = world.findPlanet(s.planet);
    if (costStamp || !spec || !spec->cost_stamp || !planet || !planet->getNavWorld())
        return;
    const float radius = std::max(spec->placement_size.x, spec->placement_size.y) * 0.5f;
    costStamp = nav::stampSphere(*planet->getNavWorld(), s.pos, radius, *spec->cost_stamp);
}

void ClientFeature::dropCostStamp() { costStamp.reset(); }

void ClientFeature::forgetPlanet()
{
    treeEntry = nullptr;
    costStamp.reset();
    placed = false;  // a planet that comes in its place places it again
}

void ClientFeature::unplace()
{
    if (!placed)
        return;
    ClientPlanet* planet = world.findPlanet(featureState().planet);
    // On a dead planet the entry stays: the planet's revival walks its
    // feature tree to bring its features back.
    const bool keepEntry = planet && planet->planetState().dead;
    if (planet)
        planet->removeFeatureInstance(*this);
    if (!keepEntry && treeEntry) {
        if (ClientPlanet* owner = world.findPlanet(treePlanetId))
            owner->featureTree.remove(treeEntry);
        treeEntry = nullptr;
    }
    costStamp.reset();
    placed = false;
}

// ---- Burning -----------------------------------------------------------------------

void ClientFeature::burnUpdate()
{
    const FeatureState& s = featureState();
    const int level = shown & 7;
    if ((s.feature_flags & kBurning) && level == 4) {
        burning = true;
        // A feature made before its planet (or the planet's aspect) made its
        // set in the world's space aspect: its flames belong in the planet's.
        particles.moveTo(world.effectParticleWorld(s.planet));
        if (!burnEffect && particles.world && world.specLib)
            if (const auto* fx = world.specLib->get<vorl::ParticleSystemSpec>(kBurnEffect))
                burnEffect = particles.createSystem(fx, s.pos, s.orient);
        if (!fireLoop)
            if (WorldAudioDriver* driver = world.audioDriver.get())
                fireLoop = driver->playLooping(s.planet, kFireLoop, s.pos, {0, 0, 0});
    } else {
        stopBurning();
    }
    scorched = (s.feature_flags & kBurned) && (level == 4 || level == 5);
    if (scorched) {
        if (!scorchRecord)
            addScorch();
    } else if (scorchRecord) {
        removeScorch();
    }
}

void ClientFeature::addScorch()
{
    scorchRecord = std::make_unique<DynamicDecalRecord>();
    ClientPlanet* planet = world.findPlanet(featureState().planet);
    PlanetBuilder* builder = planet ? planet->getBuilder() : nullptr;
    if (!builder)
        return;
    if (builder->isIdle()) {
        paintScorch();
        return;
    }
    scorchCallback.assign([this] { paintScorch(); });
    if (world.mainQueue)
        builder->doneEvent().whenSet(scorchCallback.wrap(), *world.mainQueue)->detach();
}

void ClientFeature::paintScorch()
{
    scorchCallback.cancel();
    ClientPlanet* planet = world.findPlanet(featureState().planet);
    if (!scorchRecord || !planet || !world.specLib)
        return;  // hidden again, or gone, since the registration
    const DecalSpec* decal = loadSpec<DecalSpec>(*world.specLib, kScorchDecal, nullptr);
    if (!decal)
        return;  // the library has logged why
    bool busy = false;
    PlanetBuilder* builder = planet->decalGate()->enter(busy);
    if (!builder) {
        if (busy && world.mainQueue) {  // a rebuild started in between: after it
            scorchCallback.assign([this] { paintScorch(); });
            planet->getBuilder()->doneEvent().whenSet(scorchCallback.wrap(), *world.mainQueue)->detach();
        }
        return;
    }
    {
        std::lock_guard<std::mutex> painting(planet->decalGate()->paint);
        const ky::Vec3<float> p = featureState().pos;
        const ky::Vec3<float> normal = p * (1.0f / (std::sqrt(dot(p, p)) + 1.17549435e-38f));
        addDynamicDecal(*builder, *decal, p, featureState().orient, normal, *scorchRecord);
    }
    planet->decalGate()->leave();
}

void ClientFeature::removeScorch()
{
    scorchCallback.cancel();
    ClientPlanet* planet = world.findPlanet(featureState().planet);
    if (planet && planet->getBuilder())
        removeDynamicDecal(*planet->getBuilder(), *scorchRecord);
    scorchRecord.reset();
}

std::vector<int32_t> ClientFeature::scorchIds() const
{
    if (!scorchRecord)
        return {};
    std::lock_guard<std::mutex> hold(scorchRecord->lock);
    return scorchRecord->ids;
}

std::vector<vorl::CornerRect> ClientFeature::scorchRegions() const
{
    if (!scorchRecord)
        return {};
    std::lock_guard<std::mutex> hold(scorchRecord->lock);
    return scorchRecord->regions;
}

void ClientFeature::stopBurning()
{
    burning = false;
    if (burnEffect)
        burnEffect->active = false;  // it stops emitting and fades out
    burnEffect = vorl::ParticleSystemHandle();
    if (fireLoop) {
        fireLoop->stop();
        fireLoop = nullptr;
    }
}

// ---- Icon and record ---------------------------------------------------------------

void ClientFeature::lookUpIcon()
{
    const ClientIconAtlas* atlas = world.viewer.iconAtlas;
    iconListSize = atlas ? atlas->getIconCount() : 0;
    if (atlas && spec)
        iconIndex = int32_t(atlas->findIconForSpec(spec->name));
}

void ClientFeature::frameUpdate(float time, float step, bool own, bool isSelected)
{
    ClientEntity::frameUpdate(time, step, own, isSelected);
    // The atlas page lists its icons after the game starts.
    if (const ClientIconAtlas* atlas = world.viewer.iconAtlas; spec && atlas && atlas->getIconCount() != iconListSize)
        lookUpIcon();
}

void ClientFeature::postUpdate()
{
    if (!spec || !spec->show_strategic_icon)
        return;
    ClientPlanet* planet = world.findPlanet(featureState().planet);
    const ClientIconAtlas* atlas = world.viewer.iconAtlas;
    if (!planet || !atlas)
        return;
    const auto [u, v] = atlas->getIconUV(size_t(iconIndex));
    vorl::ParticleDirect::ScreenIcon r;
    // Missing caller: the position moves out to the builder's surface floor
    // radius when it lies below it, once builders keep that radius.
    const ky::Vec3<float> p = featureState().pos;
    r.position[0] = p.x, r.position[1] = p.y, r.position[2] = p.z;
    r.sizePx = float(uint64_t(std::max(0, atlas->getIconSize())));
    r.uv[0] = u, r.uv[1] = v;
    r.zero = 0;
    r.one = 1.0f;
    // A feature belongs to no army: its icon shows the atlas cell in white
    // (the icon shader mixes the record's two colours by the cell's
    // brightness and takes the primary's alpha, so zeros would draw
    // nothing).
    std::fill(r.primary, r.primary + 4, 1.0f);
    std::fill(r.secondary, r.secondary + 4, 1.0f);
    // The planet's groups were made on the main thread; workers only stage
    // into them, under the planet's lock.
    if (vorl::ParticleSystemDirectGroup<vorl::ParticleDirect::ScreenIcon>* icons = planet->iconGroups().feature.get())
        icons->stage(planet->lock, r);
}

void ClientFeature::writeJson(ky::Json& out) const
{
    const FeatureState& s = featureState();
    out.set("entity", id());
    out.set("is_feature", true);
    out.set("name", "Feature");
    if (spec) {
        const int32_t t = spec->feature_types;
        out.set("spec_id", spec->name);
        out.set("display_name", spec->display_name);
        out.set("is_metal_spot", (t & 4) != 0);
        out.set("is_control_point", (t & 8) != 0);
        out.set("is_reclaimable", (t & 1) != 0);
        out.set("is_burnable", (t & 2) != 0);
        out.set("burnable", spec->burnable != nullptr);
        out.set("reclaimable", spec->reclaimable);
        out.set("damageable", spec->damageable);
    }
    out.set("burning", (s.feature_flags & kBurning) != 0);
    out.set("burned", (s.feature_flags & kBurned) != 0);
    out.set("current_metal_value", double(s.current_reclaim_value));
    out.set("total_metal_value", double(s.total_reclaim_value));
}

}  // namespace client
