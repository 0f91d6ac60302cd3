// Running effects without a window: emitters born from real specs, their
// clocks, draws, bursts, forces and kinds; the records each committer hands
// the renderer, byte for byte; the world's life of systems, its level of
// detail and its workers; sets and handles. The renderer side keeps its
// records in memory (EffectTestSupport.h); the pixel tests draw them.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <map>
#include <string>
#include <thread>

#include "EffectTestSupport.h"
#include "client/effects/BeamParticleGroup.h"
#include "client/effects/ParticleCommitter.h"
#include "client/effects/ParticleEmitter.h"
#include "client/effects/ParticleEmitterSpec.h"
#include "client/effects/ParticleSpec.h"
#include "client/effects/ParticleSystemSet.h"
#include "client/effects/ParticleWorld.h"
#include "ky/Quat.h"
#include "vorl/render/Scene.h"
#include "vorl/console/ConsoleRegistry.h"
#include "vorl/render/NullRenderer.h"
#include "vorl/threads/AsyncParallelForDriver.h"
#include "vorl/tests/SpecTestUtil.h"

namespace vorl {
namespace {

using effects_test::KeptLighting;
using effects_test::MemoryParticleGroup;
using effects_test::MemoryParticleSystem;

constexpr float kFrame = 1.0f / 60.0f;

class MemoryRenderer : public ren::NullRenderer {
public:
    ky::Ref<ren::ParticleSystem> createParticleSystem(ren::Scene*, ren::LightingEnvironment* l) override
    {
        system = new MemoryParticleSystem;
        system->lighting = l;
        return system.get();
    }
    ky::Ref<MemoryParticleSystem> system;
};

struct NoPhysics : ParticlePhysicsInterface {
    ky::Vec3<float> snapToSurface(const ky::Vec3<float>& p, float) override { return p; }
};

class Particles : public spec_test::SpecFixture {
protected:
    Particles()
    {
        scene = renderer.createScene();
        lighting = ky::Ref<ren::LightingEnvironment>(new KeptLighting);
        world = std::make_unique<ParticleWorld>(renderer, nullptr, scene, lighting, &driver);
    }
    ~Particles() override { world.reset(); }

    const ParticleEmitterSpec* emitterSpec(const std::string& json)
    {
        const std::string path = "/qv/e" + std::to_string(++n) + ".json";
        write(path, json);
        const ParticleEmitterSpec* e = lib->get<ParticleEmitterSpec>(path);
        EXPECT_TRUE(e) << json << log.all();
        return e;
    }
    const ParticleSystemSpec* effect(const std::string& json)
    {
        const std::string path = "/qv/effects/specs/f" + std::to_string(++n) + ".pfx";
        write(path, json);
        const ParticleSystemSpec* s = lib->get<ParticleSystemSpec>(path);
        EXPECT_TRUE(s) << json << log.all();
        return s;
    }
    // A lone emitter of the kind its JSON names, started without a
    // renderer.
    template <class Kind = StandardParticleEmitter>
    ky::Ref<Kind> lone(const std::string& json, uint32_t seed = 1)
    {
        ky::Ref<Kind> e(new Kind(nullptr, emitterSpec(json), &physics, nullptr, seed));
        e->start(nullptr, Material());
        return e;
    }
    ParticleSystem* place(const ParticleSystemSpec* spec, ky::Vec3<float> at = {})
    {
        auto* s = new ParticleSystem(spec, world->physics, world.get(), world->getRenderSystem(),
                                     world->getLightingEnvironment());
        s->setParentTransform(ky::Mat4::fromTranslation(at));
        return s;
    }
    void frame(float dt = kFrame) { world->update(dt, nullptr, viewers); }
    MemoryParticleSystem& memory() { return *renderer.system; }
    MemoryParticleGroup* onlyGroup()
    {
        auto groups = memory().groups();
        return groups.size() == 1 ? groups[0] : nullptr;
    }

    AsyncParallelForDriver driver{2};
    MemoryRenderer renderer;
    ky::Ref<ren::Scene> scene;
    ky::Ref<ren::LightingEnvironment> lighting;
    std::unique_ptr<ParticleWorld> world;
    std::vector<ParticleViewer> viewers{ParticleViewer{{0, 0, 0}}};
    NoPhysics physics;
    int n = 0;
};

TEST(ParticleRandomTest, SeedsAndDraws)
{
    EXPECT_EQ(ParticleRandom(0).state, 1u);
    EXPECT_EQ(ParticleRandom(1).state, 2463534242u);
    EXPECT_EQ(ParticleRandom(0x80000000u).state, 1u);  // would scramble to 0, where xorshift stays
    ParticleRandom r(7);
    uint32_t x = 7u * 2463534242u;
    for (int i = 0; i < 5; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        EXPECT_EQ(r.next(), x);
    }
    ParticleRandom u(3);
    for (int i = 0; i < 1000; ++i) {
        const float f = u.uniform();
        ASSERT_GE(f, 0.0f);
        ASSERT_LT(f, 1.0f);
    }
    ParticleRandom s(9);
    EXPECT_EQ(s.spread(4, 0), 4.0f);
    for (int i = 0; i < 100; ++i) {
        const ky::Vec3<float> v = s.unitVector();
        ASSERT_NEAR(ky::length(v), 1.0f, 1e-5);
    }
}

TEST_F(Particles, RateCarriesItsRemainderAndTheBudgetStopsIt)
{
    auto e = lone(R"({"spec": {}, "emissionRate": 10, "lifetime": 100, "emitterLifetime": 100, "maxParticles": 4})");
    EmitterFrame f;
    f.dt = kFrame;
    std::vector<size_t> counts;
    for (int i = 0; i < 30; ++i) {
        e->update(f);
        counts.push_back(e->particleCount());
    }
    // One a sixth of a second's frames, the remainder carried; the budget of 4 holds.
    EXPECT_EQ(counts[4], 0u);
    EXPECT_EQ(counts[5], 1u);
    EXPECT_EQ(counts[11], 2u);
    EXPECT_EQ(counts[23], 4u);
    EXPECT_EQ(counts[29], 4u);

    // A late start's step is the system's whole age: a rate times an age
    // past every integer range gives the budget, not an overflow.
    auto late = lone(R"({"spec": {}, "emissionRate": 1e30, "lifetime": -1, "emitterLifetime": 1e30,
        "maxParticles": 7})");
    EmitterFrame whole;
    whole.dt = 1e30f;
    late->update(whole);
    EXPECT_EQ(late->particleCount(), 7u);
}

TEST_F(Particles, BurstsFireInTheirWindow)
{
    auto e = lone(R"({"spec": {}, "emissionBursts": [{"count": 5}, {"count": 3, "time": 0.5}], "lifetime": 100,
        "emitterLifetime": 10})");
    EmitterFrame f;
    f.dt = kFrame;
    e->update(f);
    EXPECT_EQ(e->particleCount(), 5u);  // a burst at 0 fires on the first frame
    size_t before = 0;
    int fired = -1;
    for (int i = 1; i < 60; ++i) {
        before = e->particleCount();
        e->update(f);
        if (e->particleCount() != before)
            fired = i;
    }
    EXPECT_EQ(e->particleCount(), 8u);
    EXPECT_EQ(fired, 29);  // the thirtieth: its window [time - dt, time) holds 0.5

