// The client's particle world beside a bare loop: 100,000 live particles of
// one emitter (a default look: colour records of 64 bytes), updated and
// committed by vorl::ParticleWorld once a frame, beside a plain loop over
// the same particle records that integrates them the same way (age,
// velocity, rotation) and writes the same 16 floats a particle into the
// same group memory. The group is a block of memory of the benchmark's own
// (no renderer runs): what is measured is the client's side. The goal is
// within 1.5 times the bare loop.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "client/effects/Particle.h"
#include "client/effects/ParticleEmitterSpec.h"
#include "client/effects/ParticleWorld.h"
#include "ky/ThreadSafeTaskQueue.h"
#include "vorl/fs/Filesystem.h"
#include "vorl/render/LightingEnvironment.h"
#include "vorl/render/NullRenderer.h"
#include "vorl/render/ParticleSystem.h"
#include "vorl/render/Scene.h"
#include "vorl/resources/ResourceSystemImpl.h"
#include "vorl/resources/SpecLib.h"

namespace {

using namespace vorl;

constexpr uint64_t kParticles = 100000;
// 4 * 16 = 64 bytes, or 16 floats, a record. The array the bare loop writes must have the same
// length.
constexpr uint64_t kUnits = 4;  // 16-byte elements a record

// Room for every record of a frame, kept from frame to frame.
class BlockGroup : public ren::ParticleGroup {
public:
    bool isDrawable() override { return true; }
    // Hands out the next n records and advances used, which counts floats, not bytes or records.
    // For n = 100,000 it takes 1,600,000 floats. Growing the vector may move it, so a pointer from
    // an earlier call is good only until a later call has to grow the block.
    void* allocate(uint64_t n) override
    {
        if (used + n * kUnits * 4 > block.size())
            block.resize(used + n * kUnits * 4);
        float* at = block.data() + used;
        used += n * kUnits * 4;
        return at;
    }
    // The setters do nothing, since no group is ever drawn; only the cost of calling them remains.
    void setBounds(float, float, float, float) override {}
    void setOrientation(const ky::Mat3&) override {}
    void setFlipbook(float, float) override {}
    void setMesh(Mesh*) override {}
    void setParameter(ky::StringRange, const ky::Vec4<float>&) override {}
    std::vector<float> block;
    uint64_t used = 0;
};

// Hands out its one group whatever record size or material is asked for, so the records of a frame
// land in a single block. That suits an effect with one emitter whose records are kUnits long.
class BlockCollection : public ren::ParticleGroupCollection {
public:
    ky::Ref<ren::ParticleGroup> createGroup(uint64_t, Material, ky::StringRange, int32_t, float) override
    {
        return group.get();
    }
    void computeBounds() override {}
    void preCommit() override {}
    void commit(const ky::Vec3<float>&, const ky::Frustum&) override {}
    void setPassFlag(bool) override {}
    void setParameter(ky::StringRange, const ky::Vec4<float>&) override {}
    ky::Ref<BlockGroup> group{new BlockGroup};
};

class BlockSystem : public ren::ParticleSystem {
public:
    ky::Ref<ren::ParticleGroupCollection> createGroupCollection(bool) override { return collection.get(); }
    void setLightingEnvironment(ren::LightingEnvironment*) override {}
    // Rewinds the group without shrinking its block, so the next frame writes over the same memory
    // instead of allocating again.
    void endFrame() override { collection->group->used = 0; }
    void setParameter(ky::StringRange, const ky::Vec4<float>&) override {}
    int32_t classifyMaterial(Material) override { return 3; }
    ky::Ref<BlockCollection> collection{new BlockCollection};
};

// Returns the same system from each createParticleSystem call, which lets the benchmark read
// through its own member what the world has written.
class BlockRenderer : public ren::NullRenderer {
public:
    ky::Ref<ren::ParticleSystem> createParticleSystem(ren::Scene*, ren::LightingEnvironment*) override
    {
        return system.get();
    }
    ky::Ref<BlockSystem> system{new BlockSystem};
};

// One burst of 100,000 slow particles that live far longer than the run.
const char kEffect[] = R"({"emitters": [{"spec": {}, "emissionBursts": 100000, "maxParticles": 100000,
    "lifetime": 100000, "emitterLifetime": 100000, "velocity": 1, "offsetRangeX": 50, "offsetRangeY": 50,
    "rotationRate": 0.5}]})";

