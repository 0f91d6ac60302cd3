/*
 * Converts a planet configuration between JSON and its in-memory form and decides whether the
 * result may be built. Reading is lenient: missing or unknown values mostly fall back to defaults,
 * an unknown detail level being the exception that throws. Judgement is left to validate(), which
 * checks the generator's inputs first and then, for an archetype with terrain, the surface grid.
 * The checks answer with an empty string for a pass and otherwise with the first problem found.
 * The grid check compares its size estimate with one memory budget shared by the whole process.
 */
#include "planet/PlanetBP.h"

#include <atomic>
#include <bit>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "ky/JsonMath.h"
#include "ky/Random.h"
#include "ky/Saturate.h"
#include "ky/StringUtil.h"
#include "planet/PlanetSurface.h"
#include "planet/specs/PlanetArchetypeSpec.h"

namespace {

// The size test matters: on the prefix test alone, "terrain and CSG" would also match "terrain".
bool equalsNoCase(ky::StringRange text, ky::StringRange word)
{
    return text.size() == word.size() && text.startsWithNoCase(word);
}

// The low 32 bits of the value truncated toward zero, as a 64-bit integer
// would hold them. fmod is exact, so this also gives a defined answer for
// magnitudes no 64-bit integer holds; NaN and infinities give 0.
uint32_t low32BitsOf(double value)
{
    if (!std::isfinite(value))
        return 0;
    // The wrap is modulo 2^32: 4294967298.7 truncates to 4294967298 and gives 2.
    double wrapped = std::fmod(std::trunc(value), 4294967296.0);
    // fmod keeps the sign of its first operand, and converting a negative double to an unsigned
    // type is undefined. So -1.5 truncates to -1 and becomes 4294967295 here.
    if (wrapped < 0)
        wrapped += 4294967296.0;
    return uint32_t(wrapped);
}

float readFloat(const ky::Json& config, const char* key, float def)
{
    return float(config.get(key).toNumber(def));
}

}  // namespace

// Unknown text means no symmetry rather than an error, and that includes the "null" readJson
// passes as its default.
SymmetryType symmetryTypeFromString(ky::StringRange text)
{
    if (equalsNoCase(text, "terrain"))
        return SYMMETRY_Terrain;
    if (equalsNoCase(text, "terrain and CSG"))
        return SYMMETRY_TerrainAndCsg;
    return SYMMETRY_None;
}

// The words must stay those symmetryTypeFromString matches, or a saved planet loses its symmetry
// on reading. "none" matches nothing there and so falls through to SYMMETRY_None.
const char* symmetryTypeToString(SymmetryType type)
{
    switch (type) {
    case SYMMETRY_Terrain: return "terrain";
    case SYMMETRY_TerrainAndCsg: return "terrain and CSG";
    default: return "none";
    }
}

DetailLevel detailLevelFromString(ky::StringRange text)
{
    // The prefix is optional and 7 is its length: "DETAIL_Final" becomes "Final" and matches
    // "final" below.
    if (text.startsWithNoCase("detail_"))
        text = ky::StringRange(text.begin() + 7, text.end());
    if (equalsNoCase(text, "preview"))
        return DETAIL_Preview;
    if (equalsNoCase(text, "final"))
        return DETAIL_Final;
    if (equalsNoCase(text, "quick"))
        return DETAIL_Quick;
    // The "null" default readJson passes also ends here. As that is the first field it reads, the
    // throw leaves the blueprint's fields untouched.
    throw std::runtime_error("invalid detail level");
}

std::string detailLevelToString(DetailLevel level)
{
    switch (level) {
    case DETAIL_Preview: return "preview";
    case DETAIL_Quick: return "quick";
    case DETAIL_Final: return "final";
    }
    return ky::format("%d", int(level));
}

// False tells the caller to drop the entry: it has no position, or its radius is zero, negative or
// NaN. Without a position the fields keep their previous values.
bool HeightAdjustment::fromJson(const ky::Json& entry, float heightRange)
{
    ky::Json p = entry.get("pos");
    if (p.isNull())
        return false;
    pos = ky::jsonToVec3(p, ky::Vec3<float>{0, 0, 0});
    radius = readFloat(entry, "radius", 0);
    adjustment = readFloat(entry, "adjustment", 0);
    normalizedAdjustment = readFloat(entry, "normalizedAdjustment", kNoNormalizedAdjustment);
    // A normalized value from -1 to 1 is a fraction of the height range and overrides the plain
    // adjustment: 0.5 with a range of 200 gives 100. Anything outside, NaN included, leaves the
    // plain adjustment in force.
    if (normalizedAdjustment >= -1.0f && normalizedAdjustment <= 1.0f)
        adjustment = normalizedAdjustment * heightRange;
    return radius > 0;
}

