// PlanetBuilder: turns one planet description (PlanetBP) into a finished
// planet on a thread of its own, "PlanetBuilder": the surface of surfels with
// heights, water distances and biomes, the water surface pieces and, with a
// mesh factory, their renderer meshes and, with a page atlas too, the page
// mapper that draws the terrain's virtual texture.
//
//   std::string error;
//   auto builder = PlanetBuilder::create(config, {.specLibrary = &specs, .taskQueue = &pool}, &error);
//   if (!builder) ... refuse the planet: error says why ...
//   builder->doneEvent().wait();        // or whenSet on the owner's queue
//   const PlanetSurface* s = builder->surface.get();
//
// The build runs its phases in a fixed order, each inside a profiler scope and
// a probe zone of the phase's name, and logs "build complete: " with the
// timing tree at its end. Every random source is a ky::Random derived from the
// configuration's random_seed by a fixed order of draws, and each surfel job
// owns its generator, so one configuration gives one planet at any number of
// pool threads.
//
// A configuration that cannot be built (PlanetBP::validate refuses it, or no
// archetype loaded) is refused by create, before any thread starts.
//
// Threads: the owner creates, waits on doneEvent, then reads the results and
// destroys; the build thread writes the results; the surfel jobs run on
// taskQueue while the build thread waits for them. The destructor cancels a
// running build and returns once it has stopped. The done event, the cancel
// flag and the mutex live in a block that the build thread shares, so they
// outlive the builder until that thread has left them too.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "ky/AABB.h"
#include "ky/Event.h"
#include "ky/LockedFlag.h"
#include "ky/Mat4.h"
#include "ky/Random.h"
#include "ky/Ref.h"
#include "ky/Vec.h"
#include "vorl/geometry/ManifoldGeometry.h"
#include "vorl/geometry/ManifoldMeshData.h"
#include "ky/CriticalSection.h"
#include "planet/DecalDef.h"
#include "planet/csg/SolidsAhead.h"
#include "vorl/resources/Material.h"

namespace ky {
class TaskQueue;
}
namespace vorl {
class AsyncParallelForDriver;
struct GeometryFlags;
class MeshFactory;
class Profiler;
class SpecLib;
namespace ren {
class VirtualTexture;
}
}  // namespace vorl

namespace qvent {
class PlanetPageMapper;
}

struct ArchetypeBrush;
class Brush;
struct BrushBiomeSpec;
struct BrushSpec;
class Csg;
class PageAtlas;
struct PlanetBP;
class PlanetSurface;
struct Surfel;

class PlanetBuilder {
public:
    // What a build uses besides its configuration; all borrowed, and all must
    // outlive the builder.
    struct Services {
        vorl::SpecLib* specLibrary = nullptr;       // loads what surfels and brushes name
        vorl::MeshFactory* meshFactory = nullptr;   // none headless: then no meshes are made
        ky::TaskQueue* taskQueue = nullptr;         // the background pool ("BGTaskQueue"); required
        // For the CSG computation; none: a driver of one thread of the
        // build's own.
        vorl::AsyncParallelForDriver* parallelForDriver = nullptr;
        // Handed to the CSG, which lays the brushes out in its virtual
        // texture; with a mesh factory too, the build ends by giving that
        // texture the planet's page mapper ("SetupVT"). None in the server.
        // The client's game makes one per planet from its virtual texture
        // option; the client has no game yet, so only tests hand one in.
        PageAtlas* pageAtlas = nullptr;
        // Terrain decals are made from the decal layers (the client); the
        // server makes none.
        bool generateDecals = false;
        // Source brushes and layer brushes are placed (the server; the client
        // may turn them off).
        bool brushesEnabled = true;
        // The owner calls releaseCsg once the planet is navigable (the
        // server): the build then frees the surface's brush queries once
        // its brushes are placed, the brushes' solids as soon as its CSG
        // computation is done, and the result brushes' triangle trees as it
        // ends, once its features are placed, since only later brushes and
        // computations read them. A dynamic brush or a computation before the release
        // builds them again, with the same results, more slowly. The
        // navigation pass frees the terrain chunks, the brushes' geometry and
        // polygon lists, and each brush's result as it takes them (see
        // buildNavMesh); from its start dynamic brushes change nothing, as
        // after the release.
        bool releasesCsg = false;
        // With releasesCsg: called on the navigation pass's thread once the
        // brushes are linked and before anything is freed, when the builder
        // holds what a build that keeps everything holds after its
        // navigation pass. A seam for tests, which hash the planet there;
        // empty in the programs.
        std::function<void(const PlanetBuilder&)> releaseHook = nullptr;
        // Called on the build thread as each phase begins, with the phase's
        // name and the build's cancel flag. A seam for tests, which cancel at
        // a chosen phase or throw from one there; empty in the programs.
        std::function<void(const char* phase, ky::LockedFlag& cancelFlag)> phaseHook = nullptr;
    };

