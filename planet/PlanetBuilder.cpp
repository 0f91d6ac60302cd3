#include "planet/PlanetBuilder.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <utility>

#include "ky/CrashHandler.h"
#include "ky/Fatal.h"
#include "ky/Log.h"
#include "ky/Probe.h"
#include "ky/ThreadName.h"
#include "ky/WhenHandle.h"
#include "planet/PlanetBP.h"
#include "planet/PlanetSource.h"
#include "planet/PlanetSurface.h"
#include "planet/csg/Csg.h"
#include "planet/specs/PlanetArchetypeSpec.h"
#include "vorl/profiler/ProfileNode.h"
#include "vorl/geometry/GeometryFlags.h"
#include "vorl/profiler/Profiler.h"

namespace {

// The phases that open a zone, in build order. The names are the zone names
// of the profiler and the probe, and what the phase hook is told.
enum Phase : int {
    kBuildAsync,
    kGenSurface,
    kPreviewSurfaceIters,
    kGenHeight,
    kComputeWaterDistance,
    kGenBiomes,
    kComputeBiomeDistance,
    kComputePoleDistance,
    kPreCsg,
    kUpdateBVH,
    kFlowWater,
    kGenWater,
    kBuildMeshes,
    kWater,
    kPhaseCount,
};

// Keyed by address in the profiler: these literals are the only copies.
const char* const kPhaseNames[kPhaseCount] = {
    "PlanetBuilder::buildAsync",
    "GenSurface",
    "PreviewSurfaceIters",
    "genHeight",
    "computeWaterDistance",
    "genBiomes",
    "computeBiomeDistance",
    "computePoleDistance",
    "PreCsg",
    "UpdateBVH",
    "Flow Water",
    "GenWater",
    "BuildMeshes",
    "Water",
};

uint32_t probeZoneOf(Phase phase)
{
    // Registered once: the probe's table never deduplicates names.
    static const std::array<uint32_t, kPhaseCount> zones = [] {
        std::array<uint32_t, kPhaseCount> ids{};
        for (int i = 0; i < kPhaseCount; ++i)
            ids[size_t(i)] = probe::registerZoneName(kPhaseNames[i]);
        return ids;
    }();
    return zones[size_t(phase)];
}

// Two draws of `from` seed a new generator with their 32-bit sum.
ky::Random derive(ky::Random& from)
{
    uint32_t a = from.next();
    uint32_t b = from.next();
    return ky::Random(a + b);
}

// The squared radii the build starts from and folds the result into.
float squared(float r)
{
    return r * r;
}

}  // namespace

// One phase: a profiler scope and a probe zone of its name, closed in
// nesting order when the phase's block ends by any path.
class PhaseZone {
public:
    PhaseZone(vorl::Profiler& profiler, Phase phase, const PlanetBuilder::Services& services,
              ky::LockedFlag& cancelFlag)
        : scope(profiler, kPhaseNames[phase]), zone(probeZoneOf(phase))
    {
        if (services.phaseHook)
            services.phaseHook(kPhaseNames[phase], cancelFlag);
    }

private:
    vorl::ProfileScope scope;
    probe::ScopedZone zone;
};

std::unique_ptr<PlanetBuilder> PlanetBuilder::create(std::shared_ptr<const PlanetBP> config, const Services& services,
                                                     std::string* error)
{
    KY_CHECK(services.taskQueue != nullptr);
    std::string reason;
    if (!config)
        reason = "no planet configuration";
    else
        reason = config->validate();
    if (reason.empty() && config->archetype == nullptr)
        reason = "the planet configuration has no loadable archetype";
    if (!reason.empty()) {
        KY_LOG(Error) << "PlanetBuilder: refused: " << reason;
        if (error)
            *error = reason;
        return nullptr;
    }
    std::unique_ptr<PlanetBuilder> builder(new PlanetBuilder(std::move(config), services));
    builder->start();
    return builder;
}

PlanetBuilder::PlanetBuilder(std::shared_ptr<const PlanetBP> config, const Services& services)
    : config(std::move(config)),
      terrainMeshes(services.meshFactory),
      waterMeshes(services.meshFactory),
      services(services),
      shared(std::make_shared<Shared>()),
      vertexLitMaterial(vorl::MaterialData::create("vertex_lit"))
{
}