ky::Json HeightAdjustment::toJson() const
{
    ky::Json out = ky::Json::makeObject();
    out.set("pos", ky::Json(pos));
    out.set("radius", ky::Json(double(radius)));
    out.set("adjustment", ky::Json(double(adjustment)));
    // Written only when it took effect on reading. The resolved adjustment is written too, but on
    // the next read the normalized value wins and is scaled by the height range of that time.
    if (normalizedAdjustment >= -1.0f && normalizedAdjustment <= 1.0f)
        out.set("normalizedAdjustment", ky::Json(double(normalizedAdjustment)));
    return out;
}

void PlanetBP::readJson(const ky::Json& config, vorl::SpecLib& specLibrary)
{
    detail_level = detailLevelFromString(config.get("detail_level").toString("null"));
    random_seed = low32BitsOf(config.get("random_seed").toNumber(0));

    radius = readFloat(config, "radius", 0);
    plate_size = readFloat(config, "plate_size", 0);
    height_range = readFloat(config, "height_range", 0);
    height_scale = readFloat(config, "height_scale", 0);
    water_height = readFloat(config, "water_height", 0);
    water_depth = readFloat(config, "water_depth", 0);
    temperature = readFloat(config, "temperature", 0);

    // A path loads the shared archetype; null or a missing key gives none,
    // and an object (an unnamed archetype) is refused by the archetype's
    // reader. Without one the configuration fails validate().
    archetype = loadPlanetArchetype(specLibrary, config.get("archetype"));
    // Start locations need ground: read only for archetypes with terrain.
    if (archetype && archetype->enableTerrain)
        starting_planet = config.get("starting_planet").toBool(false);

    atmosphere_depth = readFloat(config, "atmosphere_depth", 0);
    metal_density = readFloat(config, "metal_density", 0);
    metal_clusters = readFloat(config, "metal_clusters", 0);
    // The field's present value is the default, so a missing key keeps it, whereas the float
    // fields above are reset to 0.
    metal_spot_limit = ky::saturatingInt32(config.get("metal_spot_limit").toNumber(metal_spot_limit), metal_spot_limit);

    symmetry_type = symmetryTypeFromString(config.get("symmetry_type").toString("null"));
    symmetrical_metal = config.get("symmetrical_metal").toBool(false);
    symmetrical_starts = config.get("symmetrical_starts").toBool(false);

    // Kept as raw JSON without interpretation, so that toJson can write it back.
    source = config.get("source");

    // Cleared first, so that reading into a used blueprint replaces the list; anything but an
    // array leaves it empty.
    heightAdjustments.clear();
    ky::Json adjustments = config.get("heightAdjustments");
    if (adjustments.type() == ky::Json::TYPE_Array) {
        heightAdjustments.reserve(adjustments.size());
        for (uint64_t i = 0; i < adjustments.size(); ++i) {
            HeightAdjustment entry;
            // Needs height_range, which must therefore be read before this loop. Rejected entries
            // are dropped silently, so later indices can differ from those in the JSON.
            if (entry.fromJson(adjustments.at(i), height_range))
                heightAdjustments.push_back(entry);
        }
    }

    shuffleLandingZones = config.get("shuffleLandingZones").toBool(false);
}