    // A range of either sign gives count ± |range|, and a huge one neither
    // overflows nor goes negative.
    auto ranged = lone(R"({"spec": {}, "emissionBursts": [[0, 5, -3], [0, 2147483647, 2147483647]],
        "lifetime": 100, "maxParticles": 100000})");
    ranged->update(f);
    EXPECT_GE(ranged->particleCount(), 2u);
    EXPECT_LE(ranged->particleCount(), 100000u);
}

TEST_F(Particles, DelayAndLoops)
{
    auto delayed = lone(R"({"spec": {}, "delay": 0.5, "emissionBursts": 1, "emissionRate": 6000, "lifetime": 100,
        "emitterLifetime": 10, "maxParticles": 100000})");
    EmitterFrame f;
    f.dt = 0.25f;
    EXPECT_EQ(delayed->update(f), 1);
    EXPECT_EQ(delayed->particleCount(), 0u);
    delayed->update(f);  // the delay's last quarter: the clock starts
    const size_t started = delayed->particleCount();
    EXPECT_GT(started, 1u);
    // The delay is over: a much shorter frame does not wait again.
    f.dt = 0.001f;
    delayed->update(f);
    EXPECT_GT(delayed->particleCount(), started);

    // Loops: loopCount 2 wraps the clock once, from endLoop 3 to startLoop 1.
    auto looping = lone(R"({"spec": {}, "emissionRate": 0, "bLoop": true, "loopCount": 2, "startLoop": 1, "endLoop": 3,
        "emitterLifetime": 4, "lifetime": 1})");
    f.dt = 1.0f;
    std::vector<bool> alive;
    for (int i = 0; i < 7; ++i) {
        looping->update(f);
        alive.push_back(looping->isAlive());
    }
    // 1, 2, 3, then 4 wraps to fmod(4, 3) + 1 = 2; then 3, 4 (the second
    // pass of 3 runs on), and 5 is past the lifetime of 4.
    EXPECT_EQ(alive, (std::vector<bool>{true, true, true, true, true, true, false}));

    // A loop end of 0 (no endLoop, no lifetime) would make the clock NaN.
    auto zero = lone(R"({"spec": {}, "emitterLifetime": 0, "lifetime": 1})");
    f.dt = kFrame;
    for (int i = 0; i < 3; ++i)
        zero->update(f);
    EXPECT_FALSE(zero->isAlive());
}

TEST_F(Particles, TwoBirthsInOneFrameAndTheirCatchUp)
{
    auto local = lone(R"({"spec": {}, "emissionBursts": 2, "lifetime": 10})");
    EmitterFrame f;
    f.dt = 1.0f / 30.0f;
    local->update(f);
    ASSERT_EQ(local->particles.size(), 2u);
    EXPECT_FLOAT_EQ(local->particles[0].age, 1.0f / 60.0f);
    EXPECT_FLOAT_EQ(local->particles[1].age, 0);

    // In world space with interpolateSpawn, the first lies half-way back
    // toward last frame's position.
    auto moving = lone(R"({"spec": {}, "emissionBursts": 2, "lifetime": 10, "useWorldSpace": true, "velocity": 0})");
    f.previousWorld = ky::Mat4::fromTranslation({0, 0, 0});
    f.world = ky::Mat4::fromTranslation({10, 0, 0});
    moving->update(f);
    ASSERT_EQ(moving->particles.size(), 2u);
    EXPECT_NEAR(moving->particles[0].position.x, 5, 1e-4);
    EXPECT_NEAR(moving->particles[1].position.x, 10, 1e-4);
}

TEST_F(Particles, ForcesApplyInSixtiethSteps)
{
    // accelX 60: one unit per second for each step of 1/60 s.
    auto e = lone(R"({"spec": {}, "emissionBursts": 1, "lifetime": 10, "accelX": 60, "velocity": 0})");
    EmitterFrame f;
    f.dt = kFrame;
    e->update(f);
    e->update(f);
    EXPECT_NEAR(e->particles[0].velocity.x, 1, 1e-5);
    f.dt = 1.0f / 30.0f;
    e->update(f);
    EXPECT_NEAR(e->particles[0].velocity.x, 3, 1e-5);
    f.dt = 0.01f;  // no whole step yet: carried
    e->update(f);
    EXPECT_NEAR(e->particles[0].velocity.x, 3, 1e-5);
    e->update(f);
    EXPECT_NEAR(e->particles[0].velocity.x, 4, 1e-5);

    auto dragged = lone(R"({"spec": {}, "emissionBursts": 1, "lifetime": 10, "drag": 0.5, "velocityX": 1, "velocity": 8})");
    f.dt = kFrame;
    dragged->update(f);
    f.dt = 1.0f / 30.0f;
    dragged->update(f);
    EXPECT_NEAR(dragged->particles[0].velocity.x, 2, 1e-5);  // 8 × 0.5²
}

