// PlanetBuilder: brush, decal and feature placement from the biomes' layers.
//
// GenBrushes walks the placement passes (one per layer of the archetype's
// layer count): each pass commits the weights splatted by the pass before,
// computes every surfel's layer mask, places the pass's decals in the face
// jobs and then, on the build thread alone, at most one brush per surfel in
// falling layer-mask order, so that every brush sees the weight of those
// placed before it. Features walks the passes again and scatters clusters of
// features onto the CSG result.
#include "planet/PlanetBuilder.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "ky/Heap.h"
#include "ky/Log.h"
#include "ky/Quat.h"
#include "planet/PlanetBP.h"
#include "planet/PlanetOps.h"
#include "planet/PlanetSurface.h"
#include "planet/csg/Csg.h"
#include "planet/specs/BrushBiomeSpec.h"
#include "planet/specs/DecalSpec.h"
#include "planet/specs/FeatureBiomeSpec.h"
#include "planet/specs/PlanetArchetypeSpec.h"
#include "planet/specs/TerrainBiomeSpec.h"

namespace {

using V3 = ky::Vec3<float>;

// Smallest normal float, added to a length before dividing. A zero vector then divides to zero
// instead of NaN, and an ordinary length is unchanged after rounding.
constexpr float kGuard = 1.1754944e-38f;  // 2^-126
constexpr float kTwoPi = 6.2831855f;
constexpr float kHalfPi = 1.5707964f;
constexpr float kPi = 3.1415927f;
constexpr float kDegreesToRadians = 0.017453292f;
constexpr float kLowestScore = -3.4028235e38f;
constexpr int32_t kFeatureDecalBias = 100000000;

// Seeds a child generator from two draws of the parent, the sum wrapping at 32 bits. The parent
// advances by exactly two draws however many the child uses, so work done with the child never
// shifts what the parent yields next.
ky::Random derive(ky::Random& from)
{
    uint32_t a = from.next();
    uint32_t b = from.next();
    return ky::Random(a + b);
}

// Both ends are inclusive. A range whose x exceeds its y accepts nothing, and neither does a NaN
// value.
bool within(float v, const ky::Vec2<float>& range) { return v >= range.x && v <= range.y; }

bool withinPoleRange(float distance, const PoleDistanceRange& range, float radius)
{
    // Arc from a pole to the equator. Each end of the range has its own flag, so one may be a
    // fraction of this arc and the other a plain distance: with radius 1000 the arc is about
    // 1570.8, and a fractional min of 0.5 becomes about 785.4.
    const float quarter = radius * kHalfPi;
    const float lo = range.minIsFraction ? range.min * quarter : range.min;
    const float hi = range.maxIsFraction ? range.max * quarter : range.max;
    return distance >= lo && distance <= hi;
}

// Whether entry `e` of layer `layer` accepts surfel s on a planet of `radius`.
bool accepts(const BiomeLayerSpec& e, size_t layer, const Surfel& s, float radius)
{
    // The sign test comes before the cast, which would turn a negative layer into a huge index.
    // layerMask is the one computeLayerMask left for the current pass, so that pass must have
    // finished before any placement asks.
    return e.layer >= 0 && size_t(e.layer) == layer && within(s.layerMask, e.noise_range) &&
           within(radius, e.planet_size_range) && within(s.waterDistance, e.water_distance_range) &&
           within(s.biomeDistance, e.biome_distance_range) &&
           withinPoleRange(s.poleDistance, e.pole_distance_range, radius) && within(s.elevation, e.elevation_range);
}

// 1 + (2u - 1) × variation.
float variation(ky::Random& random, float amount) { return 1.0f + (2.0f * random.uniform() - 1.0f) * amount; }

V3 unit(const V3& v) { return v / (ky::length(v) + kGuard); }

ky::Mat4 scaling(const V3& s)
{
    ky::Mat4 m;
    m.m[0] = s.x;
    m.m[5] = s.y;
    m.m[10] = s.z;
    return m;
}

}  // namespace

