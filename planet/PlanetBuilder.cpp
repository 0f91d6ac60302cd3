#include "planet/PlanetBuilder.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <utility>

#include "ky/CrashHandler.h"
#include "ky/Fatal.h"
#include "ky/Heap.h"
#include "ky/Log.h"
#include "ky/Probe.h"
#include "ky/ThreadName.h"
#include "ky/WhenHandle.h"
#include "vorl/threads/EachItem.h"
#include "planet/PlanetBP.h"
#include "planet/PlanetPageMapper.h"
#include "planet/PlanetSource.h"
#include "planet/PlanetSurface.h"
#include "planet/csg/Brush.h"
#include "planet/csg/Csg.h"
#include "planet/specs/BrushBiomeSpec.h"
#include "planet/specs/PlanetArchetypeSpec.h"
#include "vorl/profiler/ProfileNode.h"
#include "vorl/geometry/GeometryFlags.h"
#include "vorl/profiler/Profiler.h"
#include "vorl/threads/AsyncParallelForDriver.h"
#include "vorl/threads/TaskBatch.h"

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
    kGenBrushes,
    kPostCopyDecals,
    kCsg,
    kFlowWater,
    kGenWater,
    kFeatures,
    kGenerate,
    kPostCopyFeatureDecals,
    kBuildMeshes,
    kWater,
    kFinal,
    kSetupVT,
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
    "GenBrushes",
    "PostCopyDecals",
    "Csg",
    "Flow Water",
    "GenWater",
    "Features",
    "generate",
    "PostCopyFeatureDecals",
    "BuildMeshes",
    "Water",
    "Final",
    "SetupVT",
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
        // A build for an owner that releases the CSG is one of a system's,
        // beside another's navigation or before the next build: what the
        // last phase freed goes back to the system, not only to this
        // thread's arena, where the next planet's threads would not find it.
        if (services.releasesCsg)
            ky::returnFreeHeapPages();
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
    if (updateThread.joinable())
        updateThread.join();
}

void PlanetBuilder::buildNavMesh(const NavGeometrySink& land, const NavGeometrySink& water,
                                 const NavGeometrySink& seafloor, float levelOffset,
                                 vorl::AsyncParallelForDriver* driver)
{
    if (shared->cancelFlag.get() || !config->archetype || !config->archetype->enableTerrain)
        return;
    // A planet without water has radius 0 there: everything is land.
    float level = std::max(levelOffset + std::max(waterRadius, 0.0f), 0.0f);
    if (csg && services.releasesCsg) {
        {
            // A dynamic brush being applied finishes first; later ones
            // find the results handed over.
            std::lock_guard<std::mutex> hold(shared->mutex);
            resultsHandedOver = true;
        }
        csg->buildNavMesh(land, seafloor, level, driver, [this] {
            if (services.releaseHook)
                services.releaseHook(*this);
            // Only the base brushes were made from them.
            std::vector<std::unique_ptr<vorl::ManifoldGeometry>>().swap(terrainChunks);
            csg->releaseBrushGeometry();
            // The largest free of the pass, while another planet may build.
            ky::returnFreeHeapPages();
        });
    } else if (csg) {
        csg->buildNavMesh(land, seafloor, level, driver);
    }
    const vorl::GeometryFlags flags{true, true, false, false};
    for (const auto& geometry : waterGeometries)
        if (geometry && !geometry->vertices.empty())
            water(*geometry, flags);
}

void PlanetBuilder::releaseCsg()
{
    csg.reset();
    // What only brushes used goes with them: the water records name freed
    // brushes, the base specs and the terrain chunks served the base
    // brushes, and the surface's height and surfel queries serve brush
    // placement alone.
    {
        ky::CriticalSectionLock hold(waterBrushLock);
        std::vector<WaterBrush>().swap(waterBrushes);
    }
    baseBrushes.clear();
    std::vector<std::unique_ptr<vorl::ManifoldGeometry>>().swap(terrainChunks);
    // The water pieces serve the navigation pass, which has taken them, and
    // the renderer's meshes, which are made from them once the build is done.
    std::vector<std::unique_ptr<vorl::ManifoldGeometry>>().swap(waterGeometries);
    if (surface)
        surface->releaseBrushQueries();
}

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

