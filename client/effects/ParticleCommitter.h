// vorl::ParticleCommitter and its kinds: each turns one emitter's particles
// into renderer input once a frame. The five quad committers write one
// fixed-size record per particle into a renderer particle group whose shader
// technique expands it into a camera- or axis-facing quad:
//
//   committer            technique        record (16-byte units)
//   Basic                "standard"       3: p, rotation, sx, sy, cameraPush, polyAdjustCenter, 0 × 4
//   AlphaColor           "alpha"          2: p, rotation, sx, sy, cameraPush, alpha
//   Color                "color"          4: p, rotation, sx, sy, cameraPush, polyAdjustCenter,
//                                            t, rampV, 0, 0, colour
//   ColorFlipbook        "colorFlipbook"  4: as Color with the flip-book cell in place of t, rampV
//   VectorFacingColor    "colorvelocity"  5: as Color, then flip-book cell, direction, 0, colour
//
// The others: Mesh ("Default", 4: p, t, sx, sy, polyAdjustCenter, rampV,
// orientation, colour; one mesh per particle), PointLight (one scene light
// per particle, no group), Beam and String ("string", 6: a ribbon segment
// from one point to the next with widths, texture coordinates and colours).
//
// p is the position in world space, t the normalized age, sx and sy the
// particle's sizes times the look's size curves at t, the colour the look's
// colour curves at t times the particle's colour times the tint (the
// system's colour the emitter spec's "useArmyColor" names).
//
// A group with no room logs "Particle system overflow." and the frame's
// records are dropped; the next frame tries again.
//
// Threads: setup and commit run on the thread that updates the particle
// system; the renderer groups lock themselves.
#pragma once

#include <cstdint>
#include <vector>

#include "client/effects/ColorCurves.h"
#include "client/effects/Particle.h"
#include "ky/AABB.h"
#include "ky/Mat4.h"
#include "ky/Ref.h"
#include "vorl/resources/Material.h"

namespace vorl {

class BaseParticleEmitter;
class ParticleSystem;
class StandardStringParticleEmitter;
struct ParticleEmitterSpec;
namespace ren {
class LightInstance;
class LightingEnvironment;
class ParticleGroup;
class ParticleGroupCollection;
}  // namespace ren

class ParticleCommitter {
public:
    explicit ParticleCommitter(ren::LightingEnvironment* lighting) : lightingEnvironment(lighting) {}
    virtual ~ParticleCommitter();
    ParticleCommitter(const ParticleCommitter&) = delete;
    ParticleCommitter& operator=(const ParticleCommitter&) = delete;

    // Once, from the emitter's start.
    virtual void setup(BaseParticleEmitter* emitter, std::vector<Particle>* particles, ParticleSystem* system,
                       ren::ParticleGroupCollection* collection, const ParticleEmitterSpec* spec, Material material);
    // `colors`: the system's three RGBA colours (the effect's, the owner's
    // primary and secondary).
    virtual void commit(const ky::Mat4& world, const ParticleColor colors[3], void* context) = 0;

    std::vector<Particle>* particles = nullptr;
    ky::Ref<ren::ParticleGroup> group;
    ren::LightingEnvironment* lightingEnvironment;  // the system's, for point lights
    BaseParticleEmitter* emitter = nullptr;
    Material material;
    // The emitter's distance test of this frame; cleared when its list empties.
    bool visible = false;