namespace {

// The placement layer of surfel s in pass `pass`; none when the surfel has
// no such layer (its biome's own layers and the base biome's are used up).
TerrainBiomeSpec::LayerRef layerOf(const Surfel& s, int32_t pass, const TerrainBiomeSpec* baseBiome)
{
    // Tested before the casts to size_t below, where a negative pass would wrap to a huge index.
    if (pass < 0)
        return {};
    if (s.biome)
        return s.biome->layerAt(size_t(pass), baseBiome);
    // A surfel without a biome takes the base biome as both the source of the layer and its owner.
    // When the result is empty its owner must not be touched, which is why callers test ref.layer
    // first.
    if (baseBiome && size_t(pass) < baseBiome->layers.size())
        return {&baseBiome->layers[size_t(pass)], baseBiome, size_t(pass)};
    return {};
}

// Appends d to a face's decals as push_back does, doubling the room when it
// is full, but asks huge pages for each new buffer before the decals move
// in: a face of a large planet holds tens of megabytes of them.
void appendDecal(std::vector<PlanetDecalDef>& out, PlanetDecalDef&& d)
{
    // Requests room for 1, 2, 4, 8 and so on, so the cost of moving decals stays constant per
    // append on average. Growth invalidates references into the vector.
    if (out.size() == out.capacity()) {
        out.reserve(out.size() + std::max<size_t>(out.size(), 1));
        ky::adviseHugePages(out);
    }
    out.push_back(std::move(d));
}

}  // namespace

// Returns false once cancelled, leaving whatever was placed so far. Weights still pending after
// the last layer are not committed here; placeFeatures does that first. The order and number of
// draws from brushRandom decide the planet, so a new draw in the middle changes everything after
// it.
bool PlanetBuilder::placeBrushesAndDecals(ky::Random& brushRandom, bool noSourceBrushes, bool makeDecals)
{
    const PlanetBP& bp = *config;
    const PlanetArchetypeSpec& archetype = *bp.archetype;
    ky::LockedFlag& cancelFlag = shared->cancelFlag;
    PlanetSurface& surf = *surface;
    // Wraps a member function as a surfel callback. The closure holds this, so it must not outlive
    // the builder.
    auto pass = [this](void (PlanetBuilder::*callback)(PlanetSurface&, Surfel&, ky::Random&)) {
        return [this, callback](PlanetSurface& p, Surfel& s, ky::Random& r) { (this->*callback)(p, s, r); };
    };

    weightedRegions.clear();
    const int32_t layerCount = int32_t(archetype.maxLayerCount());
    // Drawn even when no archetype brush is placed, so that the layers below get the same random
    // sequence either way.
    const uint32_t archetypeDraw = brushRandom.next();
    if (noSourceBrushes && !archetype.brushes.empty()) {
        KY_LOG(Info) << "PlanetBuilder::build" << " " << 1429;
        ky::Random archetypeRandom(archetypeDraw);
        runSurfelJobs(surf, archetypeRandom.next(), pass(&PlanetBuilder::commitBrushWeights));
        if (cancelFlag.get())
            return false;
        for (const ArchetypeBrush& entry : archetype.brushes)
            placeArchetypeBrush(surf, entry, archetypeRandom);
    }
    // The solids are built while the brushes are placed one by one, and
    // wait while the passes take every core.
    auto placing = [this](bool on) {
        // Without solidsAhead both branches fall through and the call does nothing.
        if (solidsAhead && on)
            solidsAhead->resume();
        else if (solidsAhead)
            solidsAhead->pause();
    };

    for (int32_t layer = 0; layer < layerCount; ++layer) {
        // currentLayer and layerRotation are members that the surfel callbacks read, so both are
        // set before the jobs start and stay unchanged until the layer is done.
        currentLayer = layer;
        const V3 up = randomUnitDirection(brushRandom);
        layerRotation = ky::Quat<float>::toMat4(ky::Quat<float>::fromTo({0.0f, 0.0f, 1.0f}, up));
        // Commit, mask, decals, brushes: decals and brushes are accepted by the layer mask, and
        // the mask must be complete on all surfels before brushes are visited in its order.
        runSurfelJobs(surf, brushRandom.next(), pass(&PlanetBuilder::commitBrushWeights));
        if (cancelFlag.get())
            return false;
        runSurfelJobs(surf, brushRandom.next(), pass(&PlanetBuilder::computeLayerMask));
        if (cancelFlag.get())
            return false;
        // Derived outside the test of makeDecals, so brushes land in the same places whether or
        // not decals are made.
        ky::Random decalRandom = derive(brushRandom);
        if (makeDecals) {
            runSurfelJobs(surf, decalRandom.next(), pass(&PlanetBuilder::placeLayerDecals));
            if (cancelFlag.get())
                return false;
        }
        ky::Random layerBrushRandom = derive(brushRandom);
        // Holds instance counts per brush spec, filled on demand by placeLayerBrush. Each layer
        // starts with no counts and takes them again from the CSG's list.
        brushesMadeFrom.clear();
        if (noSourceBrushes) {
            placing(true);
            surf.visitByLayerMask(int32_t(layerBrushRandom.next()), pass(&PlanetBuilder::placeLayerBrush));
            // Paused before the cancel test, so the solids are left paused on the early return as
            // well.
            placing(false);
            if (cancelFlag.get())
                return false;
        }
    }
    // The archetype loop has no cancel test after it, so with zero layers this is where a cancel
    // during that loop is reported.
    return !cancelFlag.get();
}