TEST_F(Particles, SizesAndSpawnShapes)
{
    // sizeConstantAspect with sizeX 2, sizeY 4 and a range: sy keeps the ratio.
    auto sizes = lone(R"({"spec": {}, "emissionBursts": 50, "lifetime": 1, "sizeX": 2, "sizeY": 4, "sizeRangeX": 1,
        "sizeConstantAspect": true})");
    EmitterFrame f;
    f.dt = kFrame;
    sizes->update(f);
    for (const Particle& p : sizes->particles)
        ASSERT_NEAR(p.sizeY, 2 * p.sizeX, 1e-4);
    auto flips = lone(R"({"spec": {}, "emissionBursts": 200, "lifetime": 1, "sizeRandomFlipX": true})");
    flips->update(f);
    int negative = 0;
    for (const Particle& p : flips->particles)
        negative += p.sizeX < 0;
    EXPECT_GT(negative, 60);
    EXPECT_LT(negative, 140);

    auto upper = lone(R"({"spec": {}, "type": "SPHEROID", "offsetZ": 2, "offsetRangeX": 1, "offsetRangeY": 1,
        "offsetRangeZ": 1, "offsetAllowNegZ": false, "emissionBursts": 200, "lifetime": 1})");
    upper->update(f);
    for (const Particle& p : upper->particles) {
        ASSERT_GE(p.position.z, 2.0f);
        ASSERT_LE(ky::length(p.position - ky::Vec3<float>{0, 0, 2}), 1.0f + 1e-5f);
    }
    auto face = lone(R"({"spec": {}, "type": "BOX_X", "offsetRangeY": 0, "offsetRangeZ": 2, "emissionBursts": 50,
        "lifetime": 1})");
    face->update(f);
    // With r.y = 0 the face across y is all but always the one: y stays 0.
    for (const Particle& p : face->particles) {
        ASSERT_EQ(p.position.y, 0.0f);
        ASSERT_LE(std::fabs(p.position.z), 2.0f);
    }
    // A zero shape direction and no per-axis velocity: born at rest.
    auto rest = lone(R"({"spec": {}, "useShapeVelocityDir": true, "emissionBursts": 3, "lifetime": 1, "velocity": 5})");
    rest->update(f);
    for (const Particle& p : rest->particles)
        EXPECT_EQ(p.velocity, (ky::Vec3<float>{0, 0, 0}));
}

TEST_F(Particles, PathEmittersLayTheirParticlesAlongThePath)
{
    auto line = lone<StandardPathParticleEmitter>(
        R"({"spec": {}, "emissionRate": 10, "lifetime": 2, "pathX": [[0, 0], [2, 20]], "maxParticles": 100})");
    EmitterFrame f;
    f.dt = 0.05f;
    EXPECT_EQ(line->update(f), 20);
    ASSERT_EQ(line->particles.size(), 20u);
    for (size_t i = 0; i < 20; ++i) {
        EXPECT_NEAR(line->particles[i].age - line->particles[0].age, 0.1f * float(i), 1e-4);
        EXPECT_NEAR(line->particles[i].lifetime, 2, 1e-4);
        EXPECT_NEAR(line->particles[i].position.x, line->particles[i].age * 10, 1e-3);
    }
    auto circle = lone<StandardPathParticleEmitter>(
        R"({"spec": {}, "emissionRate": 4, "lifetime": 1, "pathRadius": 5, "pathTheta": [[0, 0], [1, 360]]})");
    f.pathScale = 2;
    circle->update(f);
    ASSERT_EQ(circle->particles.size(), 4u);
    for (const Particle& p : circle->particles) {
        EXPECT_NEAR(std::hypot(p.position.x, p.position.y), 10, 1e-3);
        EXPECT_NEAR(p.position.z, 0, 1e-6);
    }
}

TEST_F(Particles, BeamsSpanTheirTarget)
{
    EmitterFrame f;
    f.dt = kFrame;
    f.targetPoint = {10, 0, 0};
    struct Case {
        const char* json;
        size_t count;
    };
    const Case cases[] = {
        {R"({"spec": {"shape": "Beam"}, "beamSegmentLength": 2, "emissionRate": 600, "lifetime": 1, "maxParticles": 64})", 6},
        {R"({"spec": {"shape": "Beam"}, "beamSegmentLength": 0, "emissionRate": 600, "lifetime": 1, "maxParticles": 1})", 2},
        {R"({"spec": {"shape": "Beam"}, "beamSegmentLength": 2, "emissionRate": 600, "lifetime": 1, "maxParticles": 1})", 2},
    };
    for (const Case& c : cases) {
        auto beam = lone<StandardBeamParticleEmitter>(c.json);
        beam->update(f);
        ASSERT_EQ(beam->particles.size(), c.count) << c.json;
        EXPECT_NEAR(beam->particles.back().position.x, 10, 1e-4) << c.json;
        for (const Particle& p : beam->particles)
            ASSERT_TRUE(std::isfinite(p.position.x)) << c.json;
    }
    auto beam = lone<StandardBeamParticleEmitter>(cases[0].json);
    beam->update(f);
    EXPECT_NEAR(beam->particles[1].position.x, 2, 1e-4);
    // While one particle is younger than its lifetime, no new chain is born:
    // the chain follows its target instead.
    f.targetPoint = {0, 10, 0};
    beam->update(f);
    ASSERT_EQ(beam->particles.size(), 6u);
    EXPECT_NEAR(beam->particles.back().position.x, 0, 1e-4);
    EXPECT_NEAR(beam->particles.back().position.y, 10, 1e-4);
    // No target: every anchor at the origin.
    auto free = lone<StandardBeamParticleEmitter>(cases[0].json);
    f.targetPoint = EmitterFrame().targetPoint;
    free->update(f);
    for (const Particle& p : free->particles)
        EXPECT_EQ(p.position, (ky::Vec3<float>{0, 0, 0}));
}

