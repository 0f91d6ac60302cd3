// Direct particle groups: 100,000 strategic icon records staged by 10,000
// entities of 10 records each, in the post-update's batches of 10 entities
// on a parallel-for pool, each batch in its worker's staging lane and each
// entity at its place in the list (as client::Client::postUpdate stages),
// then committed into the renderer group in list order with one block
// copy. The anchor is the bare form of the same work: the same parallel
// loop writing the records into per-thread vectors, then one copy of them
// all into the renderer's room. The lanes and the ordered merge should keep
// staging within 1.5x of the anchor. BM_DirectIconsStagedUnderTheLock
// stages outside every lane, through the owner's lock and the shared list
// (the path of a thread without a lane), for comparison.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "AllowedCores.h"
#include "client/entities/ParticleSystemDirect.h"
#include "vorl/render/ParticleSystem.h"
#include "vorl/threads/AsyncParallelForDriver.h"

namespace {

constexpr uint64_t kEntities = 10000;
constexpr uint64_t kRecordsPerEntity = 10;
constexpr uint64_t kGrain = 10;  // entities per post-update batch

// A renderer group whose room is one growing array, as a frame's upload
// buffer would be.
class RoomGroup final : public vorl::ren::ParticleGroup {
public:
    bool isDrawable() override { return true; }
    void* allocate(uint64_t n) override
    {
        room.resize(n * 16);
        return room.data();
    }
    void setBounds(float, float, float, float) override {}
    void setOrientation(const ky::Mat3&) override {}
    void setFlipbook(float, float) override {}
    void setMesh(vorl::Mesh*) override {}
    void setParameter(ky::StringRange, const ky::Vec4<float>&) override {}
    std::vector<float> room;
};

class RoomCollection final : public vorl::ren::ParticleGroupCollection {
public:
    ky::Ref<vorl::ren::ParticleGroup> createGroup(uint64_t, vorl::Material, ky::StringRange, int32_t, float) override
    {
        return group;
    }
    void computeBounds() override {}
    void preCommit() override {}
    void commit(const ky::Vec3<float>&, const ky::Frustum&) override {}
    void setPassFlag(bool) override {}
    void setParameter(ky::StringRange, const ky::Vec4<float>&) override {}
    ky::Ref<RoomGroup> group{new RoomGroup};
};

class RoomSystem final : public vorl::ren::ParticleSystem {
public:
    ky::Ref<vorl::ren::ParticleGroupCollection> createGroupCollection(bool) override { return collection; }
    void setLightingEnvironment(vorl::ren::LightingEnvironment*) override {}
    void endFrame() override {}
    void setParameter(ky::StringRange, const ky::Vec4<float>&) override {}
    int32_t classifyMaterial(vorl::Material) override { return 0; }
    ky::Ref<RoomCollection> collection{new RoomCollection};
};

vorl::ParticleDirect::ScreenIcon iconOf(uint64_t entity, uint64_t k)
{
    vorl::ParticleDirect::ScreenIcon r;
    r.position[0] = float(entity);
    r.position[1] = float(k);
    r.sizePx = 32;
    r.uv[0] = 0.125f;
    r.primary[3] = 1;
    return r;
}

vorl::AsyncParallelForDriver& driver()
{
    static vorl::AsyncParallelForDriver* d = new vorl::AsyncParallelForDriver(std::max(1, bench::allowedCores() - 1));
    return *d;
}

void stageAndCommit(benchmark::State& state, bool lanes)
{
    ky::Ref<RoomSystem> renderer(new RoomSystem);
    vorl::ParticleSystemDirect direct(renderer);
    ky::CriticalSection lock;
    auto group = direct.getIconGroup(vorl::Material(), "icon");
    for (auto _ : state) {
        direct.clear();
        driver().parallel_for(kEntities / kGrain, 0, [&](uint64_t start, uint64_t count, uint64_t worker) {
            std::optional<vorl::DirectStagingLane> lane;
            if (lanes)
                lane.emplace(worker);
            vorl::ParticleDirect::ScreenIcon records[kRecordsPerEntity];
            for (uint64_t e = start * kGrain; e < (start + count) * kGrain; ++e) {
                if (lane)
                    lane->entity(e);
                for (uint64_t k = 0; k < kRecordsPerEntity; ++k)
                    records[k] = iconOf(e, k);
                group->stage(lock, records, kRecordsPerEntity);  // as an entity stages its icons
            }
        });
        direct.commit();
        benchmark::DoNotOptimize(renderer->collection->group->room.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations() * kEntities * kRecordsPerEntity));
}

void BM_DirectIconsStagedAndCommitted(benchmark::State& state) { stageAndCommit(state, true); }
void BM_DirectIconsStagedUnderTheLock(benchmark::State& state) { stageAndCommit(state, false); }

void BM_BareParallelLoopAndOneCopy(benchmark::State& state)
{
    ky::Ref<RoomSystem> renderer(new RoomSystem);
    RoomGroup& room = *renderer->collection->group;
    std::vector<std::vector<vorl::ParticleDirect::ScreenIcon>> perThread(size_t(std::max(1, bench::allowedCores()) + 1));
    for (auto _ : state) {
        for (auto& v : perThread)
            v.clear();
        driver().parallel_for(kEntities / kGrain, 0, [&](uint64_t start, uint64_t count, uint64_t worker) {
            auto& out = perThread[worker];
            for (uint64_t e = start * kGrain; e < (start + count) * kGrain; ++e)
                for (uint64_t k = 0; k < kRecordsPerEntity; ++k)
                    out.push_back(iconOf(e, k));
        });
        uint64_t n = 0;
        for (auto& v : perThread)
            n += v.size();
        auto* to = static_cast<char*>(room.allocate(n));
        for (auto& v : perThread) {
            std::memcpy(to, v.data(), v.size() * sizeof(v[0]));
            to += v.size() * sizeof(v[0]);
        }
        benchmark::DoNotOptimize(room.room.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations() * kEntities * kRecordsPerEntity));
}

BENCHMARK(BM_DirectIconsStagedAndCommitted)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_BareParallelLoopAndOneCopy)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_DirectIconsStagedUnderTheLock)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