// Runs after placeBrushesAndDecals, against the finished CSG. Masks are computed anew because the
// surfels still hold those of the last brush layer, and each layer draws a fresh rotation from
// featureRandom.
bool PlanetBuilder::placeFeatures(ky::Random& featureRandom)
{
    const PlanetArchetypeSpec& archetype = *config->archetype;
    ky::LockedFlag& cancelFlag = shared->cancelFlag;
    PlanetSurface& surf = *surface;
    auto pass = [this](void (PlanetBuilder::*callback)(PlanetSurface&, Surfel&, ky::Random&)) {
        return [this, callback](PlanetSurface& p, Surfel& s, ky::Random& r) { (this->*callback)(p, s, r); };
    };

    currentLayer = 0;
    // Brings in the weights left pending by the last brush layer. One commit is enough, as the
    // loop below places no brushes.
    runSurfelJobs(surf, featureRandom.next(), pass(&PlanetBuilder::commitBrushWeights));
    if (cancelFlag.get())
        return false;
    const int32_t layerCount = int32_t(archetype.maxLayerCount());
    for (int32_t layer = 0; layer < layerCount; ++layer) {
        currentLayer = layer;
        const V3 up = randomUnitDirection(featureRandom);
        layerRotation = ky::Quat<float>::toMat4(ky::Quat<float>::fromTo({0.0f, 0.0f, 1.0f}, up));
        runSurfelJobs(surf, featureRandom.next(), pass(&PlanetBuilder::computeLayerMask));
        if (cancelFlag.get())
            return false;
        runSurfelJobs(surf, featureRandom.next(), pass(&PlanetBuilder::placeLayerFeatures));
        if (cancelFlag.get())
            return false;
    }
    return true;
}

// Adds the pending weight and clears it, so a second commit without new splats changes nothing. It
// touches only its own surfel and needs no order among surfels.
void PlanetBuilder::commitBrushWeights(PlanetSurface&, Surfel& s, ky::Random&)
{
    s.weight = s.weight + s.pendingWeight;
    s.pendingWeight = {0, 0, 0, 0};
}

void PlanetBuilder::computeLayerMask(PlanetSurface&, Surfel& s, ky::Random&)
{
    if (shared->cancelFlag.get())
        return;
    const PlanetBP& bp = *config;
    const TerrainBiomeSpec::LayerRef ref = layerOf(s, currentLayer, bp.archetype->baseBiome);
    // Leaves the old mask in place. That is harmless to the placement callbacks, which skip the
    // surfel by the same test.
    if (!ref.layer || ref.layer->disable)
        return;
    // With inheritNoise the surfel keeps the mask of the pass before.
    if (!ref.layer->inheritNoise)
        s.layerMask = ref.layer->weightAt(s.position, layerRotation, bp.noiseOffset, bp.radius);
    // Shows the mask as opaque grey, replacing the surfel's colour and material.
    if (ref.layer->displayNoise) {
        s.color = {s.layerMask, s.layerMask, s.layerMask, 1.0f};
        s.material = vertexLitMaterial;
    }
}