// One system of one emitter that spawns one particle at (1, 2, 3) in a
// system placed at (10, 0, 0): the record each look writes.
TEST_F(Particles, EachCommitterWritesItsRecord)
{
    struct Case {
        const char* look;
        const char* technique;
        uint64_t units;
        std::vector<float> record;
    };
    const std::string emitter =
        R"(, "offsetX": 1, "offsetY": 2, "offsetZ": 3, "velocity": 0, "emissionBursts": 1, "lifetime": 4,
        "red": 0.5, "green": 0.25, "blue": 1, "alpha": 0.5, "rampV": 0.75, "rotation": 0.5, "sizeX": 2, "sizeY": 3})";
    const Case cases[] = {
        {R"({"dataChannelFormat": "Position", "cameraPush": 0.25, "polyAdjustCenter": 0.125})", "standard", 3,
         {11, 2, 3, 0.5f, 2, 3, 0.25f, 0.125f, 0, 0, 0, 0}},
        {R"({"dataChannelFormat": "PositionWithAlpha", "alpha": 0.75})", "alpha", 2, {11, 2, 3, 0.5f, 2, 3, 0, 0.75f}},
        {R"({"red": 2})", "color", 4, {11, 2, 3, 0.5f, 2, 3, 0, 0, 0, 0.75f, 0, 0, 1, 0.25f, 1, 0.5f}},
        {R"({"flipBookColumns": 2, "flipBookRows": 2})", "colorFlipbook", 4,
         {11, 2, 3, 0.5f, 2, 3, 0, 0, 0, 0, 0, 0, 0.5f, 0.25f, 1, 0.5f}},
        {R"({"facing": "AxialY"})", "colorvelocity", 5,
         {11, 2, 3, 0.5f, 2, 3, 0, 0, 0, 0.75f, 0, 0, 0, 1, 0, 0, 0.5f, 0.25f, 1, 0.5f}},
        {R"({"shape": "Mesh", "shader": "meshParticle", "facing": "EmitterZ"})", "Default", 4,
         {11, 2, 3, 0, 2, 3, 0, 0.75f, 0, 0, std::sin(0.25f), std::cos(0.25f), 0.5f, 0.25f, 1, 0.5f}},
    };
    for (const Case& c : cases) {
        const ParticleSystemSpec* spec =
            effect(std::string(R"({"emitters": [{"spec": )") + c.look + emitter + "]}");
        ParticleSystem* s = place(spec, {10, 0, 0});
        frame();  // in range: starts at once
        ASSERT_FALSE(memory().groups().empty()) << c.look;
        MemoryParticleGroup* g = memory().groups().back();
        EXPECT_EQ(g->technique, c.technique) << c.look;
        EXPECT_EQ(g->units, c.units) << c.look;
        ASSERT_EQ(g->records(), 1u) << c.look;
        const float* r = g->record(0);
        for (size_t i = 0; i < c.record.size(); ++i)
            EXPECT_NEAR(r[i], c.record[i], 1e-5) << c.look << " float " << i;
        EXPECT_EQ(c.record.size(), c.units * 4) << c.look;
        s->kill();
        g->clear();
    }
}

TEST_F(Particles, QuadBoundsHoldEveryParticle)
{
    const ParticleEmitterSpec* e = emitterSpec(R"({"spec": {}, "lifetime": 4})");
    ky::Ref<MemoryParticleSystem> system(new MemoryParticleSystem);
    auto collection = system->createGroupCollection(false);
    auto committer = std::make_unique<ColorParticleCommitter>(nullptr);
    ColorParticleCommitter* c = committer.get();
    ky::Ref<StandardParticleEmitter> emitter(new StandardParticleEmitter(std::move(committer), e, &physics, nullptr, 1));
    emitter->start(collection.get(), Material());
    for (float at : {0.0f, 10.0f}) {
        Particle p;
        p.position = {at, 0, 0};
        p.sizeX = 2;
        p.sizeY = 1;
        p.lifetime = 1;
        emitter->particles.push_back(p);
    }
    c->visible = true;
    const ParticleColor colors[3] = {{1, 1, 1, 1}, {1, 1, 1, 1}, {1, 1, 1, 1}};
    c->commit(ky::Mat4(), colors, nullptr);
    auto* g = static_cast<MemoryParticleGroup*>(c->group.get());
    EXPECT_EQ(std::vector<float>(g->bounds, g->bounds + 4), (std::vector<float>{5, 0, 0, 6 * 1.7331022f}));

    // Out of range: nothing is allocated. A full group logs and writes nothing.
    c->visible = false;
    g->clear();
    const int before = g->allocations;
    c->commit(ky::Mat4(), colors, nullptr);
    EXPECT_EQ(g->allocations, before);
    c->visible = true;
    g->capacity = 1;
    log.lines.clear();
    c->commit(ky::Mat4(), colors, nullptr);
    EXPECT_EQ(g->records(), 0u);
    EXPECT_TRUE(log.contains("Particle system overflow."));
}