ky::Json PlanetBP::toJson() const
{
    ky::Json out = ky::Json::makeObject();
    out.set("random_seed", ky::Json(random_seed));
    out.set("starting_planet", ky::Json(starting_planet));
    out.set("detail_level", ky::Json(detailLevelToString(detail_level)));
    out.set("radius", ky::Json(double(radius)));
    out.set("plate_size", ky::Json(double(plate_size)));
    out.set("height_range", ky::Json(double(height_range)));
    out.set("height_scale", ky::Json(double(height_scale)));
    out.set("water_height", ky::Json(double(water_height)));
    out.set("water_depth", ky::Json(double(water_depth)));
    out.set("temperature", ky::Json(double(temperature)));
    // Only the path is saved, not the archetype's content. With no archetype the key is left out,
    // which readJson takes as none.
    if (archetype)
        out.set("archetype", ky::Json(archetype->specPath));
    out.set("atmosphere_depth", ky::Json(double(atmosphere_depth)));
    out.set("metal_density", ky::Json(double(metal_density)));
    out.set("metal_clusters", ky::Json(double(metal_clusters)));
    out.set("metal_spot_limit", ky::Json(metal_spot_limit));
    out.set("symmetry_type", ky::Json(symmetryTypeToString(symmetry_type)));
    out.set("symmetrical_metal", ky::Json(symmetrical_metal));
    out.set("symmetrical_starts", ky::Json(symmetrical_starts));
    out.set("source", source);
    ky::Json adjustments = ky::Json::makeArray();
    for (const HeightAdjustment& entry : heightAdjustments)
        adjustments.push_back(entry.toJson());
    out.set("heightAdjustments", adjustments);
    out.set("shuffleLandingZones", ky::Json(shuffleLandingZones));
    return out;
}

// Surfels along one cube face edge, rounded up: radius 500 with plate_size 3 gives 333.3, so 334.
// The result stays a float because a zero plate_size makes it infinite or NaN, which callers must
// rule out before converting it to an integer.
float PlanetBP::surfaceResolutionUnchecked() const { return std::ceil(2.0f * radius / plate_size); }

namespace {
// Atomic, so that the budget can change while another thread validates a planet. Relaxed order is
// enough for a single number that guards no other data here.
std::atomic<uint64_t> gMemoryBudget{PlanetBP::kDefaultMemoryBudget};
}

uint64_t PlanetBP::memoryBudget() { return gMemoryBudget.load(std::memory_order_relaxed); }

void PlanetBP::setMemoryBudget(uint64_t bytes) { gMemoryBudget.store(bytes, std::memory_order_relaxed); }

// Six faces of n by n surfels: n = 334 gives 669336 surfels, times the bytes for each. Call it
// only once the resolution is known to be finite and within limits, as gridError does, since
// converting an infinite or NaN float to an integer is undefined.
uint64_t PlanetBP::estimatedBuildBytes() const
{
    const uint64_t n = uint64_t(surfaceResolutionUnchecked());
    return 6 * n * n * kEstimatedBytesPerSurfel;
}

// The order of the checks carries meaning: each one makes the arithmetic of the next valid, from
// radius to plate size to resolution to memory.
std::string PlanetBP::gridError() const
{
    if (!std::isfinite(radius) || !(radius > 0))
        return ky::format("planet radius %g is not a positive number", double(radius));
    // Negated comparisons refuse whatever does not compare, and a radius so large that doubling it
    // overflows to infinity fails here as well.
    if (!(std::ceil(2.0f * radius / TerrainChunkSize) <= float(kMaxTerrainChunksPerEdge)))
        return ky::format("planet radius %g needs more than %d terrain chunks per face edge", double(radius),
                          int(kMaxTerrainChunksPerEdge));
    if (!std::isfinite(plate_size) || !(plate_size > 0))
        return ky::format("planet plate_size %g is not a positive number", double(plate_size));
    float n = surfaceResolutionUnchecked();
    // Radius 1 with plate_size 2 gives 1 surfel and is refused; plate_size 1 gives 2 and passes.
    // An infinite quotient passes this test and is caught by the upper limit below.
    if (!(n >= 2.0f))
        return ky::format("planet radius %g with plate_size %g gives %g surfels per face edge, fewer than 2",
                          double(radius), double(plate_size), double(n));
    if (!(n <= float(kMaxSurfaceResolution)))
        return ky::format("planet radius %g with plate_size %g gives %g surfels per face edge, more than %d",
                          double(radius), double(plate_size), double(n), int(kMaxSurfaceResolution));
    // Checked before a surfel is made: a large radius at a fine plate size
    // passes the limits above yet asks for more memory than the machine has.
    const uint64_t bytes = estimatedBuildBytes();
    // Read once, so that the comparison and the message use the same figure even if the budget is
    // changed meanwhile.
    const uint64_t budget = memoryBudget();
    if (bytes > budget)
        return ky::format("planet radius %g with plate_size %g needs an estimated %.0f MiB for %.0f surfels, more "
                          "than the planet memory budget of %.0f MiB",
                          double(radius), double(plate_size), double(bytes) / 1048576.0, 6.0 * double(n) * double(n),
                          double(budget) / 1048576.0);
    return {};
}