void PlanetBuilder::placeLayerDecals(PlanetSurface& surf, Surfel& s, ky::Random& random)
{
    const PlanetBP& bp = *config;
    const PlanetArchetypeSpec& archetype = *bp.archetype;
    if (shared->cancelFlag.get() || !archetype.enableTerrain)
        return;
    const TerrainBiomeSpec::LayerRef ref = layerOf(s, currentLayer, archetype.baseBiome);
    if (!ref.layer || ref.layer->disable || ref.owner->decals.empty())
        return;
    // Skips the last row and column of the face: with a resolution of 65, only x and y from 0 to
    // 63 make decals.
    if (s.x >= surf.resolution - 1 || s.y >= surf.resolution - 1)
        return;
    const DecalDef::Generator generator = makeDecalGenerator(surf, s, random);
    // One vector per face, appended to without a lock, so no two jobs may work on the same face at
    // once. placeLayerFeatures appends to the same vectors under the same rule.
    std::vector<DecalDef>& out = faceDecals[size_t(s.face)];
    // Every accepting spec generates decals, whereas for brushes and features a single entry wins.
    for (const DecalSpec* spec : ref.owner->decals)
        if (spec && accepts(*spec, ref.index, s, bp.radius))
            generator.generate(*spec, [&out](DecalDef&& d) { appendDecal(out, std::move(d)); });
}

