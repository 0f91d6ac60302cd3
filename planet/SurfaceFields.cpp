// The surfel job runner and the passes of the surface stage: heights, surfel
// normals, water and biome distances, biomes, pole distances and the
// equatorial symmetry.
#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>

#include "ky/Vec.h"
#include "planet/PlanetBP.h"
#include "planet/PlanetBuilder.h"
#include "planet/PlanetOps.h"
#include "planet/PlanetSurface.h"
#include "planet/csg/Brush.h"
#include "planet/csg/BrushSurfelCollector.h"
#include "planet/specs/PlanetArchetypeSpec.h"
#include "planet/specs/TerrainBiomeSpec.h"
#include "vorl/geometry/CubeSphereGrid.h"
#include "vorl/geometry/Noise.h"
#include "vorl/threads/AsyncParallelForDriver.h"
#include "vorl/threads/TaskBatch.h"

namespace {

constexpr float kMinNormal = 1.1754944e-38f;  // 2^-126, added to lengths before dividing
constexpr float kFarAway = 3.4028235e38f;     // the largest finite float: no seed reached
// The sea floor lies at most this far below the water level, world units.
constexpr float kMaxWaterDepth = 16.0f;

// The eight neighbours in the order of the forward raster; the backward
// raster takes them negated, in the same order.
constexpr int32_t kNeighbours[8][2] = {{-1, -1}, {0, -1}, {1, -1}, {-1, 0}, {1, 0}, {-1, 1}, {0, 1}, {1, 1}};

uint32_t xorshift32(uint32_t s)
{
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    return s;
}

// 1 when minimum <= a <= maximum, else 0 (also for a NaN).
float inside(float a, const ky::Vec3<float>& range)
{
    return (range.x <= a && a <= range.y) ? 1.0f : 0.0f;
}

// The neighbour (x + dx, y + dy) of surfel `index`, carried onto the adjoining
// face where the step leaves this face's quads. Inside a face the index is
// plain arithmetic, which is what the grid's lookup gives there.
int64_t neighbourIndex(const vorl::CubeSphereGrid& grid, const Surfel& s, int64_t index, int32_t dx, int32_t dy)
{
    int32_t n = grid.n;
    if (s.x >= 1 && s.x <= n - 3 && s.y >= 1 && s.y <= n - 3)
        return index + dx + int64_t(dy) * n;
    return grid.cellIndex(s.face, s.x + dx, s.y + dy);
}

}  // namespace

void PlanetBuilder::runSurfelJobs(PlanetSurface& surf, uint32_t seed, const SurfelCallback& callback)
{
    uint32_t s = ky::Random(seed).state;
    std::array<std::exception_ptr, 6> failures;
    ky::LockedFlag& cancelFlag = shared->cancelFlag;
    vorl::TaskBatch batch;
    for (int32_t face = 0; face < 6; ++face) {
        s = xorshift32(s);
        batch.add([&surf, &callback, &cancelFlag, &failure = failures[size_t(face)], face, jobSeed = s] {
            if (cancelFlag.get())
                return;
            try {
                ky::Random random(jobSeed);
                int32_t n = surf.resolution;
                for (int32_t y = 0; y < n; ++y)
                    for (int32_t x = 0; x < n; ++x)
                        callback(surf, surf.surfel(face, x, y), random);
            } catch (...) {
                failure = std::current_exception();
            }
        });
        // Dropping the batch destroys its jobs unrun.
        if (cancelFlag.get())
            return;
    }
    batch.submit(*services.taskQueue);
    batch.waitAll();
    for (const std::exception_ptr& failure : failures)
        if (failure)
            std::rethrow_exception(failure);
}

void PlanetBuilder::genHeight(PlanetSurface&, Surfel& s, ky::Random&)
{
    const PlanetBP& bp = *config;
    float n = vorl::fractalNoise(bp.noiseOctaves, bp.noisePersistence, bp.noiseFrequency, -1.0f, 1.0f, s.position.x,
                                 s.position.y, s.position.z, bp.noiseOffset);
    float h = n * bp.height_range;
    for (const HeightAdjustment& adjustment : bp.heightAdjustments) {
        float d = ky::length(s.position - adjustment.pos);
        if (d < adjustment.radius)
            h = (d / adjustment.radius) * (h - adjustment.adjustment) + adjustment.adjustment;
    }
    // A height range of 0 (the configuration's default) is a flat planet:
    // every height is 0 rather than 0 / 0.
    float height = bp.height_range != 0.0f ? h / bp.height_range : 0.0f;
    float grey = height * 0.5f + 0.5f;
    if (height <= bp.water_height) {
        height = height - (bp.water_height - height) * bp.water_depth;
        if ((bp.water_height - height) * bp.height_range >= kMaxWaterDepth)
            height = bp.water_height - kMaxWaterDepth / bp.height_range;
    }
    s.height = height;
    s.position = s.position + s.direction * height * bp.height_range;
    s.color = {grey, grey, grey, 1.0f};
}