void PlanetBuilder::start()
{
    // The thread keeps its own share of the event, the flag and the mutex: it
    // may still be inside doneEvent.set when the owner wakes and destroys us.
    // It touches nothing else of the builder after setting the event.
    std::thread thread([this, keep = shared] {
        ky::registerThreadForCrashDump();
        ky::setThreadName("PlanetBuilder");
        build();
        ky::unregisterCrashDumpThread();
    });
    thread.detach();
}

PlanetBuilder::~PlanetBuilder()
{
    shared->cancelFlag.set(true);
    shared->doneEvent.wait();
}

void PlanetBuilder::buildNavMesh(const NavGeometrySink& land, const NavGeometrySink& water,
                                 const NavGeometrySink& seafloor, float levelOffset)
{
    if (shared->cancelFlag.get() || !config->archetype || !config->archetype->enableTerrain)
        return;
    // A planet without water has radius 0 there: everything is land.
    float level = std::max(levelOffset + std::max(waterRadius, 0.0f), 0.0f);
    if (csg)
        csg->buildNavMesh(land, seafloor, level);
    const vorl::GeometryFlags flags{true, true, false, false};
    for (const auto& geometry : waterGeometries)
        if (geometry && !geometry->vertices.empty())
            water(*geometry, flags);
}

void PlanetBuilder::releaseCsg() { csg.reset(); }

bool PlanetBuilder::isIdle() const
{
    // The event's own state, read without waiting: a registration that is
    // already due fires at once, which tells whether the event is set.
    bool set = false;
    struct Inline : ky::TaskQueue {
        void enqueue(ky::Task task) override { task(); }
    } inlineQueue;
    auto handle = shared->doneEvent.whenSet([&set] { set = true; }, inlineQueue);
    return set;
}

ky::Event& PlanetBuilder::doneEvent()
{
    return shared->doneEvent;
}

bool PlanetBuilder::succeeded() const
{
    return buildSucceeded;
}

void PlanetBuilder::build()
{
    // Nothing may escape the thread: an exception there would end the
    // program. A failed build is logged and ends like a cancelled one.
    try {
        runPhases();
    } catch (const std::exception& e) {
        KY_LOG(Error) << "PlanetBuilder: build failed: " << e.what();
        buildSucceeded = false;
    } catch (...) {
        KY_LOG(Error) << "PlanetBuilder: build failed: unknown exception";
        buildSucceeded = false;
    }
    finishBuild();
}

void PlanetBuilder::runPhases()
{
    const PlanetBP& bp = *config;
    const PlanetArchetypeSpec& archetype = *bp.archetype;

    KY_LOG(Info) << "Building planet of radius " << bp.radius << " detail " << int32_t(bp.detail_level);

    vorl::Profiler profiler;
    ky::Random master(bp.random_seed);
    {
        PhaseZone buildAsync(profiler, kBuildAsync, services, shared->cancelFlag);
        minRadius = bp.radius - bp.height_range;
        maxRadius = bp.radius + bp.height_range;
        waterRadius = archetype.hasWater ? bp.water_height * bp.height_range + bp.radius : 0.0f;
        lavaRadius = archetype.enableLava ? bp.water_height * bp.height_range + bp.radius : 0.0f;
        if (archetype.enableTerrain && !buildTerrain(profiler, master))
            return;
    }

    float lo = squared(minRadius);
    float hi = squared(maxRadius);
    minRadius = std::sqrt(lo);
    maxRadius = std::sqrt(hi);

    profiler.endFrame();
    std::ostringstream tree;
    vorl::writeProfileNode(tree, *profiler.lastFrame(), 0, 1.0f);
    KY_LOG(Info) << "build complete: " << tree.str();
    buildSucceeded = true;
}