void PlanetBuilder::cancel() { shared->cancelFlag.set(true); }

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
    if (archetype.enableTerrain)
        foldResultRadii(lo, hi);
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

    csg.reset();
    csg = std::make_unique<Csg>(services.pageAtlas);
    surface.reset();
    surface = std::make_unique<PlanetSurface>(config);
    PlanetSurface& surf = *surface;
    {
        PhaseZone zone(profiler, kGenSurface, services, cancelFlag);
        surf.genSurface(bp.radius, services.parallelForDriver);
    }
    if (cancelled())
        return false;

    // The biome distances, made beside the passes after them (see below):
    // whatever way the build leaves, it waits for them first.
    struct Beside {
        vorl::TaskBatch batch;
        std::exception_ptr failure;
        bool running = false;
        void join()
        {
            if (running)
                batch.waitAll();
            running = false;
            if (failure)
                std::rethrow_exception(std::exchange(failure, nullptr));
        }
        ~Beside()
        {
            if (running)
                batch.waitAll();
        }
    } biomeSweeps;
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
            // Brush placement and the symmetry pass alone read the biome
            // distances: their sweeps, one thread's work, go on on the pool
            // beside the pole distances, the normals and the surface meshes,
            // which read neither them nor write the biomes their seeds are
            // tested on, nor anything the sweeps read.
            PhaseZone zone(profiler, kComputeBiomeDistance, services, cancelFlag);
            biomeSweeps.batch.add([this, &surf, &failure = biomeSweeps.failure] {
                try {
                    computeBiomeDistance(surf);
                } catch (...) {
                    failure = std::current_exception();
                }
            });
            biomeSweeps.batch.submit(*services.taskQueue);
            biomeSweeps.running = true;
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
            biomeSweeps.join();
            if (cancelled())
                return false;
            runSurfelJobs(surf, 0, pass(&PlanetBuilder::applySymmetry));
            if (cancelled())
                return false;
        }
    }

    {
        PhaseZone zone(profiler, kPreCsg, services, cancelFlag);
        runSurfelJobs(surf, fields.next(), pass(&PlanetBuilder::computeSurfelNormal));
        terrainChunks.clear();
        surf.createSurfaceMeshes(profiler, TerrainChunkSize, terrainChunks, services.parallelForDriver);
        biomeSweeps.join();
    }
    if (cancelled())
        return false;
    std::vector<SolidsAhead::Chunk> chunks;
    {
        // The surfel tree and, past a preview, the surface the brushes are
        // placed on: each is made from the surfel positions alone, and the
        // base brushes from the chunks alone, so all are made side by side.
        // Each tree is one thread's work; the base brushes fill the other.
        PhaseZone zone(profiler, kUpdateBVH, services, cancelFlag);
        std::vector<std::function<void()>> trees;
        if (bp.detail_level != DETAIL_Preview)
            trees.push_back([&surf] { surf.buildSurfaceGeometry(); });
        trees.push_back([&surf] { surf.updateBVH(); });
        chunks = addBaseBrushes(trees);
    }
    if (cancelled())
        return false;

    // The brush generator's two draws, taken whether or not brushes are
    // placed, so that the later seeds do not depend on the detail level.
    const uint32_t brushDraw0 = master.next();
    const uint32_t brushDraw1 = master.next();
    const bool full = bp.detail_level == DETAIL_Final;
    // Placement leaves all but the build thread idle: the solids that the
    // full computation will need are built there meanwhile. They stop before
    // it, and on every way out of the placement.
    std::optional<SolidsAhead> ahead;
    if (full && services.parallelForDriver)
        ahead.emplace(*services.parallelForDriver, *csg, std::move(chunks));
    solidsAhead = ahead ? &*ahead : nullptr;
    struct Lent {
        SolidsAhead*& to;
        ~Lent() { to = nullptr; }
    } lent{solidsAhead};
    if (bp.detail_level != DETAIL_Preview) {
        ky::Random brushRandom(brushDraw0 + brushDraw1);
        const bool noSourceBrushes = !planetSourceHasBrushes(bp);
        if (!noSourceBrushes && services.brushesEnabled) {
            if (services.specLibrary == nullptr)
                throw std::runtime_error("a planet source with brushes needs a spec library");
            csg->loadSourceBrushes(&surf, planetSourceBrushes(bp), *services.specLibrary);
            for (Brush* b : csg->brushList())
                collectWaterBrushes(*b);
            if (ahead)
                ahead->look();
        }
        const bool hasDecals = planetSourceHasDecals(bp);
        const bool hasFeatureDecals = planetSourceHasFeatureDecals(bp);
        const bool makeDecals = services.generateDecals && !hasDecals;
        decals.clear();
        for (auto& face : faceDecals)
            face.clear();
        if (hasDecals && services.generateDecals && services.specLibrary)
            readDecalDefList(planetSourceDecals(bp), *services.specLibrary, decals);
        featureDecals.clear();
        if (hasFeatureDecals && services.generateDecals && services.specLibrary)
            readDecalDefList(planetSourceFeatureDecals(bp), *services.specLibrary, featureDecals);

        if (noSourceBrushes || makeDecals) {
            PhaseZone zone(profiler, kGenBrushes, services, cancelFlag);
            if (!placeBrushesAndDecals(brushRandom, noSourceBrushes, makeDecals))
                return false;
            if (noSourceBrushes && bp.symmetry_type == SYMMETRY_TerrainAndCsg) {
                std::vector<Brush*> mirrored;
                csg->mirrorBrushes(&surf, mirrored);
                for (Brush* b : mirrored)
                    collectWaterBrushes(*b);
                if (ahead)
                    ahead->look();
            }
            if (cancelled())
                return false;
            // Nothing but the copy runs until the computation.
            if (ahead)
                ahead->resume();
            {
                PhaseZone copy(profiler, kPostCopyDecals, services, cancelFlag);
                KY_LOG(Info) << appendFaceDecals(decals) << " decals generated.";
            }
            if (cancelled())
                return false;
        }
    }

    // Every brush of the build is placed, projected and has its surfels
    // collected: nothing reads the surface's brush queries from here on but
    // a dynamic brush, which builds them again. An owner that releases the
    // CSG lets them go before the computation grows the heap.
    if (services.releasesCsg) {
        std::lock_guard<std::mutex> hold(shared->mutex);
        surf.releaseBrushQueries();
        brushQueriesReleased = true;
    }

    // Both qualities end with the result brushes' triangle trees, so that
    // surface points and ray casts answer from here on at every detail level
    // (features stood at the planet centre while only the final result had
    // trees).
    solidsAhead = nullptr;
    ahead.reset();
    {
        PhaseZone zone(profiler, kCsg, services, cancelFlag);
        calculateCsg(full, -1);
        if (services.releasesCsg)
            csg->releaseSolids();
    }
    if (cancelled())
        return false;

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
            surf.genWater(waterGeometries, bp.water_height, services.parallelForDriver);
        }
        if (cancelled())
            return false;
    }

    // The feature generator's two draws, taken whether or not features are
    // placed.
    const uint32_t featureDraw0 = master.next();
    const uint32_t featureDraw1 = master.next();
    if (archetype.enableFeatures && !planetSourceHasFeatures(bp)) {
        PhaseZone zone(profiler, kFeatures, services, cancelFlag);
        // Surfels read with their features (a planet exported with them) get
        // them placed afresh, from the same seeds, instead of a second time.
        for (Surfel& s : surf.surfels)
            s.features.clear();
        ky::Random featureRandom(featureDraw0 + featureDraw1);
        {
            PhaseZone generate(profiler, kGenerate, services, cancelFlag);
            if (!placeFeatures(featureRandom))
                return false;
        }
        {
            PhaseZone copy(profiler, kPostCopyFeatureDecals, services, cancelFlag);
            KY_LOG(Info) << appendFaceDecals(featureDecals) << " feature decals generated.";
        }
        if (cancelled())
            return false;
    }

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
        {
            PhaseZone zone(profiler, kFinal, services, cancelFlag);
            terrainMeshes.meshes.clear();
            terrainMeshes.reset();
            csg->buildMeshes(terrainMeshes);
        }
        if (cancelled())
            return false;
        if (csg->pageAtlas) {
            PhaseZone zone(profiler, kSetupVT, services, cancelFlag);
            setupVirtualTexture();
        }
        if (cancelled())
            return false;
    }
    return true;
}