void PlanetBuilder::computeSurfelNormal(PlanetSurface& surf, Surfel& s, ky::Random&)
{
    int32_t n = surf.resolution;
    auto radial = [&s] { return s.position / (ky::length(s.position) + kMinNormal); };
    if (s.x == 0 || s.y == 0 || s.x == n - 1 || s.y == n - 1) {
        // Face borders have two copies with different neighbours: the radial
        // direction keeps both copies alike.
        s.normal = radial();
        return;
    }
    vorl::CubeSphereGrid grid{n};
    const ky::Vec3<float>& right = surf.surfels[size_t(grid.cellIndex(s.face, s.x + 1, s.y))].position;
    const ky::Vec3<float>& up = surf.surfels[size_t(grid.cellIndex(s.face, s.x, s.y + 1))].position;
    ky::Vec3<float> n3 = ky::cross(right - s.position, up - s.position);
    // Beside three of the cube's corners (cell (N-2, N-2) of the odd faces)
    // both neighbours are carried onto the same corner surfel, and the plane
    // through the three points degenerates: the radial direction stands in
    // for a zero normal there.
    s.normal = n3 == ky::Vec3<float>{} ? radial() : ky::normalize(n3);
}

PlanetBuilder::SweepFrame PlanetBuilder::sweepFrame(const PlanetSurface& surf, vorl::AsyncParallelForDriver* driver)
{
    const ky::LockedFlag& cancelFlag = shared->cancelFlag;
    const int32_t n = surf.resolution;
    const int64_t perFace = int64_t(n) * n;
    const std::vector<Surfel>& surfels = surf.surfels;
    SweepFrame frame;
    // Each quad centre is needed by up to nine surfels per sweep: computed
    // once, as quadCentre would.
    frame.centres.resize(surfels.size());
    // Whether a surfel's neighbours all lie on its own face, where
    // neighbourIndex is plain arithmetic: the sweeps then read no surfel,
    // some two hundred bytes each, but only this byte.
    frame.onFace.resize(surfels.size());
    // A surfel's quad centre reads the surface alone and writes its own
    // slot, so the faces may be done in any order and on any thread.
    forEachCubeFace(driver, [&](int32_t face) {
        if (cancelFlag.get())
            return;
        for (int64_t i = face * perFace; i < (face + 1) * perFace; ++i) {
            const Surfel& s = surfels[size_t(i)];
            frame.centres[size_t(i)] = quadCentre(surf, s);
            frame.onFace[size_t(i)] = s.x >= 1 && s.x <= n - 3 && s.y >= 1 && s.y <= n - 3;
        }
    });
    return frame;
}

void PlanetBuilder::computeSurfaceDistance(PlanetSurface& surf, const std::function<bool(const Surfel&)>& isSeed,
                                           float Surfel::*field, vorl::AsyncParallelForDriver* driver,
                                           const SweepFrame* frame)
{
    const ky::LockedFlag& cancelFlag = shared->cancelFlag;
    const int32_t n = surf.resolution;
    const int64_t perFace = int64_t(n) * n;
    vorl::CubeSphereGrid grid{n};
    std::vector<Surfel>& surfels = surf.surfels;

    // The sweeps run over a dense copy of the field, which the surfels get
    // back after each sweep's face where a cancelled transform stops, and at
    // the end: a neighbour's value is then one float away, not a surfel.
    std::vector<float> value(surfels.size());
    // A surfel's seed test reads the surface alone and writes its own slots,
    // so the faces may be prepared in any order and on any thread: only the
    // sweeps below depend on the order of the surfels.
    auto prepare = [&](int32_t face) {
        if (cancelFlag.get())
            return;
        for (int64_t i = face * perFace; i < (face + 1) * perFace; ++i)
            value[size_t(i)] = surfels[size_t(i)].*field = isSeed(surfels[size_t(i)]) ? 0.0f : kFarAway;
    };
    forEachCubeFace(driver, prepare);
    if (cancelFlag.get())
        return;
    const SweepFrame own = frame ? SweepFrame{} : sweepFrame(surf, driver);
    if (cancelFlag.get())
        return;
    const std::vector<ky::Vec3<float>>& centres = (frame ? *frame : own).centres;
    const std::vector<uint8_t>& onFace = (frame ? *frame : own).onFace;
    auto writeBack = [&] {
        for (size_t i = 0; i < surfels.size(); ++i)
            surfels[i].*field = value[i];
    };

    auto relax = [&](int64_t i, int32_t sign) {
        const bool plain = onFace[size_t(i)] != 0;
        float v = value[size_t(i)];
        for (const auto& offset : kNeighbours) {
            const int32_t dx = sign * offset[0], dy = sign * offset[1];
            int64_t j = plain ? i + dx + int64_t(dy) * n : neighbourIndex(grid, surfels[size_t(i)], i, dx, dy);
            float t = ky::length(centres[size_t(i)] - centres[size_t(j)]);
            float through = t + value[size_t(j)];
            if (through < v)
                v = through;
        }
        value[size_t(i)] = v;
    };

    for (int32_t face = 0; face < 6; ++face) {
        for (int64_t i = face * perFace; i < (face + 1) * perFace; ++i)
            relax(i, 1);
        if (cancelFlag.get())
            return writeBack();
    }
    for (int32_t face = 5; face >= 0; --face) {
        for (int64_t i = (face + 1) * perFace - 1; i >= face * perFace; --i)
            relax(i, -1);
        if (cancelFlag.get())
            return writeBack();
    }
    writeBack();
}