TEST_F(Particles, PointLightsFollowTheirParticles)
{
    const ParticleEmitterSpec* e = emitterSpec(R"({"spec": {"shape": "PointLight", "size": 3}, "lifetime": 4})");
    auto& kept = static_cast<KeptLighting&>(*lighting);
    auto committer = std::make_unique<PointLightParticleCommitter>(lighting.get());
    PointLightParticleCommitter* c = committer.get();
    ky::Ref<StandardParticleEmitter> emitter(new StandardParticleEmitter(std::move(committer), e, &physics, nullptr, 1));
    emitter->start(nullptr, Material());
    auto fill = [&](size_t count) {
        emitter->particles.assign(count, Particle());
        for (size_t i = 0; i < count; ++i) {
            Particle& p = emitter->particles[i];
            p.position = {float(i), 0, 0};
            p.sizeX = 1;
            p.lifetime = 1;
            p.color = {1, 1, 1, 0.5f};
        }
    };
    const ParticleColor colors[3] = {{1, 1, 1, 1}, {1, 1, 1, 1}, {1, 1, 1, 1}};
    c->visible = true;
    fill(8);
    c->commit(ky::Mat4::fromTranslation({0, 5, 0}), colors, nullptr);
    ASSERT_EQ(kept.lights.size(), 8u);
    EXPECT_EQ(kept.lights[3]->position, (ky::Vec3<float>{3, 5, 0}));
    EXPECT_FLOAT_EQ(kept.lights[3]->radius, 3);
    EXPECT_FLOAT_EQ(kept.lights[3]->color.w, 0.25f);  // alpha 0.5 squared
    fill(5);
    c->commit(ky::Mat4(), colors, nullptr);
    int on = 0;
    for (auto& l : kept.lights)
        on += l->enabled;
    EXPECT_EQ(on, 5);  // lights 5 to 7 go dark; 0 to 4 shine
    EXPECT_TRUE(kept.lights[4]->enabled);
    c->visible = false;
    c->commit(ky::Mat4(), colors, nullptr);
    EXPECT_TRUE(c->lights.empty());
    for (auto& l : kept.lights)
        EXPECT_TRUE(l->released);
}

TEST_F(Particles, StringsAndBeamsWriteSegments)
{
    // A local trail in a system at (0, 0, 5): its points reach the world
    // through the system's transform, and the last segment ends at the emitter.
    const ParticleSystemSpec* trail = effect(R"({"emitters": [{"spec": {"shape": "String", "size": 1},
        "emissionRate": 60, "lifetime": 10, "velocity": 0}]})");
    ParticleSystem* s = place(trail, {0, 0, 5});
    frame();
    for (int i = 0; i < 3; ++i) {
        memory().endFrame();
        s->setParentTransform(ky::Mat4::fromTranslation({float(i), 0, 5}));
        frame();
    }
    ASSERT_FALSE(memory().groups().empty());
    MemoryParticleGroup* g = memory().groups().back();
    ASSERT_EQ(g->technique, "string");
    ASSERT_EQ(g->units, 6u);
    // The first update born two (its step is the system's whole age).
    ASSERT_EQ(g->records(), 4u);
    for (size_t i = 0; i < 4; ++i)
        EXPECT_NEAR(g->record(i)[2], 5, 1e-5) << i;  // z of P0
    const float* last = g->record(3);
    EXPECT_NEAR(last[8], 2, 1e-5);
    EXPECT_NEAR(last[10], 5, 1e-5);
    s->kill();

    const ParticleSystemSpec* beam = effect(R"({"emitters": [{"spec": {"shape": "Beam", "sizeX": 1},
        "beamSegmentLength": 2, "emissionRate": 600, "lifetime": 1, "maxParticles": 64}]})");
    ParticleSystem* b = place(beam);
    b->targetPoint = {10, 0, 0};
    frame();
    memory().endFrame();
    frame();
    ASSERT_FALSE(memory().groups().empty());
    MemoryParticleGroup* bg = memory().groups().back();
    EXPECT_EQ(bg->records(), 5u);  // six points, five segments
    const float* first = bg->record(0);
    EXPECT_NEAR(first[4], -2, 1e-5);  // the point before the first: mirrored
    EXPECT_NEAR(bg->bounds[0], 5, 1e-4);
}

TEST_F(Particles, BeamGroupsFlushTheirNodes)
{
    ky::Ref<BeamParticleGroup> g = world->getBeamSystem().createGroup(nullptr, "particle_line_transparent_nohdr", "", "");
    auto* mem = static_cast<MemoryParticleGroup*>(g->group.get());
    ASSERT_NE(mem, nullptr);
    EXPECT_EQ(mem->technique, "string");
    EXPECT_EQ(mem->sort, 4);
    g->flush();
    g->nodes = {{0, 0, 0, 1}};
    g->flush();
    EXPECT_EQ(mem->allocations, 0);
    EXPECT_EQ(mem->boundsCalls, 0);
    g->nodes = {{0, 0, 0, 1, 1, 0, 0, 1}, {4, 0, 0, 1}, {4, 0, 0, 3}, {4, 6, 0, 1}};
    g->uvLength = 2;
    g->vOffset = 0.5f;
    g->segmentParamA = 7;
    g->segmentParamB = 8;
    g->flush();
    ASSERT_EQ(mem->records(), 3u);
    const float* r = mem->record(0);
    EXPECT_EQ(std::vector<float>(r, r + 24), (std::vector<float>{0, 0, 0, 1, -4, 0, 0, 8, 4, 0, 0, 1, 0.5f, 2, 7, 0,
                                                                 1, 0, 0, 1, 1, 1, 1, 1}));
    EXPECT_EQ(mem->record(1)[13], 0);  // coincident nodes: no change of v
    EXPECT_EQ(mem->record(2)[12], 2.5f);
    // Every node by its own width: the wide third one reaches y = -3, so
    // the box is y -3 to 7 (not -1 to 7, as the first width would give).
    EXPECT_NEAR(mem->bounds[1], 2, 1e-5);
    EXPECT_NEAR(mem->bounds[3], 5 * 1.4144272f, 1e-4);
    // A repeat length of 0 would make every coordinate infinite.
    mem->clear();
    g->uvLength = 0;
    g->flush();
    EXPECT_TRUE(std::isfinite(mem->record(0)[13]));
    mem->clear();
    g->enabled = false;
    g->flush();
    EXPECT_EQ(mem->records(), 0u);
    // A full group drops the frame's segments, logged, and keeps the nodes:
    // the next frame with room draws them.
    g->enabled = true;
    mem->capacity = 2;
    log.lines.clear();
    g->flush();
    EXPECT_EQ(mem->records(), 0u);
    EXPECT_TRUE(log.contains("Particle system overflow")) << log.all();
    EXPECT_FALSE(log.contains("overflow.")) << log.all();
    EXPECT_EQ(g->nodes.size(), 4u);
    mem->capacity = 0;
    g->flush();
    EXPECT_EQ(mem->records(), 3u);
}

