// Direct particle groups: one group per record type, material, technique
// and mode; groups and their system unlinking whichever goes first; commit
// copying staged records whole, or nothing; and the client world's frame
// cycle, entities staging from their parallel post-updates into the
// workers' lanes, committed in the frame list's order.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "EffectTestSupport.h"
#include "ViewpointSupport.h"
#include "client/entities/ParticleSystemDirect.h"
#include "client/game/Client.h"
#include "client/game/ClientInterface.h"
#include "client/game/ClientWorld.h"
#include "vorl/threads/AsyncParallelForDriver.h"

namespace {

using effects_test::MemoryParticleGroup;
using effects_test::MemoryParticleSystem;
using vorl::ParticleSystemDirect;
namespace PD = vorl::ParticleDirect;

MemoryParticleGroup* memoryGroup(vorl::ParticleSystemDirectGroupBase& g)
{
    return static_cast<MemoryParticleGroup*>(g.rendererGroup());
}

TEST(ParticleSystemDirect, GroupsByTypeMaterialTechniqueAndMode)
{
    ky::Ref<MemoryParticleSystem> renderer(new MemoryParticleSystem);
    ParticleSystemDirect direct(renderer);
    direct.setCollectionFlag();
    ASSERT_EQ(renderer->collections.size(), 1u);
    EXPECT_FALSE(renderer->collections[0]->unsorted) << "made with its collection flag off";

    vorl::Material icon = vorl::MaterialData::create("particle_icon");
    vorl::Material other = vorl::MaterialData::create("particle_other");
    auto a = direct.getIconGroup(icon, "icon");
    auto b = direct.getIconGroup(icon, "icon");
    auto c = direct.getIconGroup(icon, "status");
    auto d = direct.getIconGroup(other, "icon");
    EXPECT_EQ(a.get(), b.get());
    EXPECT_NE(a.get(), c.get());
    EXPECT_NE(a.get(), d.get());
    // Another record type or mode of the same material and technique never
    // shares the group (its record size would differ).
    auto status = direct.getStatusGroup(icon, "icon");
    auto basic2 = direct.getBasicGroup(icon, "icon", 2);
    auto basic0 = direct.getBasicGroup(icon, "icon", 0);
    EXPECT_NE(static_cast<void*>(status.get()), static_cast<void*>(a.get()));
    EXPECT_NE(static_cast<void*>(basic2.get()), static_cast<void*>(a.get()));
    EXPECT_NE(basic2.get(), basic0.get());
    EXPECT_EQ(direct.groupCount(), 6u);

    struct Expect {
        vorl::ParticleSystemDirectGroupBase* group;
        uint64_t channels;
        int32_t mode;
    };
    // (The test's collection hands out one renderer group per material,
    // channels and technique, so the basic group gets a technique of its own.)
    auto marks = direct.getBasicGroup(icon, "marks", 0);
    for (const Expect& e : {Expect{a.get(), 4, 2}, Expect{status.get(), 5, 3}, Expect{marks.get(), 4, 0}}) {
        MemoryParticleGroup* g = memoryGroup(*e.group);
        ASSERT_NE(g, nullptr);
        EXPECT_EQ(g->units, e.channels);
        EXPECT_EQ(g->sort, e.mode);
        EXPECT_EQ(g->distance, std::numeric_limits<float>::max());
        EXPECT_EQ(g->bounds[3], std::numeric_limits<float>::max()) << "never culled";
        EXPECT_EQ(g->bounds[0], 0.0f);
    }

    // A released group leaves the map; asking again makes a new one.
    const uint64_t key = c->key();
    c = nullptr;
    EXPECT_EQ(direct.groupCount(), 6u);
    auto again = direct.getIconGroup(icon, "status");
    EXPECT_EQ(again->key(), key);
    EXPECT_EQ(direct.groupCount(), 7u);
}

TEST(ParticleSystemDirect, GroupsOutliveTheirSystemSafely)
{
    ky::Ref<MemoryParticleSystem> renderer(new MemoryParticleSystem);
    auto direct = std::make_unique<ParticleSystemDirect>(renderer);
    ky::CriticalSection lock;
    auto g = direct->getIconGroup(vorl::MaterialData::create("particle_icon"), "icon");
    g->stage(lock, PD::ScreenIcon{});
    direct.reset();
    EXPECT_EQ(g->stagedCount(), 1u);
    g = nullptr;  // touches no system (the sanitizers would see it)

    ParticleSystemDirect none(nullptr);  // no renderer: staging works, nothing draws
    auto n = none.getStatusGroup(vorl::Material(), "x");
    n->stage(lock, PD::StatusIcon{});
    none.commit();
    EXPECT_EQ(n->rendererGroup(), nullptr);
}

TEST(ParticleSystemDirect, CommitCopiesStagedRecordsWholeOrNothing)
{
    ky::Ref<MemoryParticleSystem> renderer(new MemoryParticleSystem);
    ParticleSystemDirect direct(renderer);
    ky::CriticalSection lock;
    vorl::Material m = vorl::MaterialData::create("particle_icon");
    auto icons = direct.getIconGroup(m, "icon");
    auto idle = direct.getIconGroup(m, "idle");
    auto full = direct.getStatusGroup(m, "status");
    memoryGroup(*full)->drawable = false;  // no technique: no room

    PD::ScreenIcon r, two[2];
    for (int i = 0; i < 3; ++i) {
        r.position[0] = float(i);
        r.sizePx = 32;
        r.uv[0] = 0.125f;
        r.primary[3] = 1;
        if (i == 0)
            icons->stage(lock, r);
        else
            two[i - 1] = r;
    }
    icons->stage(lock, two, 2);  // an entity's records in one go
    full->stage(lock, PD::StatusIcon{});
    direct.commit();
    MemoryParticleGroup* g = memoryGroup(*icons);
    ASSERT_EQ(g->records(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        r.position[0] = float(i);
        EXPECT_EQ(std::memcmp(g->record(i), &r, sizeof r), 0) << "record " << i;
        EXPECT_EQ(g->record(i)[6], 0.0f);
        EXPECT_EQ(g->record(i)[7], 1.0f);
    }
    EXPECT_EQ(memoryGroup(*idle)->allocations, 0) << "nothing staged: not asked for room";
    EXPECT_EQ(memoryGroup(*full)->allocations, 1);
    EXPECT_EQ(memoryGroup(*full)->records(), 0u);

    // clear empties every group and keeps its room for the next frame.
    direct.clear();
    EXPECT_EQ(icons->stagedCount(), 0u);
    EXPECT_GE(icons->stagedRecords().capacity(), 3u);
}

// Stages one status bar and one icon per post-update into the world's
// systems, from the parallel-for workers.
class Stager final : public client::ClientEntity {
public:
    Stager(client::ClientWorld& world, const client::ViewpointObjectState& state,
           vorl::ParticleSystemDirectGroup<PD::StatusIcon>* status, vorl::ParticleSystemDirectGroup<PD::ScreenIcon>* icon)
        : ClientEntity(world, state, 2), status(status), icon(icon)
    {
        setInFrameList(true);
    }
    void postUpdate() override
    {
        PD::StatusIcon s;
        s.position[0] = float(id());
        status->stage(world.sharedLock, s);
        PD::ScreenIcon i;
        i.position[0] = float(id());
        icon->stage(world.sharedLock, i);
    }
    vorl::ParticleSystemDirectGroup<PD::StatusIcon>* status;
    vorl::ParticleSystemDirectGroup<PD::ScreenIcon>* icon;
};

TEST(ParticleSystemDirect, TheWorldsPostUpdateClearsStagesInParallelAndCommits)
{
    vorl::AsyncParallelForDriver driver(4);
    streamtest::StreamFixture f;
    vorl::Profiler profiler;
    client::ClientInterface interface;
    client::Client c(&driver, nullptr, &interface, nullptr, *f.viewer, profiler);
    client::ClientWorld& w = c.getWorld();
    ky::Ref<MemoryParticleSystem> renderer(new MemoryParticleSystem);
    w.makeDirectSystems(renderer);
    vorl::Material m = vorl::MaterialData::create("particle_icon");
    auto status = w.statusDirect->getStatusGroup(m, "status");
    auto icon = w.iconDirect->getIconGroup(m, "icon");

    constexpr int kEntities = 95;  // ten batches, the last short
    std::vector<client::FeatureState> states(kEntities);
    std::vector<std::unique_ptr<Stager>> entities;
    for (int i = 0; i < kEntities; ++i) {
        states[size_t(i)].id = i;
        entities.push_back(std::make_unique<Stager>(w, states[size_t(i)], status.get(), icon.get()));
    }
    for (int frame = 0; frame < 2; ++frame) {
        renderer->endFrame();
        c.postUpdate();
        MemoryParticleGroup* s = memoryGroup(*status);
        MemoryParticleGroup* ic = memoryGroup(*icon);
        ASSERT_EQ(s->records(), size_t(kEntities)) << "frame " << frame << ": last frame's records cleared";
        ASSERT_EQ(ic->records(), size_t(kEntities));
        std::vector<bool> seen(kEntities, false);
        for (size_t r = 0; r < s->records(); ++r)
            seen[size_t(s->record(r)[0])] = true;
        EXPECT_EQ(std::count(seen.begin(), seen.end(), true), kEntities);
    }
}

// Stages by a pattern of its place: nothing, one icon, a bar, two bars in
// one go, an icon, a bar and another icon, or that last written in place
// but for the second icon, each record naming the entity and its count so
// far.
class PatternStager final : public client::ClientEntity {
public:
    PatternStager(client::ClientWorld& world, const client::ViewpointObjectState& state, int kind,
                  vorl::ParticleSystemDirectGroup<PD::StatusIcon>* status,
                  vorl::ParticleSystemDirectGroup<PD::ScreenIcon>* icon)
        : ClientEntity(world, state, 2), kind(kind), status(status), icon(icon)
    {
        setInFrameList(true);
    }
    void postUpdate() override
    {
        PD::ScreenIcon i;
        i.position[0] = float(id());
        PD::StatusIcon b[2];
        b[0].position[0] = b[1].position[0] = float(id());
        b[1].position[1] = 1;
        switch (kind) {
        case 1:
            icon->stage(world.sharedLock, i);
            break;
        case 2:
            status->stage(world.sharedLock, b[0]);
            break;
        case 3:
            status->stage(world.sharedLock, b, 2);
            break;
        case 4:
            icon->stage(world.sharedLock, i);
            status->stage(world.sharedLock, b[0]);
            i.position[1] = 1;
            icon->stage(world.sharedLock, i);
            break;
        case 5:
            icon->stageInPlace(world.sharedLock, [&](PD::ScreenIcon& r) { r = i; });
            status->stageInPlace(world.sharedLock, [&](PD::StatusIcon& r) { r = b[1]; });
            i.position[1] = 1;
            icon->stage(world.sharedLock, i);
            break;
        case 6: {
            // Through cursors, released before a copy into the same lane.
            vorl::ParticleSystemDirectGroup<PD::ScreenIcon>::Cursor icons;
            vorl::ParticleSystemDirectGroup<PD::StatusIcon>::Cursor bars;
            icons.stage(*icon, world.sharedLock, [&](PD::ScreenIcon& r) { r = i; });
            bars.stage(*status, world.sharedLock, [&](PD::StatusIcon& r) { r = b[1]; });
            i.position[1] = 1;
            icons.stage(*icon, world.sharedLock, [&](PD::ScreenIcon& r) { r = i; });
            icons.release();
            i.position[1] = 2;
            icon->stage(world.sharedLock, i);
            break;
        }
        default:
            break;
        }
    }
    const int kind;
    vorl::ParticleSystemDirectGroup<PD::StatusIcon>* status;
    vorl::ParticleSystemDirectGroup<PD::ScreenIcon>* icon;
};

// The world's parallel post-update stages into the workers' lanes; the
// commit hands the renderer the records in the frame list's order, the
// same bytes as the entities' post-updates one after the other outside any
// lane (the shared list), for dense, sparse and mixed stagers, frame after
// frame. A direct call between the frames still stages (the shared list).
TEST(ParticleSystemDirect, LanesCommitInTheFrameListsOrderAsASerialPostUpdate)
{
    struct Pattern {
        const char* name;
        int (*kind)(int place);
    };
    const Pattern patterns[] = {
        {"every one an icon", [](int) { return 1; }},
        {"every 17th a bar pair", [](int i) { return i % 17 == 3 ? 3 : 0; }},
        {"mixed", [](int i) { return (i * 7 + i / 10) % 5; }},
        {"a quiet half, then all", [](int i) { return i < 200 ? 0 : 4; }},
        {"in place among copies", [](int i) { return i % 4 == 1 ? 0 : i % 4 == 2 ? 4 : 5; }},
        {"through cursors among copies", [](int i) { return i % 5 == 1 ? 0 : i % 5 == 2 ? 4 : 6; }},
    };
    vorl::AsyncParallelForDriver driver(4);
    for (const Pattern& pattern : patterns) {
        streamtest::StreamFixture f;
        vorl::Profiler profiler;
        client::ClientInterface interface;
        client::Client c(&driver, nullptr, &interface, nullptr, *f.viewer, profiler);
        client::ClientWorld& w = c.getWorld();
        ky::Ref<MemoryParticleSystem> renderer(new MemoryParticleSystem);
        w.makeDirectSystems(renderer);
        vorl::Material m = vorl::MaterialData::create("particle_icon");
        auto status = w.statusDirect->getStatusGroup(m, "status");
        auto icon = w.iconDirect->getIconGroup(m, "icon");

        constexpr int kEntities = 403;
        std::vector<client::FeatureState> states(kEntities);
        std::vector<std::unique_ptr<PatternStager>> entities;
        for (int i = 0; i < kEntities; ++i) {
            states[size_t(i)].id = i;
            entities.push_back(
                std::make_unique<PatternStager>(w, states[size_t(i)], pattern.kind(i), status.get(), icon.get()));
        }
        ASSERT_EQ(w.updateList.size(), size_t(kEntities));
        // The serial path's records: each entity's post-update in the frame
        // list's order, outside every lane.
        w.statusDirect->clear();
        w.iconDirect->clear();
        for (client::ClientEntity* e : w.updateList)
            e->postUpdate();
        const std::vector<PD::StatusIcon> bars = status->stagedRecords();
        const std::vector<PD::ScreenIcon> icons = icon->stagedRecords();

        for (int frame = 0; frame < 6; ++frame) {
            renderer->endFrame();
            if (frame == 3)
                entities[0]->postUpdate();  // outside every lane: last frame's, cleared by the post-update
            c.postUpdate();
            MemoryParticleGroup* s = memoryGroup(*status);
            MemoryParticleGroup* ic = memoryGroup(*icon);
            ASSERT_EQ(s->records(), bars.size()) << pattern.name << ", frame " << frame;
            ASSERT_EQ(ic->records(), icons.size()) << pattern.name << ", frame " << frame;
            for (size_t r = 0; r < bars.size(); ++r)
                ASSERT_EQ(std::memcmp(s->record(r), &bars[r], sizeof bars[r]), 0)
                    << pattern.name << ", frame " << frame << ", bar " << r;
            for (size_t r = 0; r < icons.size(); ++r)
                ASSERT_EQ(std::memcmp(ic->record(r), &icons[r], sizeof icons[r]), 0)
                    << pattern.name << ", frame " << frame << ", icon " << r;
        }
    }
}

}  // namespace