std::vector<SolidsAhead::Chunk> PlanetBuilder::addBaseBrushes(const std::vector<std::function<void()>>& alongside)
{
    baseBrushes.clear();
    baseBrushes.resize(terrainChunks.size());
    std::vector<std::unique_ptr<Brush>> made(terrainChunks.size());
    std::vector<SolidsAhead::Chunk> chunks(terrainChunks.size());
    // Each chunk's spec and brush are made from that chunk alone, so any
    // thread may make any of them; they join the CSG in chunk order.
    auto make = [this, &made, &chunks](size_t i) {
        auto layer = std::make_unique<BrushBiomeSpec>();
        layer->brush_spec = new BrushSpec();
        layer->ownsBrushSpec = true;
        // Nothing builds from a base brush's spec again (a base brush is
        // never mirrored, exported or covered): the spec keeps its chunk's
        // bounds alone, and the brush is made from the chunk itself.
        layer->brush_spec->geometry.bounds.merge(terrainChunks[i]->bounds);
        layer->proj = BP_None;
        layer->op = BO_Base;
        // Nothing casts into a base brush (surfel collection and coverage
        // take placed brushes, ray casts the result brushes): it gets no
        // triangle tree.
        auto brush = std::make_unique<Brush>(surface.get(), layer->brush_spec, *terrainChunks[i], BP_None, BO_Base,
                                             ky::Mat4{}, -1, false, false);
        brush->setWeights({0, 0, 0, 0}, false, {1, 1, 1});
        chunks[i] = {brush.get(), brush->bounds()};
        made[i] = std::move(brush);
        baseBrushes[i] = std::move(layer);
    };
    const size_t first = alongside.size();
    auto run = [&](size_t k) {
        if (k < first)
            alongside[k]();
        else
            make(k - first);
    };
    forEachItem(services.parallelForDriver, first + made.size(), run);
    csg->addBaseBrushes(std::move(made));
    return chunks;
}