TEST_F(Particles, SystemsLiveStartAndDie)
{
    // No emitters: killed at the first update, not left waiting.
    ParticleSystem* none = place(effect(R"({"emitters": []})"));
    // All looping: lives on; a burst that ends kills its system.
    ParticleSystem* looping = place(effect(R"({"emitters": [{"spec": {}, "lifetime": 100}]})"));
    ParticleSystem* once = place(effect(R"({"emitters": [{"spec": {}, "bLoop": false, "emitterLifetime": 0.05,
        "emissionBursts": 1, "lifetime": 0.1}]})"));
    EXPECT_EQ(once->lifetime, 0.05f);
    EXPECT_EQ(looping->lifetime, std::numeric_limits<float>::infinity());
    frame();
    EXPECT_TRUE(none->isKilled());
    frame();
    EXPECT_FALSE(looping->isKilled());
    EXPECT_TRUE(once->isStarted());
    for (int i = 0; i < 12; ++i)
        frame();
    EXPECT_EQ(world->systemCount(), 1u);
    EXPECT_EQ(world->systemAt(0), looping);
    EXPECT_EQ(looping->getWorldIndex(), 0);

    // End distance 0 counts as 1500; out of every viewer's range a system
    // waits, and a deactivated one waiting is killed.
    const ParticleSystemSpec* near = effect(R"({"emitters": [{"spec": {}, "endDistance": 0, "lifetime": 1}]})");
    ParticleSystem* far = place(near, {2000, 0, 0});
    EXPECT_EQ(far->endDistance, 1500);
    frame();
    frame();
    EXPECT_FALSE(far->isStarted());
    far->active = false;
    frame();
    EXPECT_TRUE(far->isKilled());

    // With no viewers every system is at the largest finite distance.
    ParticleSystem* unseen = place(near);
    std::vector<ParticleViewer> nobody;
    world->update(kFrame, nullptr, nobody);
    EXPECT_EQ(unseen->viewerDistance, 3.4028235e38f);

    // A system that first comes in range after its lifetime is killed
    // without emitters.
    // The handle empties when the world destroys it.
    ParticleSystemHandle late(place(effect(R"({"emitters": [{"spec": {}, "bLoop": false, "emitterLifetime": 1,
        "endDistance": 10}]})"), {100, 0, 0}));
    bool started = false;
    for (int i = 0; i < 70 && late; ++i) {
        frame();
        started = started || (late && late->isStarted());
    }
    EXPECT_FALSE(started);
    EXPECT_FALSE(late);
}

// A system in a viewer's range starts at its first update and commits its
// particles there, even when its emitters end within that step (a click's
// flash, a frame of game time that leaps): it used to wait one update for
// its distance, and an effect whose emitters ended within two steps was
// killed before it was ever drawn.
TEST_F(Particles, AShortEffectInRangeCommitsAtItsFirstUpdate)
{
    struct Case {
        float emitterLifetime;
        float dt;
        const char* endDistance;
    };
    const Case cases[] = {
        {0.01f, kFrame, "1000"},   // shorter than one frame
        {0.02f, kFrame, "1000"},   // shorter than two
        {0.1f, 0.2f, "0"},         // one long frame past it; 0 stands for 1500
        {0.1f, 0.06f, "-1"},       // seen from any distance
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.emitterLifetime);
        SCOPED_TRACE(c.dt);
        ParticleSystemHandle s(place(effect(R"({"emitters": [{"spec": {}, "bLoop": false, "velocity": 0,
            "emitterLifetime": )" + std::to_string(c.emitterLifetime) + R"(, "endDistance": )" + c.endDistance +
                                            R"(, "emissionBursts": 3, "lifetime": 0.4}]})"), {20, 0, 0}));
        world->update(c.dt, nullptr, viewers);
        ASSERT_TRUE(s);
        EXPECT_TRUE(s->isStarted());
        EXPECT_NEAR(s->viewerDistance, 20.0f, 1e-4f);
        uint64_t committed = 0;
        for (MemoryParticleGroup* g : memory().groups())
            committed += g->records();
        EXPECT_EQ(committed, 3u);
        s->kill();
        memory().endFrame();
        frame();
    }
    // Out of range a new system still waits, measured but not started.
    ParticleSystemHandle far(place(effect(R"({"emitters": [{"spec": {}, "bLoop": false, "emitterLifetime": 0.5,
        "endDistance": 10, "emissionBursts": 3, "lifetime": 0.4}]})"), {100, 0, 0}));
    frame();
    ASSERT_TRUE(far);
    EXPECT_FALSE(far->isStarted());
    EXPECT_NEAR(far->viewerDistance, 100.0f, 1e-3f);
}