// Tries each brush entry at a jittered spot of its own, keeps the best score among those that
// pass, and builds only that one. Surfels must be visited one at a time, since each placement adds
// to the CSG, the counts and the weighted regions that later calls read.
void PlanetBuilder::placeLayerBrush(PlanetSurface& surf, Surfel& s, ky::Random& random)
{
    const PlanetBP& bp = *config;
    const PlanetArchetypeSpec& archetype = *bp.archetype;
    if (shared->cancelFlag.get() || !archetype.enableTerrain || !services.brushesEnabled)
        return;
    if (bp.symmetry_type == SYMMETRY_TerrainAndCsg && s.direction.z < 0)
        return;
    const TerrainBiomeSpec::LayerRef ref = layerOf(s, currentLayer, archetype.baseBiome);
    if (!ref.layer || ref.layer->disable)
        return;

    // Keeps the placement that was tested along with the entry, so the brush is built where its
    // coverage was checked and not at newly drawn values.
    struct Selection {
        const BrushBiomeSpec* entry = nullptr;
        float score = kLowestScore;
        V3 point, direction, scale;
        float heading = 0;
    } best;
    for (const BrushBiomeSpec* c : ref.owner->brushes) {
        if (!c || !accepts(*c, ref.index, s, bp.radius))
            continue;
        // The first entry to pass all tests fixes the order, and later entries with another order
        // drop out. For orders 0, 0, 1 the last competes only if both before it failed. Position
        // in the list decides, not the size of the order.
        if (best.entry && c->order != best.entry->order)
            continue;
        // A cap of zero or less means no limit. The CSG's list is scanned once per spec and the
        // count reused until a brush is added, so brushes from earlier layers and from the
        // archetype count too.
        if (c->max_instances > 0 && csg) {
            auto [at, fresh] = brushesMadeFrom.try_emplace(c->brush_spec, 0);
            if (fresh)
                for (const Brush* b : csg->brushList())
                    at->second += b->spec == c->brush_spec;
            if (at->second >= c->max_instances)
                continue;
        }
        V3 p = s.position;
        // Uniform jitter within plus or minus pos_range: a range of 10 and a draw of 0.75 give +5.
        // The axes draw in the order z, y, x, and swapping them would change the result for a
        // given seed.
        p.z += (2.0f * random.uniform() - 1.0f) * c->pos_range.z;
        p.y += (2.0f * random.uniform() - 1.0f) * c->pos_range.y;
        p.x += (2.0f * random.uniform() - 1.0f) * c->pos_range.x;
        p = snapToLatitudeLongitude(p, bp.radius, c->latitude_snap, c->longitude_snap);
        // Only the direction of the jittered point survives; its height is replaced by the
        // terrain's along that direction.
        const V3 dir = unit(p);
        const float h = surf.heightAt(dir);
        const V3 point = dir * (bp.radius + h);
        // Angle from the nearer pole times the radius: 0 on the axis, a quarter circumference at
        // the equator. The range is tested again because accepts judged the surfel's position, not
        // the jittered one.
        const float pole = std::acos(std::fabs(point.z) / (ky::length(point) + kGuard)) * surf.radius;
        if (!withinPoleRange(pole, c->pole_distance_range, bp.radius))
            continue;
        float heading;
        // An empty rotation list falls back to a random heading, which also keeps the modulo below
        // from dividing by zero.
        if (c->fixed_orient && !c->rotation.empty())
            heading = -std::atan2(point.x, point.y) - kHalfPi +
                      c->rotation[random.next() % uint32_t(c->rotation.size())] * kDegreesToRadians;
        else
            heading = random.uniform() * kTwoPi;
        const float f = variation(random, c->scale_variation);
        const V3 scale = c->scale * f;
        if (c->brush_spec) {
            // The coverage test uses the brush's scale times sample_scale, while the brush itself
            // is built without that factor.
            const ky::Mat4 sample = placementMatrix(point, dir, ky::mul(scale, c->sample_scale), heading);
            if (!surf.brushCoverageWithin(c->threshold.x, *c->brush_spec, ref.layer->inheritWeight, sample,
                                          ky::Mat4::affineInverse(sample), services.parallelForDriver,
                                          &weightedRegions))
                continue;
        } else if (!(c->threshold.x >= 0)) {
            // No model covers nothing.
            continue;
        }
        // A larger bias wins more often but not always: draws of 0.4 at bias 2 and 0.7 at bias 1
        // score 0.8 and 0.7. On a tie the earlier entry stays.
        const float score = random.uniform() * c->bias;
        if (!best.entry || score > best.score)
            best = {c, score, point, dir, scale, heading};
    }

    if (!best.entry || !csg || !ref.layer->placeBrushes)
        return;
    const BrushBiomeSpec& e = *best.entry;
    const ky::Mat4 transform = placementMatrix(best.point, best.direction, best.scale, best.heading);
    Brush* brush = csg->addBrush(&surf, e.brush_spec, e.proj, e.op, transform, -1);
    brushesMadeFrom.clear();  // counted afresh, with the brush and any children it brought
    if (!brush)
        return;  // the layer's brush did not load: nothing to place
    brush->setWeights(e.weight, e.weight_hard, e.weight_scale);
    brush->color = ref.owner->color;
    brush->useColor = true;
    brush->setPlacement(best.point, best.scale, best.heading, bp.radius + surf.heightAt(best.direction));
    if (solidsAhead)
        solidsAhead->look();
    collectWaterBrushes(*brush);
    // Weight is splatted at its own size: a scale of 10 with a weight_scale of 1.5 covers 15,
    // though the brush is built at 10.
    const ky::Mat4 weighted =
        placementMatrix(best.point, best.direction, ky::mul(best.scale, e.weight_scale), best.heading);
    ky::AABB touched = ky::AABB::empty();
    surf.applyBrushCoverage(*brush, weighted, ky::Mat4::affineInverse(weighted), &touched);
    // Remembers where weight was splatted, for the coverage tests of later candidates. An empty
    // box means no surfel was touched and is left out.
    if (!touched.isEmpty())
        weightedRegions.push_back(touched);
}