void PlanetBuilder::sideBySide(const std::function<void()>& first, const std::function<void()>& second)
{
    if (!services.parallelForDriver) {
        first();
        second();
        return;
    }
    std::atomic<int> next{0};
    services.parallelForDriver->parallel_for(2, 0, [&](uint64_t, uint64_t count, uint64_t) {
        for (uint64_t k = 0; k < count; ++k)
            (next.fetch_add(1, std::memory_order_relaxed) == 0 ? first : second)();
    });
}

void PlanetBuilder::calculateCsg(bool full, int time)
{
    if (services.parallelForDriver) {
        csg->calculate(*services.parallelForDriver, &shared->cancelFlag, full, time);
        return;
    }
    vorl::AsyncParallelForDriver own(1);
    csg->calculate(own, &shared->cancelFlag, full, time);
}

void PlanetBuilder::foldResultRadii(float& lo, float& hi) const
{
    static const uint32_t zone = probe::registerZoneName("Csg::getResultBrushes");
    probe::ScopedZone scope(zone);
    if (!csg)
        return;
    std::vector<const Brush*> brushes;
    for (const auto& result : csg->resultBrushes)
        brushes.insert(brushes.end(), result->brushes.begin(), result->brushes.end());
    // A smallest and a largest value are the same whichever order the values
    // come in (a NaN, never taken, included), so each brush folds its own
    // range on any thread, and the ranges fold in brush order after.
    std::vector<std::pair<float, float>> ranges(brushes.size(), {lo, hi});
    auto fold = [&](uint64_t start, uint64_t count, uint64_t) {
        for (uint64_t k = start; k < start + count; ++k) {
            auto& [least, most] = ranges[size_t(k)];
            for (const vorl::VertexP3N3G3B3C4T4& v : brushes[size_t(k)]->resultGeometry.vertices) {
                const float d2 = ky::lengthSquared(v.position);
                least = std::min(least, d2);
                most = std::max(most, d2);
            }
        }
    };
    if (services.parallelForDriver)
        services.parallelForDriver->parallel_for(brushes.size(), 0, fold);
    else
        fold(0, brushes.size(), 0);
    for (const auto& [least, most] : ranges) {
        lo = std::min(lo, least);
        hi = std::max(hi, most);
    }
}

size_t PlanetBuilder::appendFaceDecals(std::vector<DecalDef>& to)
{
    size_t total = 0;
    for (const auto& face : faceDecals)
        total += face.size();
    to.reserve(to.size() + total);
    ky::adviseHugePages(to);
    for (auto& face : faceDecals) {
        for (DecalDef& d : face)
            to.push_back(std::move(d));
        // Released, not just emptied: the next decal pass fills them anew.
        std::vector<DecalDef>().swap(face);
    }
    return total;
}

void PlanetBuilder::finishBuild()
{
    {
        // Requests made while the build ran are applied in order; one made
        // meanwhile waits for the lock and is applied after them.
        std::lock_guard<std::mutex> hold(shared->mutex);
        buildFinished = true;
        std::vector<DynamicBrushRequest> queued = std::move(pendingDynamicBrushes);
        pendingDynamicBrushes.clear();
        for (const DynamicBrushRequest& request : queued) {
            try {
                applyDynamicBrush(request);
            } catch (const std::exception& e) {
                KY_LOG(Error) << "PlanetBuilder: dynamic brush " << request.specPath << " failed: " << e.what();
            }
        }
        // Only a brush reads them from here on (placement, projection and
        // surfel collection); an owner that releases the CSG adds none, or
        // has them built again for one. Its features are placed, the last
        // ray casts into the result: the result brushes' trees go too, until
        // a computation builds them again.
        if (services.releasesCsg && surface && csg) {
            surface->releaseBrushQueries();
            brushQueriesReleased = true;
            csg->releaseResultTrees();
        }
    }
    // What the build let go goes back to the system before its owner's next
    // step (its navigation, beside the next planet's build), as each phase's
    // does.
    if (services.releasesCsg)
        ky::returnFreeHeapPages();
    // Last touch of the builder: the owner may destroy it as soon as the
    // event is set.
    shared->doneEvent.set(true);
}