    using DecalDef = PlanetDecalDef;

    // A per-surfel pass: called once for every surfel by runSurfelJobs, from
    // the job of the surfel's face, with that job's own generator.
    using SurfelCallback = std::function<void(PlanetSurface&, Surfel&, ky::Random&)>;

    // Refuses a configuration that cannot be built: none at all, one that
    // PlanetBP::validate refuses, or one without a loaded archetype. Then
    // answers null and, when `error` is given, the reason; no thread starts.
    // Otherwise starts the build and returns the builder. A thread that
    // cannot be started raises std::system_error.
    static std::unique_ptr<PlanetBuilder> create(std::shared_ptr<const PlanetBP> config, const Services& services,
                                                 std::string* error = nullptr);

    PlanetBuilder(const PlanetBuilder&) = delete;
    PlanetBuilder& operator=(const PlanetBuilder&) = delete;
    // Cancels a running build and waits until it has stopped.
    ~PlanetBuilder();

    // False while a build runs, true once it has ended by any path.
    bool isIdle() const;
    // Set once the build has ended (finished, cancelled or failed).
    ky::Event& doneEvent();
    // Whether the build ran to its end: false after a cancel or a failure.
    bool succeeded() const;
    // Asks a running build to stop without waiting for it: doneEvent is set
    // once it has. Any thread; nothing once the build has ended.
    void cancel();

    // Runs `callback` once for every surfel of `surf`, as six jobs on
    // taskQueue, one per cube face, and returns when all are done or were
    // dropped. Job f's generator is seeded from the (f + 1)-th xorshift step
    // of a state initialised from `seed` as ky::Random is. A cancel while
    // the jobs are queued drops them all unrun; a job that starts after a
    // cancel returns at once. When a callback throws, its job stops and the
    // first exception, in face order, is rethrown here once all jobs are done.
    void runSurfelJobs(PlanetSurface& surf, uint32_t seed, const SurfelCallback& callback);

    // The surface passes, public for the passes of later phases and tests.
    void genHeight(PlanetSurface& surf, Surfel& s, ky::Random& random);
    void computeSurfelNormal(PlanetSurface& surf, Surfel& s, ky::Random& random);
    void genBiomes(PlanetSurface& surf, Surfel& s, ky::Random& random);
    void computePoleDistance(PlanetSurface& surf, Surfel& s, ky::Random& random);
    void applySymmetry(PlanetSurface& surf, Surfel& s, ky::Random& random);
    void computeWaterDistance(PlanetSurface& surf);
    void computeBiomeDistance(PlanetSurface& surf);
    // The two-sweep distance transform over the surfel grid, on the calling
    // thread: `field` becomes 0 where `isSeed` holds, else the shortest chain
    // of quad-centre steps to a seed that two raster sweeps find (world
    // units), or 3.4028235e38 when none. Returns early, after the current
    // face, on a cancel. With a driver, the seed tests and quad centres are
    // spread over its threads by face (isSeed is then called from them);
    // pass none from inside one of its jobs. A frame from sweepFrame over
    // the same surface saves working out its quad centres again.
    struct SweepFrame {
        std::vector<ky::Vec3<float>> centres;
        // Whether a surfel's neighbours all lie on its own face.
        std::vector<uint8_t> onFace;
    };
    void computeSurfaceDistance(PlanetSurface& surf, const std::function<bool(const Surfel&)>& isSeed,
                                float Surfel::*field, vorl::AsyncParallelForDriver* driver = nullptr,
                                const SweepFrame* frame = nullptr);
    // The quad centres and on-face flags of the surface as it stands, by face
    // over the driver's threads when there is one; incomplete on a cancel.
    SweepFrame sweepFrame(const PlanetSurface& surf, vorl::AsyncParallelForDriver* driver);