TEST_F(Particles, KillingTwiceEnqueuesOnceAndHandlesEmpty)
{
    const ParticleSystemSpec* spec = effect(R"({"emitters": [{"spec": {}, "lifetime": 100}]})");
    ParticleSystem* a = place(spec);
    ParticleSystem* b = place(spec);
    ParticleSystem* c = place(spec);
    ParticleSystemHandle ha(a), hb(b), copy(hb);
    a->kill();
    a->kill();
    frame();
    EXPECT_FALSE(ha);
    EXPECT_TRUE(ha.isLinkedToItself());
    EXPECT_EQ(world->systemCount(), 2u);
    EXPECT_EQ(c->getWorldIndex(), 0);  // the last moved into the hole
    b->kill();
    frame();
    EXPECT_FALSE(hb);
    EXPECT_FALSE(copy);
    EXPECT_EQ(world->systemAt(0), c);
    // Ids of systems built on several threads do not repeat.
    std::vector<int32_t> ids(8 * 50);
    std::vector<ParticleSystem*> made(ids.size());
    std::vector<std::thread> owners;
    for (int t = 0; t < 8; ++t)
        owners.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) {
                made[size_t(t * 50 + i)] = place(spec);
                ids[size_t(t * 50 + i)] = made[size_t(t * 50 + i)]->getId();
            }
        });
    for (auto& o : owners)
        o.join();
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end());
}

TEST_F(Particles, AFollowerOfANamelessEmitterFollowsNone)
{
    const ParticleSystemSpec* spec = effect(R"({"emitters": [
        {"spec": {}, "type": "EMITTER", "linkIndex": 7, "emissionRate": 60, "lifetime": 1, "offsetX": 3},
        {"spec": {}, "type": "EMITTER", "linkIndex": -1, "emissionRate": 60, "lifetime": 1, "offsetX": 4},
        {"spec": {}, "type": "EMITTER", "linkIndex": 0, "emissionRate": 60, "lifetime": 1}]})");
    ParticleSystem* s = place(spec);
    for (int i = 0; i < 3; ++i)
        frame();
    const auto& e = s->getEmitters();
    ASSERT_EQ(e.size(), 3u);
    EXPECT_NEAR(e[0]->particles.back().position.x, 3, 1e-5);  // around the origin
    EXPECT_NEAR(e[1]->particles.back().position.x, 4, 1e-5);
    // The third follows the first, at its particles' positions.
    EXPECT_GT(e[2]->particleCount(), 0u);
    EXPECT_NEAR(e[2]->particles.back().position.x, 3, 1e-5);
}

TEST_F(Particles, TheLodSwitchIsTheConsoleVariable)
{
    const ParticleSystemSpec* spec = effect(R"({"emitters": [{"spec": {}, "startDistance": 50, "lifetime": 100,
        "emissionRate": 60}]})");
    ParticleSystem* s = place(spec, {10, 0, 0});
    for (int i = 0; i < 3; ++i)
        frame();
    ASSERT_FALSE(memory().groups().empty());
    MemoryParticleGroup* g = memory().groups().back();
    EXPECT_EQ(g->records(), 0u);  // nearer than the start distance
    ASSERT_TRUE(ConsoleRegistry::instance().findVariable("debug.DisableParticleLOD"));
    ConsoleRegistry::instance().runCommand("set", {"debug.DisableParticleLOD", "true"});
    EXPECT_TRUE(particleLodDisabled());
    memory().endFrame();
    frame();
    EXPECT_GT(g->records(), 0u);
    ConsoleRegistry::instance().runCommand("set", {"debug.DisableParticleLOD", "false"});
    EXPECT_FALSE(particleLodDisabled());
    // A second world shares the one variable.
    {
        ParticleWorld second(renderer, nullptr, scene, lighting, &driver);
    }
    EXPECT_TRUE(ConsoleRegistry::instance().findVariable("debug.DisableParticleLOD"));
    s->kill();
}

TEST_F(Particles, SetsPlaceMoveAndEndTheirSystems)
{
    const ParticleSystemSpec* spec = effect(R"({"emitters": [{"spec": {}, "lifetime": 100}]})");
    ParticleSystemSet empty(nullptr);
    EXPECT_FALSE(empty.createSystem(spec, {}, {}));
    ParticleSystemSet set(world.get());
    ParticleSystemHandle nothing = set.createSystem(nullptr, {}, {});
    EXPECT_FALSE(nothing);
    EXPECT_TRUE(nothing.isLinkedToItself());

    ParticleSystemHandle loose = set.createSystem(spec, {1, 2, 3}, {});
    EXPECT_EQ(loose->getWorldTransform().translation(), (ky::Vec3<float>{1, 2, 3}));
    EXPECT_EQ(loose->colors[1], (ParticleColor{1, 1, 1, 1}));
    set.overrideColors = true;
    set.primaryColor = {1, 0, 0, 1};
    ParticleSystemHandle a = set.createAttachedSystem(spec, {0, 1, 0}, {});
    ParticleSystemHandle b = set.createAttachedSystem(spec, {0, 2, 0}, {});
    ParticleSystemHandle c = set.createAttachedSystem(spec, {0, 3, 0}, {});
    EXPECT_EQ(a->colors[1], (ParticleColor{1, 0, 0, 1}));
    ASSERT_EQ(set.attachedSystems.size(), 3u);
    b->kill();
    frame();
    // The owner moves: b's handle goes, and c right after it still moves.
    set.setTransform(ky::Mat4::fromTranslation({10, 0, 0}));
    EXPECT_EQ(set.attachedSystems.size(), 2u);
    EXPECT_EQ(c->getWorldTransform().translation(), (ky::Vec3<float>{10, 3, 0}));
    EXPECT_EQ(a->getWorldTransform().translation(), (ky::Vec3<float>{10, 1, 0}));
    EXPECT_EQ(loose->getWorldTransform().translation(), (ky::Vec3<float>{1, 2, 3}));
    set.ownedSystems.push_back(loose);
    ParticleSystem* attached = a.get();
    {
        ParticleSystemSet gone(world.get());
        gone.attachedSystems.push_back(ParticleSystemHandle());
    }
    set.~ParticleSystemSet();  // as its owner dies
    new (&set) ParticleSystemSet(nullptr);
    EXPECT_TRUE(loose->isKilled());
    EXPECT_FALSE(attached->active);
    EXPECT_FALSE(attached->isKilled());
}

