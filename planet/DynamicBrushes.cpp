// PlanetBuilder: dynamic brushes (timed brushes the simulation adds after the
// build, and the update of the planet to a sim time on a thread of its own)
// and the export of a built planet as a planet description.
#include <cmath>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

#include "ky/CrashHandler.h"
#include "ky/Log.h"
#include "ky/Probe.h"
#include "ky/ThreadName.h"
#include "planet/PlanetBP.h"
#include "planet/PlanetBuilder.h"
#include "planet/PlanetSurface.h"
#include "planet/csg/Csg.h"
#include "planet/specs/PlanetArchetypeSpec.h"
#include "vorl/resources/SpecLib.h"

namespace {

// Longer than the 15 bytes Linux keeps: the crash dumps show it whole.
const char* const kUpdateThreadName = "PlanetBuilder::updateDynamicBrushes";

}  // namespace

void PlanetBuilder::addDynamicBrush(int32_t time, const std::string& specPath, int32_t projection,
                                    int32_t operation, const ky::Mat4& transform)
{
    std::lock_guard<std::mutex> hold(shared->mutex);
    // Queued while the build runs, whether or not it has made its CSG yet:
    // the build's last step applies the queue once the CSG is complete.
    if (!buildFinished) {
        pendingDynamicBrushes.push_back({time, specPath, projection, operation, transform});
        return;
    }
    applyDynamicBrush({time, specPath, projection, operation, transform});
}

void PlanetBuilder::applyDynamicBrush(const DynamicBrushRequest& request)
{
    if (!csg || resultsHandedOver)
        return;
    KY_LOG(Info) << "Adding dynamic brush at time " << request.time << " with spec " << request.specPath;
    if (services.specLibrary == nullptr) {
        KY_LOG(Error) << "PlanetBuilder: no spec library to load dynamic brush " << request.specPath;
        return;
    }
    const BrushSpec* spec = services.specLibrary->get<BrushSpec>(request.specPath);
    if (!spec)
        return;  // the library has logged why
    if (brushQueriesReleased && surface) {
        // As the build made them: from the surfel positions, which nothing
        // has moved since; a preview places no brushes on the surface.
        surface->updateBVH();
        if (config->detail_level != DETAIL_Preview)
            surface->buildSurfaceGeometry();
        brushQueriesReleased = false;
    }
    Brush* brush = csg->addBrush(surface.get(), spec, BrushProjection(request.projection), BrushOp(request.operation),
                                 request.transform, request.time);
    if (brush)
        collectWaterBrushes(*brush);
}

bool PlanetBuilder::startDynamicBrushUpdate(int32_t time)
{
    if (!config->archetype->enableTerrain || !csg || resultsHandedOver)
        return false;
    if (!isIdle()) {
        KY_LOG(Error) << "PlanetBuilder: an update through " << time
                      << " was asked for while the planet is still building or updating; not started";
        return false;
    }
    KY_LOG(Info) << "preparing through " << time << " on new thread";
    // The last update has set the event, so its thread is leaving or gone:
    // the builder owns one update thread at a time and joins it here or in
    // its destructor, so none outlives the builder.
    if (updateThread.joinable())
        updateThread.join();
    shared->doneEvent.set(false);
    // As the build thread, the update keeps its own share of the event.
    try {
        updateThread = std::thread([this, keep = shared, time] {
            ky::registerThreadForCrashDump();
            ky::setThreadName(kUpdateThreadName);
            updateDynamicBrushes(time);
            ky::unregisterCrashDumpThread();
        });
    } catch (const std::system_error& e) {
        KY_LOG(Error) << "PlanetBuilder: the update through " << time << " cannot start a thread (" << e.what()
                      << "); the terrain stays as it is";
        shared->doneEvent.set(true);
        return false;
    }
    return true;
}

void PlanetBuilder::updateDynamicBrushes(int32_t time)
{
    static const uint32_t zone = probe::registerZoneName(kUpdateThreadName);
    probe::ScopedZone scope(zone);
    const PlanetBP& bp = *config;
    ky::LockedFlag& cancelFlag = shared->cancelFlag;
    try {
        if (services.phaseHook)
            services.phaseHook(kUpdateThreadName, cancelFlag);
        bool done = false;
        do {
            if (cancelFlag.get())
                break;
            calculateCsg(bp.detail_level == DETAIL_Final, time);
            if (cancelFlag.get())
                break;
            csg->updateResultTrees();
            if (services.meshFactory != nullptr) {
                terrainMeshes.meshes.clear();
                terrainMeshes.reset();
                csg->buildMeshes(terrainMeshes);
            }
            if (cancelFlag.get())
                break;
            if (bp.archetype->hasWater && surface) {
                do {
                    waterChanged = false;
                    flowWater(*surface);
                    if (cancelFlag.get())
                        break;
                } while (waterChanged);
                if (cancelFlag.get())
                    break;
                surface->genWater(waterGeometries, bp.water_height);
                if (cancelFlag.get())
                    break;
                if (services.meshFactory != nullptr) {
                    waterMeshes.meshes.clear();
                    waterMeshes.reset();
                    for (const auto& geometry : waterGeometries)
                        geometry->buildMeshes(waterMeshes);
                }
            }
            if (cancelFlag.get())
                break;
            renewVirtualTexture();
            done = true;
        } while (false);
        if (done) {
            float lo = minRadius * minRadius;
            float hi = maxRadius * maxRadius;
            foldResultRadii(lo, hi);
            std::lock_guard<std::mutex> hold(shared->mutex);
            minRadius = std::sqrt(lo);
            maxRadius = std::sqrt(hi);
            shared->doneEvent.set(true);
            return;
        }
    } catch (const std::exception& e) {
        KY_LOG(Error) << "PlanetBuilder: dynamic brush update through " << time << " failed: " << e.what();
    } catch (...) {
        KY_LOG(Error) << "PlanetBuilder: dynamic brush update through " << time << " failed: unknown exception";
    }
    // Cancelled or failed: the radii stay as they were.
    shared->doneEvent.set(true);
}

std::shared_ptr<PlanetBP> PlanetBuilder::exportPlanet(bool withFeatures) const
{
    auto out = std::make_shared<PlanetBP>(*config);
    if (!config->archetype || !config->archetype->enableTerrain) {
        out->source = ky::Json();
        return out;
    }
    ky::Json source = ky::Json::makeObject();
    if (csg)
        source.set("brushes", csg->writeBrushesJson());
    if (surface) {
        ky::Json surfels;
        surface->writeSurfelJson(surfels, withFeatures);
        source.set("surfels", surfels);
    }
    if (!featureDecals.empty()) {
        ky::Json list;
        decalDefsToJson(list, featureDecals);
        source.set("feature_decals", list);
    }
    for (const char* key : {"metal_spots", "landing_zones"})
        if (config->source.has(key))
            source.set(key, config->source.get(key));
    out->source = source;
    return out;
}