    // A subtractive brush newly added to the CSG of a planet with water:
    // records it and each of its descendants (depth first) with the surfels
    // it touches, to be flooded once water reaches one of them. Does nothing
    // for other brushes, planets without water, or before there is a surface.
    void collectWaterBrushes(Brush& brush);
    // One pass over the recorded brushes, front first: a brush one of whose
    // surfels has a quad corner at or under the water (waterDistance <= 0)
    // floods, its surfels' waterDistance becomes 0, waterChanged is set and
    // its record is removed; a flood may wet later records of the same pass.
    // The build repeats passes until one floods nothing.
    void flowWater(PlanetSurface& surf);

    // Receives one navigation piece; it must copy what it keeps.
    using NavGeometrySink = std::function<void(const vorl::ManifoldGeometry&, const vorl::GeometryFlags&)>;
    // The owner's navigation pass, after the build: the CSG result as land
    // and sea floor split at the water radius + levelOffset (at least 0),
    // then every water piece with vertices, as a pathable base surface.
    // Nothing after a cancel or for an archetype without terrain; no land or
    // sea floor while the builder holds no CSG. The CSG's pieces are made
    // ready on `driver`, the navigation's own (the build's driver may be
    // gone by now); none: on the calling thread. The sinks are called on
    // the calling thread, in the same order at any thread count. With
    // releasesCsg the pass frees the terrain chunks and the brushes'
    // geometry and polygon lists once they are linked (Csg::buildNavMesh
    // with a `linked` step, which calls releaseHook first), and the brushes'
    // results as it goes; later dynamic brushes change nothing, and a second
    // pass hands out only the water.
    void buildNavMesh(const NavGeometrySink& land, const NavGeometrySink& water, const NavGeometrySink& seafloor,
                      float levelOffset, vorl::AsyncParallelForDriver* driver = nullptr);
    // Frees the CSG (the server's planets do so after their navigation
    // pass): later dynamic brushes then change nothing. The water brush
    // records, the base brush specs, the terrain chunks they were made from,
    // the water pieces and the surface's brush queries
    // (PlanetSurface::releaseBrushQueries) go too; a later navigation pass
    // hands out nothing.
    void releaseCsg();

    // A brush that exists from a sim time on (a crater, say), as the
    // simulation asks for one.
    // Projection and operation are the BrushProjection and BrushOp numbers
    // (planet/specs/BrushSpec.h), which the sim's records name by their own
    // enumerations.
    struct DynamicBrushRequest {
        int32_t time = 0;  // sim time, milliseconds
        std::string specPath;
        int32_t projection = 0;  // BP_None
        int32_t operation = 0;   // BO_Add
        ky::Mat4 transform;
    };
    // Adds a timed brush of the spec at `specPath` to the CSG; the terrain
    // changes once an update reaches `time`. While the build runs the
    // request is queued and applied, in order, as the build ends (before
    // doneEvent is set). Nothing without a CSG (none for the archetype, or
    // released); a spec that does not load adds nothing. Any thread; it may
    // overlap an update, which then works on the brush list it copied.
    void addDynamicBrush(int32_t time, const std::string& specPath, int32_t projection, int32_t operation,
                         const ky::Mat4& transform);
    // What the owner does when its timeline passes a time at which brushes
    // change: resets doneEvent and starts the thread
    // "PlanetBuilder::updateDynamicBrushes", which computes the CSG result
    // through `time` with its triangle trees, the terrain meshes, the water
    // and its meshes, a new page mapper over the result (when the planet has
    // one; its cached pages are drawn again), widens the radius range over
    // the result and sets
    // doneEvent again (on every path). False, and nothing started, for an
    // archetype without terrain, a builder without a CSG, or one that is
    // still building or updating (logged), and when the thread cannot be
    // started (logged; doneEvent is set again). The builder owns the thread
    // and joins it.
    bool startDynamicBrushUpdate(int32_t time);

    // A planet description that rebuilds this planet without generating it:
    // the configuration's parameters and a planet source with the brushes
    // (no base brushes), the surfels (with their features when asked), the
    // feature decals, and the source's metal spots and landing zones as they
    // were. For an archetype without terrain the source is null. Only while
    // no build or update runs.
    std::shared_ptr<PlanetBP> exportPlanet(bool withFeatures) const;