// An owner that changes planet moves its set: what ran in the old world
// ends there as at the set's end (owned killed, attached fading, others left
// running), and what the owner starts next runs in the new world.
TEST_F(Particles, ASetMovedToAnotherWorldEndsItsSystemsThereAndStartsHere)
{
    const ParticleSystemSpec* spec = effect(R"({"emitters": [{"spec": {}, "lifetime": 100}]})");
    ParticleWorld next(renderer, nullptr, scene, lighting, &driver);
    ParticleSystemSet set(world.get());
    ParticleSystemHandle owned = set.createSystem(spec, {}, {});
    set.ownedSystems.push_back(owned);
    ParticleSystemHandle attached = set.createAttachedSystem(spec, {0, 1, 0}, {});
    ParticleSystemHandle other = set.createSystem(spec, {}, {});
    set.otherSystems.push_back(other);
    set.moveTo(world.get());  // the same world: nothing ends
    EXPECT_FALSE(owned->isKilled());
    EXPECT_TRUE(attached->active);
    EXPECT_EQ(set.attachedSystems.size(), 1u);

    set.moveTo(&next);
    EXPECT_EQ(set.world, &next);
    EXPECT_TRUE(owned->isKilled());
    EXPECT_FALSE(attached->active);
    EXPECT_FALSE(attached->isKilled()) << "it fades out where it was";
    EXPECT_TRUE(other->active);
    EXPECT_FALSE(other->isKilled());
    EXPECT_TRUE(set.ownedSystems.empty() && set.attachedSystems.empty() && set.otherSystems.empty());
    ParticleSystemHandle trail = set.createAttachedSystem(spec, {0, 2, 0}, {});
    ASSERT_TRUE(trail);
    EXPECT_EQ(trail->getWorld(), &next);
    set.setTransform(ky::Mat4::fromTranslation({5, 0, 0}));
    EXPECT_EQ(trail->getWorldTransform().translation(), (ky::Vec3<float>{5, 2, 0}));
    EXPECT_EQ(attached->getWorldTransform().translation(), (ky::Vec3<float>{0, 1, 0})) << "left behind";
    EXPECT_EQ(next.systemCount(), 1u);
    frame();
    EXPECT_FALSE(owned) << "the old world destroyed what was killed";
    other->kill();
    set.moveTo(nullptr);  // a world without a scene: nothing more starts
    EXPECT_FALSE(trail->active);
    EXPECT_FALSE(set.createSystem(spec, {}, {}));
}

// Systems spread over eight workers kill themselves mid-pass (their bursts
// end) while others run on; the world destroys them at the next update.
// Twenty systems on eight workers go out in runs of five in world order:
// each run's groups (made as its systems start) come from one thread.
TEST_F(Particles, WorkersTakeTheSystemsFiveAtATime)
{
    AsyncParallelForDriver eight(8);
    ParticleWorld busy(renderer, nullptr, scene, lighting, &eight);
    for (int i = 0; i < 20; ++i) {
        const ParticleSystemSpec* own = effect(R"({"emitters": [{"spec": {"shader": "run)" + std::to_string(i) +
                                               R"("}, "emissionBursts": 1, "lifetime": 10}]})");
        new ParticleSystem(own, busy.physics, &busy, busy.getRenderSystem(), busy.getLightingEnvironment());
    }
    busy.update(kFrame, nullptr, viewers);
    std::map<std::string, std::thread::id> threads;
    for (MemoryParticleGroup* g : memory().groups())
        threads[g->material->shaderName()] = g->madeOn;
    ASSERT_EQ(threads.size(), 20u);
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(threads["run" + std::to_string(i)], threads["run" + std::to_string(i - i % 5)]) << i;
}

TEST_F(Particles, EightWorkersWithSystemsKillingThemselves)
{
    AsyncParallelForDriver eight(8);
    ParticleWorld busy(renderer, nullptr, scene, lighting, &eight);
    const ParticleSystemSpec* brief = effect(R"({"emitters": [{"spec": {}, "bLoop": false, "emitterLifetime": 0.02,
        "emissionBursts": 3, "lifetime": 0.05}]})");
    const ParticleSystemSpec* steady = effect(R"({"emitters": [{"spec": {}, "emissionRate": 120, "lifetime": 0.5}]})");
    std::vector<ParticleSystemHandle> steadyOnes;
    for (int i = 0; i < 200; ++i) {
        auto* s = new ParticleSystem(i % 2 ? brief : steady, busy.physics, &busy, busy.getRenderSystem(),
                                     busy.getLightingEnvironment());
        s->setParentTransform(ky::Mat4::fromTranslation({float(i), 0, 0}));
        if (i % 2 == 0)
            steadyOnes.emplace_back(s);
    }
    for (int i = 0; i < 20; ++i) {
        memory().endFrame();
        busy.update(kFrame, nullptr, viewers);
    }
    EXPECT_EQ(busy.systemCount(), 100u);
    for (auto& h : steadyOnes)
        EXPECT_TRUE(h);
}

}  // namespace
}  // namespace vorl