// The world and what it needs to load one effect from a temporary directory. The effect is written
// before the mount, and the library is built on the filesystem, the resources and the pool, so the
// members are set up in that order.
struct Effects {
    Effects()
    {
        dir = std::filesystem::temp_directory_path() / ("qv-particle-world-bench-" + std::to_string(getpid()));
        std::filesystem::create_directories(dir / "qv");
        std::ofstream(dir / "qv" / "many.pfx") << kEffect;
        fs = createNativeFilesystem(false);
        fs->mount(dir.string(), "/", false);
        resources = std::make_unique<ResourceSystemImpl>(fs, pool);
        lib = std::make_unique<SpecLib>(fs, resources.get(), nullptr, nullptr, nullptr, pool, nullptr);
        // A raw pointer that the benchmark checks for null before it builds a system from it.
        spec = lib->get<ParticleSystemSpec>("/qv/many.pfx");
        scene = renderer.createScene();
        world = std::make_unique<ParticleWorld>(renderer, nullptr, scene, nullptr, nullptr);
    }
    ~Effects()
    {
        // The world goes first, since its systems use the spec. The pool then runs while the
        // library and the resources that tasks may refer to still exist, and only after that are
        // those two released.
        world.reset();
        pool.run();
        lib.reset();
        resources.reset();
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    std::filesystem::path dir;
    ky::ThreadSafeTaskQueue pool;
    ky::Ref<Filesystem> fs;
    std::unique_ptr<ResourceSystemImpl> resources;
    std::unique_ptr<SpecLib> lib;
    const ParticleSystemSpec* spec = nullptr;
    BlockRenderer renderer;
    ky::Ref<ren::Scene> scene;
    std::unique_ptr<ParticleWorld> world;
    // A single viewer at the origin, kept as a member so that no vector is built inside the timed
    // loop.
    std::vector<ParticleViewer> viewers{ParticleViewer{{0, 0, 0}}};
};

void BM_ParticleWorld_UpdateAndColorCommit(benchmark::State& state)
{
    // Built anew each time the library calls this function with another iteration count, so
    // particles never carry over from one run to the next.
    Effects e;
    if (!e.spec) {
        state.SkipWithError("the effect did not load");
        return;
    }
    // The pointer isn't kept here: the system is handed the world, and from then on the row only
    // calls the world's update.
    new ParticleSystem(e.spec, e.world->physics, e.world.get(), e.world->getRenderSystem(), nullptr);
    BlockSystem& system = *e.renderer.system;
    // Done before the loop, so that spawning 100,000 particles isn't part of the timing.
    e.world->update(1.0f / 60.0f, nullptr, e.viewers);  // the burst
    for (auto _ : state) {
        // Rewound before the update and not after it. Without this the block would grow by a
        // frame's records each time; placed after, it would leave used at 0 for the counter below.
        system.endFrame();
        e.world->update(1.0f / 60.0f, nullptr, e.viewers);
        benchmark::DoNotOptimize(system.collection->group->block.data());
    }
    // Floats back to records: 1,600,000 / 16 = 100,000 when each particle was written in the last
    // frame. A lower figure means the item rate, which assumes kParticles, is overstated.
    state.counters["records"] = double(system.collection->group->used / (kUnits * 4));
    state.SetItemsProcessed(state.iterations() * int64_t(kParticles));
}

void BM_ParticleWorld_BareLoop(benchmark::State& state)
{
    std::vector<Particle> particles(kParticles);
    for (uint64_t i = 0; i < kParticles; ++i) {
        Particle& p = particles[i];
        // Both divisions are on integers, so particle 12,345 stands at (45, 12, 0) and ten
        // particles share each point. The loop does the same work wherever they stand.
        p.position = {float(i % 100), float(i / 1000), 0};
        p.velocity = {0, 0, 1};
        p.sizeX = p.sizeY = 1;
        p.rotationRate = 0.5f;
        // As long as the effect's own lifetime, so the ages stay a tiny part of it during the run.
        p.lifetime = 100000;
        p.color = {1, 1, 1, 1};
    }
    // Lives outside the loop, so its block is allocated by the first iteration and reused by the
    // later ones.
    BlockGroup group;
    const float dt = 1.0f / 60.0f;
    for (auto _ : state) {
        group.used = 0;
        // Integrates in a pass of its own before any record is written, as the world's row updates
        // first and commits afterwards.
        for (Particle& p : particles) {
            p.age += dt;
            p.position = p.position + p.velocity * dt;
            p.rotation += p.rotationRate * dt;
        }
        // With used at 0 this is the start of the block, with room for exactly the 100,000 * 16
        // floats written below.
        float* out = static_cast<float*>(group.allocate(kParticles));
        for (const Particle& p : particles) {
            const float t = normalizedAge(p);
            // Four elements: position with rotation, the two sizes, age with the ramp value, and
            // colour. The zeros fill the unused places, so the record stays 64 bytes long.
            const float record[16] = {p.position.x, p.position.y, p.position.z, p.rotation, p.sizeX, p.sizeY, 0, 0,
                                      t, p.rampV, 0, 0, p.color.x, p.color.y, p.color.z, p.color.w};
            std::copy(record, record + 16, out);
            out += 16;
        }
        // Makes the block's address escape, so the compiler can't drop the writes as unused.
        benchmark::DoNotOptimize(group.block.data());
    }
    state.SetItemsProcessed(state.iterations() * int64_t(kParticles));
}

// Both rows count kParticles items an iteration and use the same unit, so the ratio to the goal
// can be read straight from their times.
BENCHMARK(BM_ParticleWorld_UpdateAndColorCommit)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ParticleWorld_BareLoop)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