void PlanetBuilder::placeArchetypeBrush(PlanetSurface& surf, const ArchetypeBrush& e, ky::Random& random)
{
    const PlanetBP& bp = *config;
    if (!within(bp.radius, e.planetSizeRange))
        return;
    if (bp.symmetry_type == SYMMETRY_TerrainAndCsg && e.position.z < 0)
        return;
    // The fixed rotation is in degrees. A random draw is taken only when the orientation is free.
    const float heading = e.fixedOrient ? e.rotation * kPi / 180.0f : random.uniform() * kTwoPi;
    const float h = surf.heightAt(e.position);
    const float r = bp.radius + h;
    const ky::Mat4 turn = ky::Quat<float>::toMat4(ky::Quat<float>::fromTo({0.0f, 0.0f, 1.0f}, e.position));
    // Applied right to left: scale, spin about z, lift to the surface, then turn z onto the
    // position. With r at 1000 the model's origin goes to (0, 0, 1000) and ends 1000 out along
    // that direction.
    const ky::Mat4 transform = turn * ky::Mat4::fromTranslation({0.0f, 0.0f, r}) *
                               ky::Mat4::rotation({0.0f, 0.0f, 1.0f}, heading) * scaling(e.scale);
    if (!csg)
        return;
    Brush* brush = csg->addBrush(&surf, e.brushSpec, e.proj, e.op, transform, -1);
    if (!brush)
        return;
    brush->setWeights(e.weight, e.weightHard, e.weightScale);
    brush->color = surfelAt(surf, e.position).color;
    brush->useColor = true;
    brush->setPlacement(unit(e.position) * r, e.scale, heading, r);
    if (solidsAhead)
        solidsAhead->look();
    // Flooded like every other carved brush, so that a rebuild from the
    // planet's brushes floods it alike.
    collectWaterBrushes(*brush);
    ky::AABB touched = ky::AABB::empty();
    surf.applyBrushCoverage(*brush, transform, ky::Mat4::affineInverse(transform), &touched);
    if (!touched.isEmpty())
        weightedRegions.push_back(touched);
}

