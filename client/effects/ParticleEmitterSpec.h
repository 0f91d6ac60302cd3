// vorl::ParticleSystemSpec and vorl::ParticleEmitterSpec: particle effects as
// the spec library reads them. An effect (a ".pfx" file under
// "/qv/effects/specs/") is an ordered list of emitters and an overall colour;
// an emitter says where, when and how many particles are born, how they move,
// grow, turn and change colour, how long it runs and which look
// (vorl::ParticleSpec) draws them. Every field is named by its JSON key;
// curves are borrowed from the library, a null curve counts as 0.
//
// Budgets: "maxParticles" (or the estimate from lifetime, rates and bursts,
// computed in 64 bits) is clamped to 0 .. kMaxParticlesCap; a larger one is
// logged with the emitter's path. Every particle list reserves its budget.
//
// Mesh emitters ("type" "MESH" with "vexa") hold their Vexa file and copy the
// chosen mesh's triangles; a mesh whose indices pass its vertex count, or
// whose buffers are shorter than they say, is refused with an ERROR line and
// the emitter spawns at its origin.
//
// Threads: parsed on the thread that asks the library; read without locks by
// the particle world's workers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "client/effects/ColorCurves.h"
#include "ky/Ref.h"
#include "ky/StringRange.h"
#include "ky/Vec.h"

namespace ky {
class Json;
}

namespace vorl {

class ChangeWatcher;
class SpecLib;
class VexaResource;
struct CurveSpec;
struct ParticleSpec;
struct VexaMesh;

enum ParticleEmitterType : int32_t {
    EMIT_POSITION = 0,
    EMIT_SPHEROID = 1,
    EMIT_SHELL = 2,
    EMIT_EMITTER = 3,
    EMIT_CYLINDER_X = 4,
    EMIT_CYLINDER_Y = 5,
    EMIT_CYLINDER_Z = 6,
    EMIT_TORUS = 7,
    EMIT_BOX_X = 8,
    EMIT_BOX_Y = 9,
    EMIT_BOX_Z = 10,
    EMIT_MESH = 11,
};

// 2 and 3 are the renderer's key sorts, which no spec text names.
enum ParticleSort : int32_t {
    SortByDepth = 0,
    SortByAge = 1,
    NoSort = 4,
};

struct EmissionBurst {
    int32_t count = 1;
    int32_t countRange = 0;
    float time = 0;    // seconds on the emitter clock
    float chance = 1;  // fires when a uniform draw is at most this
};

// The triangles a mesh emitter spawns on, copied from its Vexa mesh once
// checked: every index below the vertex count.
struct EmitterMeshData {
    std::vector<ky::Vec3<float>> positions;
    std::vector<ky::Vec3<float>> normals;  // empty when the format has none
    std::vector<uint32_t> indices;         // three per triangle
};

struct ParticleEmitterSpec {
    static constexpr int64_t kMaxParticlesCap = 100000;

    ParticleEmitterSpec();
    ~ParticleEmitterSpec();
    ParticleEmitterSpec(const ParticleEmitterSpec&) = delete;
    ParticleEmitterSpec& operator=(const ParticleEmitterSpec&) = delete;

    // Throws std::runtime_error "No particle spec for emitter <path>" without
    // a look, and "could not load necessary resource" for a missing "vexa".
    void parse(ky::StringRange path, const ky::Json& json, SpecLib& lib, ky::RefNoCount<ChangeWatcher> watcher);