void PlanetBuilder::computeWaterDistance(PlanetSurface& surf)
{
    const float waterHeight = config->water_height;
    // Each transform reads heights, positions and its own field alone: the
    // two run side by side, on one set of quad centres.
    const SweepFrame frame = sweepFrame(surf, services.parallelForDriver);
    sideBySide(
        [&] {
            computeSurfaceDistance(
                surf, [waterHeight](const Surfel& s) { return waterHeight > s.height; }, &Surfel::distanceToWater,
                nullptr, &frame);
        },
        [&] {
            computeSurfaceDistance(
                surf, [waterHeight](const Surfel& s) { return s.height > waterHeight; }, &Surfel::distanceToLand,
                nullptr, &frame);
        });
    runSurfelJobs(surf, 0, [](PlanetSurface&, Surfel& s, ky::Random&) {
        s.waterDistance = s.distanceToWater - s.distanceToLand;
    });
}

void PlanetBuilder::computeBiomeDistance(PlanetSurface& surf)
{
    vorl::CubeSphereGrid grid{surf.resolution};
    const Surfel* base = surf.surfels.data();
    computeSurfaceDistance(
        surf,
        [&grid, base](const Surfel& s) {
            int64_t index = &s - base;
            for (const auto& offset : kNeighbours)
                if (base[neighbourIndex(grid, s, index, offset[0], offset[1])].biome != s.biome)
                    return true;
            return false;
        },
        &Surfel::biomeDistance, services.parallelForDriver);
}

void PlanetBuilder::genBiomes(PlanetSurface& surf, Surfel& s, ky::Random&)
{
    const PlanetBP& bp = *config;
    const PlanetArchetypeSpec& archetype = *bp.archetype;
    const ky::Vec3<float>& d = s.direction;

    float t = (1.0f - std::fabs(0.001f * d.x + 0.001f * d.y + d.z)) * 2.0f - 1.0f + bp.temperature;
    t = std::clamp(t, -1.0f, 1.0f);
    float elevation = 0.0f;
    if (!archetype.ignoreHeightRange) {
        float waterLevel = bp.height_range * bp.water_height + bp.radius;
        if (bp.height_range != 0.0f)
            elevation = std::clamp((ky::length(quadCentre(surf, s)) - waterLevel) / bp.height_range, -1.0f, 1.0f);
    }
    s.elevation = elevation;
    float v = vorl::fractalNoise(bp.noiseOctaves, bp.noisePersistence, bp.noiseFrequency, -1.0f, 1.0f,
                                 -2.0f * s.position.x, -2.0f * s.position.y, -2.0f * s.position.z, bp.noiseOffset);

    // With v > 0 an earlier entry wins a tie, with v <= 0 a later one.
    const ArchetypeBiome* chosen = archetype.biomes.empty() ? nullptr : &archetype.biomes.front();
    float best = 0.0f;
    for (const ArchetypeBiome& entry : archetype.biomes) {
        float score = (inside(elevation, entry.elevation) * entry.elevation.z +
                       inside(t, entry.temperature) * entry.temperature.z +
                       inside(s.waterDistance, entry.waterDistance) * entry.waterDistance.z) *
                      (v * 0.5f + 1.0f);
        if (score > best || (score == best && v <= 0.0f)) {
            chosen = &entry;
            best = score;
        }
    }

    const TerrainBiomeSpec* biome = chosen ? chosen->biome : nullptr;
    s.biome = biome;
    s.material = biome ? biome->material : vorl::Material();
    float grey = 1.0f + elevation;
    // Without a biome (an archetype whose biomes all failed to load) the
    // surfel takes the grey of the sea floor, above water too.
    if (biome && s.height > bp.water_height)
        s.color = biome->color;
    else
        s.color = {grey, grey, grey, 1.0f};
}