    // Brush, decal and feature placement (PlanetPlacement.cpp). The per-surfel
    // callbacks of the placement passes, public for tests; each works on the
    // surfel's current layer: layer currentLayer of its biome, or past the
    // biome's own layers those of the archetype's base biome.
    // weight += pendingWeight; pendingWeight = 0.
    void commitBrushWeights(PlanetSurface& surf, Surfel& s, ky::Random& random);
    // layerMask from the layer's noise turned by layerRotation (unless the
    // layer inherits it), and the grey display of it when asked.
    void computeLayerMask(PlanetSurface& surf, Surfel& s, ky::Random& random);
    // The decals of the layer's decal entries that accept s, into
    // faceDecals[s.face]; none on a face's last row or column.
    void placeLayerDecals(PlanetSurface& surf, Surfel& s, ky::Random& random);
    // At most one brush from the layer's brush entries that accept s, where
    // the weight already splatted leaves room; run by visitByLayerMask on the
    // build thread, all surfels sharing `random`.
    void placeLayerBrush(PlanetSurface& surf, Surfel& s, ky::Random& random);
    // One cluster of the best-scoring feature entry around s's quad centre,
    // each instance on the CSG result, with its decal into faceDecals.
    void placeLayerFeatures(PlanetSurface& surf, Surfel& s, ky::Random& random);
    // One of the archetype's fixed brushes, placed from `random`.
    void placeArchetypeBrush(PlanetSurface& surf, const ArchetypeBrush& entry, ky::Random& random);

    // The decal generator of the quad whose first corner is `s`, which must
    // lie below the last row and column of its face; its id takes one draw
    // of `random`, which it keeps drawing from.
    DecalDef::Generator makeDecalGenerator(const PlanetSurface& surf, const Surfel& s, ky::Random& random) const;

    // Results, read by the owner once doneEvent is set.
    const std::shared_ptr<const PlanetBP> config;
    std::unique_ptr<PlanetSurface> surface;              // none when the archetype has no terrain
    // One layer per terrain chunk, in the order of terrainChunks, each owning the brush
    // spec of the chunk's base brush (a copy of the chunk, emptied of its
    // vertices and triangles once the brush is built; its bounds stay).
    std::vector<std::unique_ptr<BrushBiomeSpec>> baseBrushes;
    // Declared after the base brushes, whose specs its brushes point to.
    std::unique_ptr<Csg> csg;                            // none before the CSG phase and after releaseCsg
    // The terrain chunks of PreCsg: closed solids of the surface, in the
    // chunk order of PlanetSurface::createSurfaceMeshes; the geometry of the
    // CSG's base brushes. None after releaseCsg.
    std::vector<std::unique_ptr<vorl::ManifoldGeometry>> terrainChunks;
    // The water surface pieces of GenWater, in the same chunk layout; a dry
    // chunk's piece is empty. None after releaseCsg.
    std::vector<std::unique_ptr<vorl::ManifoldGeometry>> waterGeometries;
    vorl::ManifoldMeshData terrainMeshes;
    vorl::ManifoldMeshData waterMeshes;
    // What draws the pages of the atlas's virtual texture, which holds it
    // too; made by "SetupVT" (a page atlas with a texture and a mesh
    // factory), else none.
    ky::Ref<qvent::PlanetPageMapper> pageMapper;
    // Brushes whose surfels still wait for water, each with the surfels it
    // touches in the order the surfel query found them.
    struct WaterBrush {
        Brush* brush = nullptr;  // owned by the CSG
        std::vector<size_t> surfels;
    };
    std::vector<WaterBrush> waterBrushes;  // under waterBrushLock
    bool waterChanged = false;  // set by a flowWater pass that flooded a brush
    std::array<std::vector<DecalDef>, 6> faceDecals;  // one per cube face, filled by one decal pass
    // What a face's feature casts walk with, its room kept from surfel to
    // surfel: a face's surfels are placed on one thread.
    struct FeatureCasts {
        std::vector<vorl::TaggedTriangleHit> hits;
        std::vector<int32_t> stack;
        std::vector<size_t> met;
    };
    std::array<FeatureCasts, 6> faceCasts;
    std::vector<DecalDef> decals;         // the planet's terrain decals
    std::vector<DecalDef> featureDecals;  // the decals that belong to features
    int32_t currentLayer = 0;  // the placement pass the brush, decal and feature jobs work on
    // The pass's turn of the layer noise: +Z onto a direction drawn for the
    // pass. Written between passes only.
    ky::Mat4 layerRotation;
    // Boxes that hold the position of every surfel a placed brush splatted
    // weight onto, one a brush: a candidate whose box meets none of them
    // covers nothing, and the coverage walk passes over what lies outside
    // them. Placement alone adds to it.
    std::vector<ky::AABB> weightedRegions;
    // How many of the CSG's brushes each brush spec made, as far as a layer
    // brush pass has counted them; emptied whenever a brush is added.
    std::unordered_map<const BrushSpec*, int32_t> brushesMadeFrom;
    // While a full build places its brushes: told of each brush placed, it
    // builds the solids of the chunks they meet beside the placement. Owned
    // by buildTerrain; none otherwise.
    SolidsAhead* solidsAhead = nullptr;
    // World units; -1 until the build sets them.
    float minRadius = -1.0f;
    float maxRadius = -1.0f;
    float waterRadius = -1.0f;
    float lavaRadius = -1.0f;
    // Requests made while the build runs, oldest first; under the shared
    // mutex, with buildFinished.
    std::vector<DynamicBrushRequest> pendingDynamicBrushes;

private:
    // What the build thread shares with the builder: it may still be leaving
    // doneEvent.set (or hold mutex) when the owner wakes and destroys the
    // builder, so these die with the last of the two holders.
    struct Shared {
        // Guards the radius pair when an update publishes it, and the
        // dynamic-brush queue with buildFinished.
        std::mutex mutex;
        ky::Event doneEvent{false};
        ky::LockedFlag cancelFlag;
    };