    const ParticleSpec* spec = nullptr;
    ParticleEmitterType type = EMIT_POSITION;
    int32_t linkIndex = 0;
    const VexaMesh* mesh = nullptr;  // inside meshResource
    ky::Ref<VexaResource> meshResource;
    EmitterMeshData meshData;
    std::vector<float> triangleAreas;  // weights summing to 1 ("meshUniform")
    const CurveSpec* emissionRate = nullptr;
    const CurveSpec* emissionByDist = nullptr;
    bool useEmissionByDist = false;
    const CurveSpec* sizeX = nullptr;
    const CurveSpec* sizeRangeX = nullptr;
    const CurveSpec* sizeY = nullptr;
    const CurveSpec* sizeRangeY = nullptr;
    bool sizeSquareAspect = false;
    bool sizeConstantAspect = false;
    bool sizeRandomFlipX = false;
    bool sizeRandomFlipY = false;
    const CurveSpec* offsetX = nullptr;
    const CurveSpec* offsetY = nullptr;
    const CurveSpec* offsetZ = nullptr;
    const CurveSpec* offsetRangeX = nullptr;
    const CurveSpec* offsetRangeY = nullptr;
    const CurveSpec* offsetRangeZ = nullptr;
    bool offsetAllowNegZ = true;
    const CurveSpec* velocityX = nullptr;
    const CurveSpec* velocityY = nullptr;
    const CurveSpec* velocityZ = nullptr;
    const CurveSpec* velocityRangeX = nullptr;
    const CurveSpec* velocityRangeY = nullptr;
    const CurveSpec* velocityRangeZ = nullptr;
    bool useRadialVelocityDir = false;
    bool useShapeVelocityDir = false;
    const CurveSpec* velocity = nullptr;
    const CurveSpec* velocityRange = nullptr;
    bool inheritVelocity = false;
    const CurveSpec* inheritedVelocity = nullptr;
    const CurveSpec* accelX = nullptr;
    const CurveSpec* accelY = nullptr;
    const CurveSpec* accelZ = nullptr;
    const CurveSpec* gravity = nullptr;
    const CurveSpec* drag = nullptr;
    const CurveSpec* pathX = nullptr;
    const CurveSpec* pathY = nullptr;
    const CurveSpec* pathZ = nullptr;
    const CurveSpec* pathRadius = nullptr;
    const CurveSpec* pathTheta = nullptr;
    bool usePolarXY = false;
    bool usePolarXZ = false;
    bool usePolarYZ = false;
    bool usePolarPath = false;
    bool hasPath = false;
    bool snapToSurface = false;
    const CurveSpec* snapToSurfaceOffset = nullptr;
    bool alignVelocityToSurface = false;
    const CurveSpec* red = nullptr;
    const CurveSpec* green = nullptr;
    const CurveSpec* blue = nullptr;
    const CurveSpec* alpha = nullptr;
    int64_t useArmyColor = 0;  // 0 to 2: the entry of the system's colours that tints
    const CurveSpec* rampV = nullptr;
    const CurveSpec* rampRangeV = nullptr;
    bool rampOffsetV = false;
    const CurveSpec* rotation = nullptr;
    const CurveSpec* rotationRange = nullptr;
    const CurveSpec* rotationRate = nullptr;
    const CurveSpec* rotationRateRange = nullptr;
    const CurveSpec* lifetime = nullptr;
    const CurveSpec* lifetimeRange = nullptr;
    float emitterLifetime = 1;
    float delay = 0;
    float delayRange = 0;
    bool bLoop = true;
    int32_t loopCount = 0;
    float startLoop = 0;
    float endLoop = 0;
    float beamSegmentLength = 0;
    float beamSegmentEmitRate = 0;
    const CurveSpec* panRate = nullptr;
    int32_t maxParticles = 0;
    float startDistance = 0;
    float endDistance = 1000;
    bool useWorldSpace = false;
    bool useArcLengthSpace = false;
    bool interpolateSpawn = true;
    bool killOnDeactivate = false;
    ParticleSort sort = SortByDepth;
    std::vector<EmissionBurst> emissionBursts;
};

struct ParticleSystemSpec {
    ParticleSystemSpec();
    ~ParticleSystemSpec();
    ParticleSystemSpec(const ParticleSystemSpec&) = delete;
    ParticleSystemSpec& operator=(const ParticleSystemSpec&) = delete;

    // Throws std::runtime_error "emitters required and must be an array".
    void parse(ky::StringRange path, const ky::Json& json, SpecLib& lib, ky::RefNoCount<ChangeWatcher> watcher);

    std::vector<const ParticleEmitterSpec*> emitters;
    ParticleColor color{0, 0, 0, 1};
    std::string name;  // the file it was read from; empty inline
};

ParticleEmitterType readEmitterType(const ky::Json& json);
ParticleSort readParticleSort(const ky::Json& json);

// The uniform-emission weights of a mesh's triangles, summing to 1 (equal
// weights when the total area is 0).
std::vector<float> triangleWeights(const EmitterMeshData& mesh);

}  // namespace vorl