void PlanetBuilder::placeLayerFeatures(PlanetSurface& surf, Surfel& s, ky::Random& random)
{
    const PlanetBP& bp = *config;
    const PlanetArchetypeSpec& archetype = *bp.archetype;
    if (shared->cancelFlag.get() || !archetype.enableTerrain || !csg)
        return;
    const TerrainBiomeSpec::LayerRef ref = layerOf(s, currentLayer, archetype.baseBiome);
    if (!ref.layer || ref.layer->disable || !ref.layer->placeFeatures || ref.owner->features.empty())
        return;

    // Picks one feature entry by random score times bias, as for brushes but without order groups
    // or instance caps.
    const FeatureBiomeSpec* chosen = nullptr;
    float best = 0;
    for (const FeatureBiomeSpec* c : ref.owner->features) {
        if (!c || !accepts(*c, ref.index, s, bp.radius))
            continue;
        const float score = random.uniform() * c->bias;
        if (!chosen || score > best) {
            chosen = c;
            best = score;
        }
    }
    if (!chosen)
        return;
    const FeatureBiomeSpec& e = *chosen;

    const V3 centre = quadCentre(surf, s);
    const V3 n = unit(centre);
    const int32_t lo = e.cluster_count_range.x;
    const int32_t hi = e.cluster_count_range.y;
    const float spread = float(int64_t(hi) - int64_t(lo) + 1);
    // Each count from lo to hi is equally likely. For 2 to 5 the spread is 4, and a draw of 0.6
    // gives 2 + ceil(2.4) - 1 = 4. The spread is computed in 64 bits because hi - lo + 1 may
    // overflow 32.
    const int32_t count = int32_t(float(lo) + std::ceil(spread * random.uniform()) - 1.0f);
    const float phase = random.uniform() * kTwoPi;
    if (count <= 0)
        return;

    // The ring's first axis, for FD_Regular.
    V3 a = ky::cross(n, V3{1, 0, 0});
    // The cross product vanishes when n lies along the chosen axis, so another axis is tried
    // before normalising.
    if (ky::length(a) < 0.001f)
        a = ky::cross(n, V3{0, 1, 0});
    if (ky::length(a) < 0.001f)
        a = ky::cross(n, V3{0, 0, 1});
    a = unit(a);
    const V3 b = ky::cross(n, a);

    // Scratch buffers kept per face, so casts reuse their memory and faces do not share them.
    FeatureCasts& casts = faceCasts[size_t(s.face)];
    std::vector<vorl::TaggedTriangleHit>& hits = casts.hits;
    for (int32_t j = 0; j < count; ++j) {
        V3 offset{0, 0, 0};
        if (e.distribution == FD_Regular) {
            if (j > 0) {
                // The first feature sits at the centre and the rest share the ring: a count of 5
                // puts four of them 90 degrees apart. The division is reached only with j above 0,
                // hence with a count of at least 2.
                const float theta = float(j) * kTwoPi / float(count - 1) + phase;
                offset = (a * std::cos(theta) + b * std::sin(theta)) * e.cluster_size;
            }
        } else {
            const float g1 = random.gaussian();
            const float g2 = random.gaussian();
            const float g3 = random.gaussian();
            offset = V3{g3, g2, g1} * e.cluster_size;
        }
        const V3 dir = unit(centre + offset);
        // One cast serves both the surface point and the brush it belongs
        // to: Csg::surfacePoint casts this same ray and takes the same
        // outermost hit.
        hits.clear();
        const vorl::TaggedTriangleHit* outer = nullptr;
        if (csg->rayCast(ky::Ray{{0, 0, 0}, dir, 0}, hits, casts.stack, casts.met)) {
            outer = &hits.front();
            // The ray starts at the planet's centre and may cross several surfaces, such as cave
            // walls; the farthest hit is the outer ground.
            for (const vorl::TaggedTriangleHit& h : hits)
                if (h.hit.t > outer->hit.t)
                    outer = &h;
        }
        const V3 point = outer ? dir * outer->hit.t : V3{0, 0, 0};
        float elevation = 0;
        if (!archetype.ignoreHeightRange) {
            // Elevation runs from 0 at water level to 1 at full height. With radius 1000,
            // height_range 100 and water_height 0.4, the level is 1040, and a point at 1070 gives
            // 30 / 60 = 0.5. When the archetype ignores the range, elevation stays 0 for the test
            // below.
            const float level = bp.height_range * bp.water_height + bp.radius;
            elevation = std::clamp((ky::length(point) - level) / ((1.0f - bp.water_height) * bp.height_range), 0.0f,
                                   1.0f);
        }
        if (!within(elevation, e.elevation_range))
            continue;
        // The tag is checked against the list before it is used as an index, and a brush may have
        // no spec.
        if (outer && outer->tag < csg->brushes.size() && csg->brushes[size_t(outer->tag)]->spec &&
            csg->brushes[size_t(outer->tag)]->spec->no_features)
            continue;
        const float f = variation(random, e.scale_variation);
        const V3 size = e.scale * f;
        float heading;
        if (e.fixed_orient && !e.rotation.empty())
            heading = e.rotation[random.next() % uint32_t(e.rotation.size())] * kDegreesToRadians +
                      std::atan2(point.y, point.x);
        else
            heading = random.uniform() * kTwoPi;
        s.features.push_back({placementMatrix(point, dir, size, heading), e.feature_spec});

        if (!e.decal)
            continue;
        const DecalSpec& d = *e.decal;
        const float f2 = variation(random, d.scale_variation);
        const V3 extent = ky::mul(size, d.scale) * f2;
        // A decal with fixed_orient keeps the heading of its feature.
        if (!d.fixed_orient)
            heading = random.uniform() * kTwoPi;
        DecalDef def;
        // The full length of the extent as a radius holds the decal at any heading: an extent of
        // (3, 4, 12) reaches 13 each way.
        const float reach = ky::length(extent);
        def.bounds = {{point.x - reach, point.y - reach, point.z - reach},
                      {point.x + reach, point.y + reach, point.z + reach}};
        // Right to left: moves the point to the origin, turns the outward direction onto z, then
        // undoes the heading.
        const ky::Mat4 toDecal = ky::Mat4::rotation({0.0f, 0.0f, 1.0f}, -heading) *
                                 ky::Quat<float>::toMat4(ky::Quat<float>::fromTo(unit(point), {0.0f, 0.0f, 1.0f})) *
                                 ky::Mat4::fromTranslation(-point);
        ky::Mat4 k;
        // Maps the decal's width onto 0 to 1 with the point at 0.5: for an extent of 4, x of -2, 0
        // and 2 become 0, 0.5 and 1. The negative y factor flips that axis, and no scale is set
        // for z.
        k(0, 0) = 1.0f / extent.x;
        k(0, 3) = 0.5f;
        k(1, 1) = -1.0f / extent.y;
        k(1, 3) = 0.5f;
        def.matrix = k * toDecal;
        def.material = d.material;
        def.spec = &d;
        def.bias = kFeatureDecalBias;
        def.baseOnly = false;
        appendDecal(faceDecals[size_t(s.face)], std::move(def));
    }
}
