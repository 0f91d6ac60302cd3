/*
 * Turns the JSON descriptions of particle emitters and particle systems into the spec objects that
 * running emitters read each frame. An emitter's parse fetches its particle spec and, for mesh
 * emitters, a private copy of the mesh data, then reads its curves and flags, many of whose
 * defaults depend on which other keys are present. Its particle budget is settled last, because
 * the estimate needs the lifetime, rate and burst values read before it. A system's parse gathers
 * emitter specs through the same SpecLib, from a base, another system or an array. A missing
 * particle spec or emitter list throws, while a bad mesh or an oversized budget is logged and
 * replaced by something usable.
 */
#include "client/effects/ParticleEmitterSpec.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "client/effects/EffectMath.h"
#include "client/effects/ParticleSpec.h"
#include "ky/Formatter.h"
#include "ky/Json.h"
#include "ky/Log.h"
#include "ky/StringUtil.h"
#include "vorl/render/VertexFormat.h"
#include "vorl/resources/CurveSpec.h"
#include "vorl/resources/SpecLib.h"
#include "vorl/resources/VexaResource.h"

namespace vorl {

namespace {

using effects::EnumName;
using effects::kMaxFloat;

// SHELL and SPHEROID_SHELL are two spellings of the same type.
const EnumName kEmitterTypes[] = {
    {"POSITION", EMIT_POSITION},     {"SPHEROID", EMIT_SPHEROID},     {"SHELL", EMIT_SHELL},
    {"SPHEROID_SHELL", EMIT_SHELL},  {"EMITTER", EMIT_EMITTER},       {"CYLINDER_X", EMIT_CYLINDER_X},
    {"CYLINDER_Y", EMIT_CYLINDER_Y}, {"CYLINDER_Z", EMIT_CYLINDER_Z}, {"TORUS", EMIT_TORUS},
    {"BOX_X", EMIT_BOX_X},           {"BOX_Y", EMIT_BOX_Y},           {"BOX_Z", EMIT_BOX_Z},
    {"MESH", EMIT_MESH},
};

float number(const ky::Json& json, ky::StringRange key, double def)
{
    return effects::toFloat(json.get(key).toNumber(def));
}

int32_t integer(const ky::Json& json, ky::StringRange key, int32_t def)
{
    return effects::toInt32(json.get(key).toNumber(def));
}

bool flag(const ky::Json& json, ky::StringRange key, bool def)
{
    return json.get(key).toBool(def);
}

float maxOf(const CurveSpec* c)
{
    // An optional curve that was not given adds nothing to the budget estimate.
    return c ? c->maxValue() : 0.0f;
}

EmissionBurst burstFromObject(const ky::Json& o)
{
    EmissionBurst b;
    b.count = integer(o, "count", 1);
    b.countRange = integer(o, "countRange", 0);
    b.time = number(o, "time", 0);
    b.chance = number(o, "chance", 1);
    return b;
}

// Accepts three shapes. A number such as 30 is one burst with that count; an object is one burst
// with named fields; an array holds objects or rows in the order time, count, countRange, chance,
// so [0.5, 10, 2, 1] emits around 10 at 0.5. Plain numbers inside an array are skipped, so [10,
// 20] gives no bursts, as does any other type.
std::vector<EmissionBurst> readBursts(const ky::Json& v)
{
    std::vector<EmissionBurst> out;
    switch (v.type()) {
    case ky::Json::TYPE_Number: {
        EmissionBurst b;
        b.count = effects::toInt32(v.toNumber());
        out.push_back(b);
        break;
    }
    case ky::Json::TYPE_Object:
        out.push_back(burstFromObject(v));
        break;
    case ky::Json::TYPE_Array:
        for (uint64_t i = 0; i < v.size(); ++i) {
            ky::Json e = v.at(i);
            if (e.type() == ky::Json::TYPE_Object) {
                out.push_back(burstFromObject(e));
            } else if (e.type() == ky::Json::TYPE_Array) {
                EmissionBurst b;
                b.time = effects::toFloat(e.at(0).toNumber(0));
                b.count = effects::toInt32(e.at(1).toNumber(1));
                b.countRange = effects::toInt32(e.at(2).toNumber(0));
                b.chance = effects::toFloat(e.at(3).toNumber(1));
                out.push_back(b);
            }
        }
        break;
    default:
        break;
    }
    return out;
}

// Matches a prefix or a suffix, ignoring case: "Rock_LOD0" matches "rock" and "lod0", but not
// "ck_". The length test must come first, since the unsigned subtraction below would wrap for a
// model name shorter than the wanted one.
bool matchesModelName(const std::string& model, const std::string& wanted)
{
    if (model.size() < wanted.size())
        return false;
    const std::string m = ky::toLower(model), w = ky::toLower(wanted);
    return m.compare(0, w.size(), w) == 0 || m.compare(m.size() - w.size(), w.size(), w) == 0;
}

// The positions, normals and triangles of a Vexa mesh, or false when its
// buffers do not hold what they claim.
bool copyMeshData(const VexaMesh& mesh, EmitterMeshData& out)
{
    const VexaVertexBuffer* vb = mesh.vertexBuffer;
    const VexaIndexBuffer* ib = mesh.indexBuffer;
    if (!vb || !ib)
        return false;
    const VertexFormatInfo* info = vertexFormatInfo(vb->format);
    const int32_t indexSize = indexFormatSize(ib->format);
    if (!info || info->position < 0 || indexSize == 0)
        return false;
    const uint64_t stride = uint64_t(info->stride);
    // A position or normal is three floats, 12 bytes, and must fit inside one vertex. This also
    // rejects a stride of 0 before the division below.
    if (uint64_t(info->position) + 12 > stride || (info->normal >= 0 && uint64_t(info->normal) + 12 > stride))
        return false;
    // Dividing the data size, rather than multiplying count by stride, leaves no product that
    // could overflow.
    if (vb->data.size() / stride < vb->count || ib->data.size() / uint64_t(indexSize) < ib->count)
        return false;
    out.positions.resize(vb->count);
    if (info->normal >= 0)
        out.normals.resize(vb->count);
    for (uint32_t v = 0; v < vb->count; ++v) {
        const uint8_t* base = vb->data.data() + stride * v;
        // Copied bytewise because the offset into the raw buffer need not be aligned for a float.
        std::memcpy(&out.positions[v], base + info->position, 12);
        if (info->normal >= 0)
            std::memcpy(&out.normals[v], base + info->normal, 12);
    }
    // Leftover indices that don't fill a triangle are dropped: 8 indices give 2 triangles and 6
    // entries.
    const uint32_t triangles = ib->count / 3;
    out.indices.resize(uint64_t(triangles) * 3);
    for (uint64_t i = 0; i < out.indices.size(); ++i) {
        uint32_t index = 0;
        if (indexSize == 2) {
            uint16_t s = 0;
            std::memcpy(&s, ib->data.data() + 2 * i, 2);
            index = s;
        } else {
            std::memcpy(&index, ib->data.data() + 4 * i, 4);
        }
        // One bad index rejects the whole mesh, because triangleWeights() looks up positions
        // without a check of its own. `out` is left partly filled at this point, so the caller has
        // to discard it.
        if (index >= vb->count)
            return false;
        out.indices[i] = index;
    }
    return true;
}

// "maxParticles" when it is a number, else the estimate from lifetimes,
// rates and bursts; in 64 bits, clamped to 0 .. the cap.
int64_t estimateBudget(const ky::Json& json, const ParticleEmitterSpec& e)
{
    const ky::Json given = json.get("maxParticles");
    if (given.type() == ky::Json::TYPE_Number)
        return effects::toInt64(given.toNumber());
    if (json.has("linkIndex"))
        return 500;
    // Particles alive at once are roughly lifetime times rate. A lifetime of 1.5 with a range of
    // 0.2 rounds up to 2, and at a rate of 20 that makes 40. Particles that never expire carry
    // kMaxFloat and count as one second's worth, since the product would otherwise be meaningless.
    const double lifetime = std::ceil(double(maxOf(e.lifetime)) + double(maxOf(e.lifetimeRange)));
    const double t = lifetime == double(kMaxFloat) ? 1.0 : lifetime;
    int64_t n = effects::toInt64(t * std::ceil(double(maxOf(e.emissionRate))));
    if (e.useEmissionByDist && lifetime < double(kMaxFloat))
        n = std::max(n, effects::toInt64(std::ceil(double(maxOf(e.emissionByDist)) * 100.0 * lifetime)));
    // Every burst counts at its largest, its count plus the size of its range. The range is
    // widened before std::abs, as the lowest 32-bit value has no positive counterpart, and the sum
    // stops at INT64_MAX instead of wrapping.
    for (const EmissionBurst& b : e.emissionBursts) {
        const int64_t add = int64_t(b.count) + std::abs(int64_t(b.countRange));
        n = add > 0 && n > INT64_MAX - add ? INT64_MAX : n + add;
    }
    return n;
}

}  // namespace

ParticleEmitterType readEmitterType(const ky::Json& json)
{
    static const char* const prefixes[] = {"EMIT_", nullptr};
    return ParticleEmitterType(
        effects::readEnum(json, prefixes, kEmitterTypes, std::size(kEmitterTypes), "particle emitter type"));
}

// Falls back to depth sorting in every doubtful case. A missing value and an unknown word do so
// silently; only a value of the wrong type is logged.
ParticleSort readParticleSort(const ky::Json& json)
{
    if (json.isNull())
        return SortByDepth;
    if (json.type() != ky::Json::TYPE_String) {
        KY_LOG(Error) << "Unknown type (" << json.type()
                      << ") for particle sort, must be TYPE_String or TYPE_Null";
        return SortByDepth;
    }
    const std::string text = ky::toLower(json.toString());
    if (text == "sortbyage")
        return SortByAge;
    if (text == "nosort")
        return NoSort;
    return SortByDepth;
}

// One weight per triangle, in index order, adding up to about 1. Areas come from the side lengths
// by Heron's formula: sides 3, 4 and 5 give s = 6 and sqrt(6 * 3 * 2 * 1) = 6. Two triangles of
// areas 6 and 2 get weights 0.75 and 0.25. Every index must already be known to lie within the
// positions.
std::vector<float> triangleWeights(const EmitterMeshData& mesh)
{
    const auto& p = mesh.positions;
    std::vector<float> areas;
    areas.reserve(mesh.indices.size() / 3);
    double sum = 0;
    for (size_t i = 0; i + 2 < mesh.indices.size(); i += 3) {
        const auto& a = p[mesh.indices[i]];
        const auto& b = p[mesh.indices[i + 1]];
        const auto& c = p[mesh.indices[i + 2]];
        const float ea = ky::length(b - a), eb = ky::length(c - b), ec = ky::length(a - c);
        const float s = (ea + eb + ec) / 2;
        // Rounding can make the product a hair below zero for a flat one.
        const float area = std::sqrt(std::max(0.0f, s * (s - ea) * (s - eb) * (s - ec)));
        areas.push_back(area);
        sum += area;
    }
    for (float& a : areas)
        a = sum > 0 && std::isfinite(sum) ? float(a / sum) : 1.0f / float(areas.size());
    return areas;
}

ParticleEmitterSpec::ParticleEmitterSpec() = default;
ParticleEmitterSpec::~ParticleEmitterSpec() = default;

void ParticleEmitterSpec::parse(ky::StringRange path, const ky::Json& json, SpecLib& lib,
                                ky::RefNoCount<ChangeWatcher> watcher)
{
    // `curve` supplies a default for a missing key, while `optional` can leave the pointer null.
    // Code that uses an optional curve directly has to test it, as maxOf() does.
    auto curve = [&](const char* key, double def) { return readCurve(json, key, def, lib, watcher); };
    auto optional = [&](const char* key) { return readOptionalCurve(json, key, lib, watcher); };
    auto constant = [&](double value) { return readCurve(ky::Json(value), lib, watcher); };

    spec = lib.getFromJson<ParticleSpec>(path, json.get("spec"), watcher);
    if (!spec)
        throw std::runtime_error((ky::Formatter("No particle spec for emitter %0%") % path).str());
    type = readEmitterType(json.get("type"));
    linkIndex = integer(json, "linkIndex", 0);

    if (type == EMIT_MESH && json.has("vexa")) {
        const std::string file = json.get("vexa").toString();
        meshResource = fetchRequiredResource(file, lib, watcher);
        // A missing meshName reads as the word "null", which is treated like an empty name and
        // selects the first mesh.
        const std::string name = json.get("meshName").toString("null");
        if (meshResource->models.empty()) {
            KY_LOG(Warn) << "Vexa file " << file << " contains no meshes";
        } else {
            const VexaMesh* first = meshResource->meshes.empty() ? nullptr : meshResource->meshes.front().get();
            if (name.empty() || name == "null") {
                mesh = first;
            } else {
                const VexaModel* match = nullptr;
                // The first model that matches wins, so the file's model order matters when
                // several names share a prefix or suffix. A match without a bound mesh falls back
                // to the first mesh too.
                for (const auto& m : meshResource->models)
                    if (matchesModelName(m->name, name)) {
                        match = m.get();
                        break;
                    }
                if (match && !match->bindings.empty() && match->bindings.front().mesh) {
                    mesh = match->bindings.front().mesh;
                } else {
                    KY_LOG(Warn) << "No model of name " << name << " found, using first mesh";
                    mesh = first;
                }
            }
            if (mesh && !copyMeshData(*mesh, meshData)) {
                KY_LOG(Error) << "Vexa file " << file
                              << ": the emitter's mesh has indices or buffers past its data; it emits at its origin";
                // Both are cleared together: copyMeshData() may have filled part of the data
                // before it failed, and a null mesh also keeps the weights below from being
                // computed.
                mesh = nullptr;
                meshData = {};
            }
            if (mesh && flag(json, "meshUniform", false))
                triangleAreas = triangleWeights(meshData);
        }
    }

    const bool hasBursts = json.has("emissionBursts");
    // An emitter with bursts has no steady stream unless it asks for one; without bursts the rate
    // defaults to 20.
    emissionRate = curve("emissionRate", hasBursts ? 0 : 20);
    emissionByDist = curve("emissionByDist", 0);
    // The default follows the curve: any value other than 0 turns emission by distance on, and an
    // explicit flag overrides that.
    useEmissionByDist = flag(json, "useEmissionByDist", emissionByDist && !emissionByDist->allValuesEqual(0));

    sizeX = curve("sizeX", 1);
    sizeY = curve("sizeY", 1);
    // Without a sizeY the height follows the width, so the default curve of 1 above is not what
    // such an emitter shows. A missing sizeRangeY likewise makes the random change apply to both
    // sizes together. Both are only defaults, and an explicit flag wins.
    if (!json.has("sizeY"))
        sizeSquareAspect = true;
    sizeSquareAspect = flag(json, "sizeSquareAspect", sizeSquareAspect);
    sizeRangeX = optional("sizeRangeX");
    sizeRangeY = optional("sizeRangeY");
    if (!json.has("sizeRangeY"))
        sizeConstantAspect = true;
    sizeConstantAspect = flag(json, "sizeConstantAspect", sizeConstantAspect);
    // The combined key decides for both axes, and the keys for single axes are then not read at
    // all.
    if (json.has("sizeRandomFlip")) {
        sizeRandomFlipX = sizeRandomFlipY = flag(json, "sizeRandomFlip", false);
    } else {
        sizeRandomFlipX = flag(json, "sizeRandomFlipX", sizeRandomFlipX);
        sizeRandomFlipY = flag(json, "sizeRandomFlipY", sizeRandomFlipY);
    }

    offsetX = optional("offsetX");
    offsetY = optional("offsetY");
    offsetZ = optional("offsetZ");
    offsetRangeX = optional("offsetRangeX");
    offsetRangeY = optional("offsetRangeY");
    offsetRangeZ = optional("offsetRangeZ");
    offsetAllowNegZ = flag(json, "offsetAllowNegZ", true);
    velocityX = optional("velocityX");
    velocityY = optional("velocityY");
    velocityZ = optional("velocityZ");
    velocityRangeX = optional("velocityRangeX");
    velocityRangeY = optional("velocityRangeY");
    velocityRangeZ = optional("velocityRangeZ");
    useRadialVelocityDir = flag(json, "useRadialVelocityDir", useRadialVelocityDir);
    useShapeVelocityDir = flag(json, "useShapeVelocityDir", useShapeVelocityDir);
    velocity = curve("velocity", 1);
    velocityRange = optional("velocityRange");

    inheritedVelocity = curve("inheritedVelocity", 0);
    inheritVelocity = flag(json, "inheritVelocity",
                           json.has("inheritedVelocity") && inheritedVelocity && !inheritedVelocity->allValuesEqual(0));

    accelX = optional("accelX");
    accelY = optional("accelY");
    accelZ = optional("accelZ");
    gravity = optional("gravity");
    drag = optional("drag");
    pathX = optional("pathX");
    pathY = optional("pathY");
    pathZ = optional("pathZ");
    pathRadius = optional("pathRadius");
    pathTheta = optional("pathTheta");
    // A polar path needs both its radius and its angle; either one alone is ignored. If no plane
    // is chosen it runs in XY. When several planes are set, the path emitter takes the first of
    // XY, XZ and YZ.
    usePolarPath = pathRadius && pathTheta;
    usePolarXY = flag(json, "usePolarXY", false);
    usePolarXZ = flag(json, "usePolarXZ", false);
    usePolarYZ = flag(json, "usePolarYZ", false);
    if (usePolarPath && !usePolarXY && !usePolarXZ && !usePolarYZ)
        usePolarXY = true;
    hasPath = pathX || pathY || pathZ || usePolarPath;

    snapToSurface = flag(json, "snapToSurface", false);
    snapToSurfaceOffset = curve("snapToSurfaceOffset", 0);
    alignVelocityToSurface = flag(json, "alignVelocityToSurface", false);

    readColorCurves(json, lib, watcher, red, green, blue, alpha);
    useArmyColor = std::clamp<int64_t>(effects::toInt64(json.get("useArmyColor").toNumber(0)), 0, 2);

    rampV = optional("rampV");
    rampRangeV = optional("rampRangeV");
    rampOffsetV = flag(json, "rampOffsetV", rampOffsetV);
    rotation = optional("rotation");
    rotationRange = optional("rotationRange");
    rotationRate = optional("rotationRate");
    rotationRateRange = optional("rotationRateRange");

    const ky::Json life = json.get("lifetime");
    // A negative lifetime means the particles never expire. The range is fixed at 0, ignoring any
    // lifetimeRange in the JSON, so that the sum in estimateBudget() is still exactly kMaxFloat
    // and gets recognised there.
    if (life.type() == ky::Json::TYPE_Number && life.toNumber() < 0) {
        lifetime = constant(double(kMaxFloat));
        lifetimeRange = constant(0);
    } else {
        lifetime = curve("lifetime", 1);
        lifetimeRange = optional("lifetimeRange");
    }

    emitterLifetime = number(json, "emitterLifetime", 1);
    delay = number(json, "delay", 0);
    delayRange = number(json, "delayRange", 0);
    bLoop = flag(json, "bLoop", true);
    loopCount = integer(json, "loopCount", 0);
    startLoop = number(json, "startLoop", 0);
    endLoop = number(json, "endLoop", 0);
    startDistance = number(json, "startDistance", 0);
    endDistance = number(json, "endDistance", 1000);
    // A negative end distance means no far limit.
    if (endDistance < 0)
        endDistance = kMaxFloat;
    useWorldSpace = flag(json, "useWorldSpace", false);
    useArcLengthSpace = flag(json, "useArcLengthSpace", useArcLengthSpace);
    interpolateSpawn = flag(json, "interpolateSpawn", interpolateSpawn);
    killOnDeactivate = flag(json, "killOnDeactivate", killOnDeactivate);
    sort = readParticleSort(json.get("sort"));

    emissionBursts = readBursts(json.get("emissionBursts"));
    beamSegmentLength = number(json, "beamSegmentLength", beamSegmentLength);
    beamSegmentEmitRate = number(json, "beamSegmentEmitRate", beamSegmentEmitRate);
    panRate = optional("panRate");

    // Every particle list reserves its budget at once: a budget read from a
    // file, or estimated from a long lifetime at a high rate, could ask for
    // gigabytes.
    const int64_t budget = estimateBudget(json, *this);
    if (budget > kMaxParticlesCap)
        KY_LOG(Error) << "Particle budget " << budget << " of emitter " << path.view() << " capped at "
                      << kMaxParticlesCap;
    // Narrowed only after the clamp, so a huge 64-bit estimate can't wrap into a negative count. A
    // negative budget becomes 0.
    maxParticles = int32_t(std::clamp<int64_t>(budget, 0, kMaxParticlesCap));
}

ParticleSystemSpec::ParticleSystemSpec() = default;
ParticleSystemSpec::~ParticleSystemSpec() = default;

void ParticleSystemSpec::parse(ky::StringRange path, const ky::Json& json, SpecLib& lib,
                               ky::RefNoCount<ChangeWatcher> watcher)
{
    if (json.has("base"))
        if (const auto* base = lib.getFromJson<ParticleSystemSpec>(path, json.get("base"), watcher)) {
            // Taken over before "emitters" is read, so an array below adds to the base's list: a
            // base with 2 emitters and an array of 3 give 5.
            emitters = base->emitters;
            color = base->color;
            name = base->name;
        }
    const ky::Json list = json.get("emitters");
    // A string refers to another system, whose list replaces what came from the base. If that
    // lookup yields nothing, the base's emitters stay.
    if (list.type() == ky::Json::TYPE_String) {
        if (const auto* other = lib.getFromJson<ParticleSystemSpec>(path, list, watcher))
            emitters = other->emitters;
    } else if (list.type() == ky::Json::TYPE_Array) {
        for (uint64_t i = 0; i < list.size(); ++i)
            if (const auto* e = lib.getFromJson<ParticleEmitterSpec>(path, list.at(i), watcher))
                emitters.push_back(e);
    } else {
        // Thrown even when a base supplied emitters: the key itself is required.
        throw std::runtime_error("emitters required and must be an array");
    }
    color = readColor(json.get("color"), {1, 1, 1, 1});
    name = path.toString();
}

}  // namespace vorl