    // The group's bounding sphere: the box centre and the largest half
    // extent × 1.7331022. Nothing without a group or for an empty box.
    void setGroupBounds(const ky::AABB& box);

protected:
    // The quad committers' setup: the group of (units, technique).
    void setupGroup(BaseParticleEmitter* emitter, std::vector<Particle>* particles,
                    ren::ParticleGroupCollection* collection, const ParticleEmitterSpec* spec, Material material,
                    uint64_t units, const char* technique);
    // Room for n records, or null after logging the overflow.
    float* allocateRecords(uint64_t n);
    bool ready() const;
};

class BasicParticleCommitter : public ParticleCommitter {
public:
    using ParticleCommitter::ParticleCommitter;
    void setup(BaseParticleEmitter*, std::vector<Particle>*, ParticleSystem*, ren::ParticleGroupCollection*,
               const ParticleEmitterSpec*, Material) override;
    void commit(const ky::Mat4& world, const ParticleColor colors[3], void* context) override;
};

class AlphaColorParticleCommitter : public ParticleCommitter {
public:
    using ParticleCommitter::ParticleCommitter;
    void setup(BaseParticleEmitter*, std::vector<Particle>*, ParticleSystem*, ren::ParticleGroupCollection*,
               const ParticleEmitterSpec*, Material) override;
    void commit(const ky::Mat4& world, const ParticleColor colors[3], void* context) override;
};

class ColorParticleCommitter : public ParticleCommitter {
public:
    using ParticleCommitter::ParticleCommitter;
    void setup(BaseParticleEmitter*, std::vector<Particle>*, ParticleSystem*, ren::ParticleGroupCollection*,
               const ParticleEmitterSpec*, Material) override;
    void commit(const ky::Mat4& world, const ParticleColor colors[3], void* context) override;
};

class ColorFlipbookParticleCommitter : public ParticleCommitter {
public:
    using ParticleCommitter::ParticleCommitter;
    void setup(BaseParticleEmitter*, std::vector<Particle>*, ParticleSystem*, ren::ParticleGroupCollection*,
               const ParticleEmitterSpec*, Material) override;
    void commit(const ky::Mat4& world, const ParticleColor colors[3], void* context) override;
};

class VectorFacingColorParticleCommitter : public ParticleCommitter {
public:
    using ParticleCommitter::ParticleCommitter;
    void setup(BaseParticleEmitter*, std::vector<Particle>*, ParticleSystem*, ren::ParticleGroupCollection*,
               const ParticleEmitterSpec*, Material) override;
    void commit(const ky::Mat4& world, const ParticleColor colors[3], void* context) override;
};

class MeshParticleCommitter : public ParticleCommitter {
public:
    MeshParticleCommitter(ren::LightingEnvironment* lighting, ky::Ref<class Mesh> mesh);
    ~MeshParticleCommitter() override;
    // A material of its own for the look's shader and parameters; the one
    // handed in is not used.
    void setup(BaseParticleEmitter*, std::vector<Particle>*, ParticleSystem*, ren::ParticleGroupCollection*,
               const ParticleEmitterSpec*, Material) override;
    void commit(const ky::Mat4& world, const ParticleColor colors[3], void* context) override;

private:
    ky::Ref<class Mesh> mesh;
    bool worldSpace = false;
};

class PointLightParticleCommitter : public ParticleCommitter {
public:
    using ParticleCommitter::ParticleCommitter;
    // Removes and releases every light.
    ~PointLightParticleCommitter() override;
    void setup(BaseParticleEmitter*, std::vector<Particle>*, ParticleSystem*, ren::ParticleGroupCollection*,
               const ParticleEmitterSpec*, Material) override;
    void commit(const ky::Mat4& world, const ParticleColor colors[3], void* context) override;

    // Light i serves particle i; surplus ones are kept disabled.
    std::vector<ky::Ref<ren::LightInstance>> lights;

private:
    void releaseLights();
};

class BeamParticleCommitter : public ParticleCommitter {
public:
    using ParticleCommitter::ParticleCommitter;
    void setup(BaseParticleEmitter*, std::vector<Particle>*, ParticleSystem*, ren::ParticleGroupCollection*,
               const ParticleEmitterSpec*, Material) override;
    void commit(const ky::Mat4& world, const ParticleColor colors[3], void* context) override;
};

class StringParticleCommitter : public ParticleCommitter {
public:
    using ParticleCommitter::ParticleCommitter;
    void setup(BaseParticleEmitter*, std::vector<Particle>*, ParticleSystem*, ren::ParticleGroupCollection*,
               const ParticleEmitterSpec*, Material) override;
    void commit(const ky::Mat4& world, const ParticleColor colors[3], void* context) override;

private:
    const StandardStringParticleEmitter* stringEmitter = nullptr;
};

}  // namespace vorl