    PlanetBuilder(std::shared_ptr<const PlanetBP> config, const Services& services);

    void start();
    // The thread's body: every phase, then finishBuild on every path.
    void build();
    void runPhases();
    // Steps GenSurface to BuildMeshes, for an archetype with terrain; false
    // when the build was cancelled.
    bool buildTerrain(vorl::Profiler& profiler, ky::Random& master);
    // PreCsg's base brushes: one per terrain chunk, at the front of the CSG.
    // They are made on the driver's threads beside `alongside`, work that
    // needs no brush, which the first threads take; returns when all is done,
    // with the brushes and their bounds in chunk order.
    std::vector<SolidsAhead::Chunk> addBaseBrushes(const std::vector<std::function<void()>>& alongside = {});
    // Runs both, on the parallel-for driver's threads when there is one;
    // returns when both are done. Neither may throw.
    void sideBySide(const std::function<void()>& first, const std::function<void()>& second);
    // The CSG computation on the services' driver, or one of the build's
    // own when there is none.
    void calculateCsg(bool full, int time);
    // The squared radius range folded over every vertex of the CSG result.
    void foldResultRadii(float& lo, float& hi) const;
    // The six faceDecals appended to `to`, face 0 first, and emptied; the
    // number moved.
    size_t appendFaceDecals(std::vector<DecalDef>& to);
    // "SetupVT": a page mapper over the CSG result and the planet's decals,
    // handed to the page atlas's virtual texture; nothing when the atlas made
    // none (it found nothing to lay out, or the renderer refused one).
    void setupVirtualTexture();
    // A page mapper over the CSG result and the planet's decals, for
    // `texture`; not handed to it.
    ky::Ref<qvent::PlanetPageMapper> makePageMapper(vorl::ren::VirtualTexture& texture) const;
    // After a dynamic brush update: a new page mapper over the new result
    // takes the texture's (with the old one's dynamic decals), and every
    // cached page is drawn again; nothing without a page mapper.
    void renewVirtualTexture();
    // GenBrushes' placement with the brush generator; false when cancelled.
    bool placeBrushesAndDecals(ky::Random& brushRandom, bool noSourceBrushes, bool makeDecals);
    // Features' placement with the feature generator; false when cancelled.
    bool placeFeatures(ky::Random& featureRandom);
    void finishBuild();
    // A request applied to the CSG now (the shared mutex held).
    void applyDynamicBrush(const DynamicBrushRequest& request);
    // The body of the update thread.
    void updateDynamicBrushes(int32_t time);

    const Services services;
    const std::shared_ptr<Shared> shared;
    vorl::Material vertexLitMaterial;  // "vertex_lit": shown on surfels whose layer displays its noise
    // Held while waterBrushes grows and for a whole flowWater pass: a dynamic
    // brush may be collected while an update floods.
    mutable ky::CriticalSection waterBrushLock;
    bool buildFinished = false;  // under the shared mutex
    // A releasing build's navigation pass has begun to free the CSG's
    // results: dynamic brushes are refused, as after releaseCsg.
    std::atomic<bool> resultsHandedOver{false};
    // The build ended by freeing the surface's brush queries (releasesCsg);
    // the next dynamic brush builds them again. Under the shared mutex.
    bool brushQueriesReleased = false;
    bool buildSucceeded = false;  // written before doneEvent is set, read after
    // The last dynamic-brush update's thread, joined before the next starts
    // and by the destructor.
    std::thread updateThread;
};