// Applies with or without terrain and runs before gridError, so nothing here may assume a valid
// radius or plate_size. Range ends are inclusive.
std::string PlanetBP::generatorError() const
{
    const struct {
        const char* name;
        float value;
        float low, high;
    } ranges[] = {
        {"height_range", height_range, 0.0f, kMaxHeightRange},
        {"water_height", water_height, -kMaxWaterHeight, kMaxWaterHeight},
        {"water_depth", water_depth, kMinWaterDepth, kMaxWaterDepth},
        {"temperature", temperature, -kMaxTemperature, kMaxTemperature},
        {"noise octaves", noiseOctaves, 0.0f, kMaxNoiseOctaves},
    };
    for (const auto& r : ranges)
        if (!(r.value >= r.low && r.value <= r.high))  // NaN fails too
            return ky::format("planet %s %g is outside %g to %g", r.name, double(r.value), double(r.low),
                              double(r.high));
    // These have no set range, but a NaN or infinity is still refused.
    const struct {
        const char* name;
        float value;
    } finite[] = {{"height_scale", height_scale},         {"atmosphere_depth", atmosphere_depth},
                  {"metal_density", metal_density},       {"metal_clusters", metal_clusters},
                  {"noise frequency", noiseFrequency},    {"noise persistence", noisePersistence},
                  {"noise offset", noiseOffset}};
    for (const auto& f : finite)
        if (!std::isfinite(f.value))
            return ky::format("planet %s %g is not a finite number", f.name, double(f.value));
    for (size_t i = 0; i < heightAdjustments.size(); ++i) {
        const HeightAdjustment& a = heightAdjustments[i];
        if (!std::isfinite(a.pos.x) || !std::isfinite(a.pos.y) || !std::isfinite(a.pos.z) ||
            !std::isfinite(a.radius) || !(std::fabs(a.adjustment) <= kMaxHeightRange))
            return ky::format("planet height adjustment %zu is not finite, or its adjustment %g is outside %g to %g",
                              i, double(a.adjustment), -double(kMaxHeightRange), double(kMaxHeightRange));
    }
    if (!heightAdjustments.empty()) {
        const float n = surfaceResolutionUnchecked();
        // Each adjustment is counted against every surfel: 10 adjustments at n = 1000 make 60
        // million weighings. Doubles are used because an unchecked n could overflow an integer
        // product.
        const double work = 6.0 * double(n) * double(n) * double(heightAdjustments.size());
        // A non-finite n is passed over here, so that gridError can report the radius or
        // plate_size behind it instead of a misleading count of weighings.
        if (std::isfinite(n) && work > double(kMaxAdjustmentWork))
            return ky::format("planet has %zu height adjustments over %.0f surfels, more than %llu weighings",
                              heightAdjustments.size(), 6.0 * double(n) * double(n),
                              static_cast<unsigned long long>(kMaxAdjustmentWork));
    }
    return {};
}

std::string PlanetBP::validate() const
{
    // Must come first, as the last line reads the archetype.
    if (!archetype)
        return "planet configuration has no loadable archetype";
    if (std::string why = generatorError(); !why.empty())
        return why;
    // An archetype without terrain builds no surface, so its grid is never made.
    return archetype->enableTerrain ? gridError() : std::string();
}

// Depends on nothing but its arguments, so one seed and radius give the same offset on every run.
float PlanetBP::noiseOffsetFor(uint32_t seed, float radius)
{
    ky::Random random(seed);
    uint32_t s = random.next();
    // Puts 23 random bits into the mantissa under the exponent of 1.0, giving an evenly spaced
    // float from 1 up to but not including 2. Low bits of 0x600000 give 1.75.
    float f = std::bit_cast<float>((s & 0x007FFFFFu) | 0x3F800000u);
    // Stretches that to -1 up to 1 and then to ten radii either way: 1.75 becomes 0.5, which for
    // radius 500 is an offset of 2500.
    return ((f - 1.0f) * 2.0f - 1.0f) * radius * 10.0f;
}