void PlanetBuilder::computePoleDistance(PlanetSurface& surf, Surfel& s, ky::Random&)
{
    s.poleDistance = std::acos(std::fabs(s.position.z) / (ky::length(s.position) + kMinNormal)) * surf.radius;
}

void PlanetBuilder::applySymmetry(PlanetSurface& surf, Surfel& s, ky::Random&)
{
    const int32_t n = surf.resolution;
    Surfel* target = nullptr;
    if (s.face == 4) {
        target = &surf.surfel(5, n - 1 - s.x, s.y);
    } else if (s.face < 4 && s.direction.z > 0.0f) {
        ky::Vec3<float> a =
            ky::normalize(ky::cross(vorl::cubeFaceAxis(s.face, 1.0f), vorl::cubeFaceAxis(s.face + 2, 1.0f)));
        if (std::fabs(a.z) <= 0.001f)
            target = &surf.surfel(s.face, n - 1 - s.x, s.y);
        else
            target = &surf.surfel(s.face, s.x, n - 1 - s.y);
    }
    // A source on the equator's row of an odd grid may be its own target; it
    // then only has its position recomputed.
    if (target == nullptr)
        return;
    const PlanetBP& bp = *config;
    target->height = s.height;
    target->elevation = s.elevation;
    target->position = target->direction * (s.height * bp.height_range + bp.radius);
    target->biome = s.biome;
    target->material = s.material;
    target->biomeDistance = s.biomeDistance;
    target->poleDistance = s.poleDistance;
    target->color = s.color;
    target->distanceToWater = s.distanceToWater;
    target->distanceToLand = s.distanceToLand;
    target->waterDistance = s.waterDistance;
}

void PlanetBuilder::collectWaterBrushes(Brush& brush)
{
    if (!config->archetype->hasWater || brush.op != BO_Subtract || !surface)
        return;
    // The operation tested is the one of the brush handed in, for its
    // descendants too.
    std::vector<Brush*> pending{&brush};
    while (!pending.empty()) {
        Brush* visited = pending.back();
        pending.pop_back();
        BrushSurfelCollector collector(*surface, visited->geometry);
        collector.collect();
        {
            ky::CriticalSectionLock hold(waterBrushLock);
            waterBrushes.push_back({visited, std::move(collector.surfels)});
        }
        for (auto child = visited->children.rbegin(); child != visited->children.rend(); ++child)
            if (*child)
                pending.push_back(*child);
    }
}

void PlanetBuilder::flowWater(PlanetSurface& surf)
{
    vorl::CubeSphereGrid grid{surf.resolution};
    std::vector<Surfel>& all = surf.surfels;
    auto wet = [&](size_t index) {
        const Surfel& s = all[index];
        const int64_t corners[4] = {int64_t(index), grid.cellIndex(s.face, s.x + 1, s.y),
                                    grid.cellIndex(s.face, s.x, s.y + 1), grid.cellIndex(s.face, s.x + 1, s.y + 1)};
        for (int64_t c : corners)
            if (all[size_t(c)].waterDistance <= 0.0f)
                return true;
        return false;
    };
    ky::CriticalSectionLock hold(waterBrushLock);
    for (size_t i = 0; i < waterBrushes.size();) {
        WaterBrush& record = waterBrushes[i];
        bool flooded = false;
        for (size_t index : record.surfels)
            if (index < all.size() && wet(index)) {
                flooded = true;
                break;
            }
        if (!flooded) {
            ++i;
            continue;
        }
        record.brush->flooded = true;
        for (size_t index : record.surfels)
            if (index < all.size())
                all[index].waterDistance = 0.0f;
        waterChanged = true;
        waterBrushes.erase(waterBrushes.begin() + std::ptrdiff_t(i));
    }
}

PlanetBuilder::DecalDef::Generator PlanetBuilder::makeDecalGenerator(const PlanetSurface& surf, const Surfel& s,
                                                                     ky::Random& random) const
{
    const size_t n = size_t(surf.resolution);
    const size_t first = size_t(surf.surfelIndex(s.face, s.x, s.y));
    const size_t corner[4] = {first, first + 1, first + n, first + n + 1};
    DecalDef::Generator g;
    for (int k = 0; k < 4; ++k) {
        g.corners[k] = surf.surfels[corner[k]].position;
        g.cornerDirections[k] = surf.surfels[corner[k]].direction;
    }
    g.id = uint32_t(currentLayer + 1) * 1000000u + random.next() % 500000u;
    g.random = &random;
    return g;
}