bool PlanetBuilder::buildTerrain(vorl::Profiler& profiler, ky::Random& master)
{
    const PlanetBP& bp = *config;
    const PlanetArchetypeSpec& archetype = *bp.archetype;
    ky::LockedFlag& cancelFlag = shared->cancelFlag;
    auto cancelled = [&cancelFlag] { return cancelFlag.get(); };
    auto pass = [this](void (PlanetBuilder::*callback)(PlanetSurface&, Surfel&, ky::Random&)) {
        return [this, callback](PlanetSurface& p, Surfel& s, ky::Random& r) { (this->*callback)(p, s, r); };
    };

    surface.reset();
    surface = std::make_unique<PlanetSurface>(config);
    PlanetSurface& surf = *surface;
    {
        PhaseZone zone(profiler, kGenSurface, services, cancelFlag);
        surf.genSurface(bp.radius);
    }
    if (cancelled())
        return false;

    ky::Random fields = derive(master);
    if (planetSourceHasSurfels(bp)) {
        // A planet source that carries its surfels replaces the surface
        // passes; their biomes load by path.
        if (services.specLibrary == nullptr)
            throw std::runtime_error("a planet source with surfels needs a spec library");
        surf.readSurfelJson(bp.source.get("surfels"), *services.specLibrary);
    } else {
        PhaseZone iters(profiler, kPreviewSurfaceIters, services, cancelFlag);
        {
            PhaseZone zone(profiler, kGenHeight, services, cancelFlag);
            if (!archetype.ignoreHeightRange)
                runSurfelJobs(surf, fields.next(), pass(&PlanetBuilder::genHeight));
        }
        if (cancelled())
            return false;
        {
            PhaseZone zone(profiler, kComputeWaterDistance, services, cancelFlag);
            computeWaterDistance(surf);
        }
        if (cancelled())
            return false;
        {
            PhaseZone zone(profiler, kGenBiomes, services, cancelFlag);
            runSurfelJobs(surf, fields.next(), pass(&PlanetBuilder::genBiomes));
        }
        if (cancelled())
            return false;
        {
            PhaseZone zone(profiler, kComputeBiomeDistance, services, cancelFlag);
            computeBiomeDistance(surf);
        }
        if (cancelled())
            return false;
        {
            PhaseZone zone(profiler, kComputePoleDistance, services, cancelFlag);
            runSurfelJobs(surf, fields.next(), pass(&PlanetBuilder::computePoleDistance));
        }
        if (cancelled())
            return false;
        if (bp.symmetry_type != SYMMETRY_None) {
            runSurfelJobs(surf, 0, pass(&PlanetBuilder::applySymmetry));
            if (cancelled())
                return false;
        }
    }

    {
        PhaseZone zone(profiler, kPreCsg, services, cancelFlag);
        runSurfelJobs(surf, fields.next(), pass(&PlanetBuilder::computeSurfelNormal));
        terrainChunks.clear();
        surf.createSurfaceMeshes(profiler, TerrainChunkSize, terrainChunks);
    }
    if (cancelled())
        return false;
    // The CSG's base brushes, one per terrain chunk, are made here with it.
    {
        PhaseZone zone(profiler, kUpdateBVH, services, cancelFlag);
        surf.updateBVH();
    }
    if (cancelled())
        return false;

    // The brush generator's two draws, taken whether or not brushes are
    // placed, so that the later seeds do not depend on the detail level.
    // Source brushes, brush and decal placement and the CSG plug in here;
    // each brush they add goes through collectWaterBrushes.
    master.next();
    master.next();

    if (archetype.hasWater) {
        PhaseZone zone(profiler, kFlowWater, services, cancelFlag);
        do {
            waterChanged = false;
            flowWater(surf);
            if (cancelled())
                return false;
        } while (waterChanged);
    }
    if (archetype.hasWater) {
        {
            PhaseZone zone(profiler, kGenWater, services, cancelFlag);
            surf.genWater(waterGeometries, bp.water_height);
        }
        if (cancelled())
            return false;
    }

    // The feature generator's two draws, taken whether or not features are
    // placed. Feature placement plugs in here.
    master.next();
    master.next();

    if (services.meshFactory != nullptr) {
        PhaseZone meshes(profiler, kBuildMeshes, services, cancelFlag);
        {
            PhaseZone zone(profiler, kWater, services, cancelFlag);
            waterMeshes.meshes.clear();
            waterMeshes.reset();
            for (const auto& geometry : waterGeometries)
                geometry->buildMeshes(waterMeshes);
        }
        if (cancelled())
            return false;
    }
    return true;
}

void PlanetBuilder::finishBuild()
{
    buildFinished = true;
    // Last touch of the builder: the owner may destroy it as soon as the
    // event is set.
    shared->doneEvent.set(true);
}
