// Client projectiles and their ammo specs over real spec, model and texture
// files: the client part of the ammunition spec ("si_name", the model and
// its bounds, the icon switch) and a cancelled fetch; events held until the spec; the
// world transform of rounds hanging on units, on other rounds and on
// entities of other kinds; observability and "mesh_hidden"; the fabrication
// material; the strategic icon and the build bar staged per "built_frac", on the
// workers' lanes as serially;
// the client's post-update over the frame list, which stages the rounds from
// their ready records, against every entity's own postUpdate one after the
// other, as what they are made from changes; the trail that cannot be
// found; and the interface record.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ClientLogCapture.h"
#include "UnitTestSupport.h"
#include "ViewpointSupport.h"
#include "client/audio/NullAudioWrapper.h"
#include "client/entities/ClientAmmoSpec.h"
#include "client/entities/ClientAttachable.h"
#include "client/entities/ClientBlip.h"
#include "client/entities/ClientProjectile.h"
#include "client/entities/DirectIcons.h"
#include "client/entities/ParticleSystemDirect.h"
#include "client/entities/planet/ClientPlanet.h"
#include "client/game/Client.h"
#include "client/game/ClientWorld.h"
#include "client/ui/ClientIconAtlas.h"
#include "client/ui/WatchList.h"
#include "client/units/ClientUnit.h"
#include "ky/Json.h"
#include "ky/ThreadSafeTaskQueue.h"
#include "vorl/render/Mesh.h"
#include "vorl/render/Texture.h"
#include "vorl/threads/AsyncParallelForDriver.h"

namespace {

using client::ClientAmmoSpec;
using client::ClientProjectile;
using viewpointtest::at;

class ClientProjectiles : public unit_test::UnitSpecFixture {
protected:
    ClientProjectiles()
    {
        writeModel("/qv/ammo/shell/shell.vexa", 2.0f);
        writeTexture(ClientProjectile::kNoiseTexture);
        write("/qv/ammo/shell/shell.json", R"({
            "ammo_type": "AMMO_Projectile", "display_name": "Shell", "damage": 24, "splash_damage": 6,
            "build_metal_cost": 300, "has_notifications": true, "show_strategic_icon": true,
            "si_name": "shell_icon",
            "model": {"filename": "/qv/ammo/shell/shell.vexa"},
            "fx_trail": {"filename": "/qv/effects/none_trail.pfx"},
            "events": {"collided": {"audio_cue": "/SE/Impacts/shell"}, "ammoevent_died": {"audio_cue": "null"},
                       "bogus": {"audio_cue": "/SE/x"}}
        })");
        // The reader keeps no null members: a null "si_name" is no name.
    write("/qv/ammo/pod/pod.json", R"({"ammo_type": "AMMO_Projectile", "attachable": {}})");
    write("/qv/ammo/bare/bare.json", R"({"ammo_type": "AMMO_Projectile", "model": "shell.vexa", "si_name": null})");
        world.mainQueue = &completions;
        world.specLib = lib.get();
        world.makeDirectSystems(nullptr);
        army.id = 100;
        army.index = 0;
        army.primary_color = {255, 0, 0, 255};
        armyEntity = std::make_unique<client::ClientArmy>(world, army);
        atlas.handleIconList({"bare", "shell"}, 32);
        world.viewer.iconAtlas = &atlas;
        world.viewer.visionArmyIds = {100};
    }
    ~ClientProjectiles() override
    {
        rounds.clear();
        units.clear();
        settle();
    }

    // `start` sets the state the stream makes the round with (what later
    // changes a test makes go through stateChanged, as the stream's do).
    ClientProjectile& make(int32_t id, const std::string& spec,
                           const std::function<void(client::ProjectileState&)>& start = {})
    {
        auto s = std::make_unique<client::ProjectileState>();
        s->id = id;
        s->specid = spec;
        s->army = 100;
        s->built_frac = 1;
        s->orient = {0, 0, 0, 1};
        if (start)
            start(*s);
        states.push_back(std::move(s));
        rounds.push_back(std::make_unique<ClientProjectile>(world, *states.back()));
        return *rounds.back();
    }
    client::ProjectileState& state(ClientProjectile& p) { return const_cast<client::ProjectileState&>(p.projectileState()); }
    // A unit of the army at `pos`, to hold rounds.
    client::ClientUnit& makeUnit(int32_t id, ky::Vec3<float> pos)
    {
        auto us = std::make_unique<client::UnitState>();
        us->id = id;
        us->army = 100;
        us->health = 1;
        us->pos = pos;
        us->orient = {0, 0, 0, 1};
        unitStates.push_back(std::move(us));
        units.push_back(std::make_unique<client::ClientUnit>(world, *unitStates.back(), at(0), nullptr));
        return *units.back();
    }
    void see(ClientProjectile& p, uint32_t code = 4)
    {
        state(p).observability_flags.setWord(0, code);
        p.stateChanged(ClientProjectile::kObservabilityBit, at(1));
    }
    void settle()
    {
        for (int i = 0; i < 8; ++i) {
            pool.run();
            completions.run();
        }
    }
    // The world's groups that a round in space stages into (those of the
    // world atlases' materials).
    auto worldIcons()
    {
        return world.iconDirect->getIconGroup(client::ClientPlanet::iconAtlasMaterial(world.viewer.iconAtlas, false),
                                              client::kStrategicIconTechnique);
    }
    auto worldBars()
    {
        return world.statusDirect->getStatusGroup(
            client::ClientPlanet::iconAtlasMaterial(world.viewer.specialIconAtlas, false), client::kStatusBarTechnique);
    }
    size_t staged(bool bars) { return bars ? worldBars()->stagedCount() : worldIcons()->stagedCount(); }

    ClientLogCapture log;
    ky::ThreadSafeTaskQueue completions;
    vorl::NullAudioWrapper audio;
    vorl::AsyncParallelForDriver driver{4};  // the world's post-update workers
    client::ClientWorld world{&driver, &audio};
    client::ArmyState army;
    std::unique_ptr<client::ClientArmy> armyEntity;
    client::ClientIconAtlas atlas;
    std::vector<std::unique_ptr<client::ProjectileState>> states;
    std::vector<std::unique_ptr<ClientProjectile>> rounds;
    std::vector<std::unique_ptr<client::UnitState>> unitStates;
    std::vector<std::unique_ptr<client::ClientUnit>> units;
};

TEST_F(ClientProjectiles, AmmoSpecReadsItsClientPartAndACancelledFetchNeverCallsBack)
{
    const ClientAmmoSpec* shell = ClientAmmoSpec::get(*lib, "/qv/ammo/shell/shell.json");
    ASSERT_NE(shell, nullptr);
    EXPECT_TRUE(shell->hasIconName);
    EXPECT_EQ(shell->iconName, "shell_icon");
    EXPECT_TRUE(shell->showStrategicIcon);
    ASSERT_FALSE(shell->model.parts.empty());
    EXPECT_FLOAT_EQ(shell->boundsMax[0], 2.0f);
    EXPECT_FLOAT_EQ(shell->boundsMin[0], 0.0f);
    EXPECT_EQ(shell->events.size(), 2u) << "the unnamed event is skipped";

    const ClientAmmoSpec* bare = ClientAmmoSpec::get(*lib, "/qv/ammo/bare/bare.json");
    ASSERT_NE(bare, nullptr);
    EXPECT_TRUE(bare->model.parts.empty()) << "a \"model\" that is no object is no model";
    EXPECT_FALSE(bare->hasIconName);
    EXPECT_FALSE(bare->showStrategicIcon);
    EXPECT_TRUE(std::isinf(bare->boundsMin[0]));

    int calls = 0;
    ky::Ref<vorl::SpecFetch> f = ClientAmmoSpec::fetchAsync(
        *lib, "/qv/ammo/shell/shell.json", [&](const ClientAmmoSpec*) { ++calls; }, completions, nullptr);
    pool.run();  // loaded, its delivery queued
    f->cancel();
    settle();
    EXPECT_EQ(calls, 0);
}

// Events that come before the spec wait in time order and play once it is
// in, while fully seen; kinds without a response play nothing.
TEST_F(ClientProjectiles, EarlyEventsWaitForTheSpecInTimeOrder)
{
    ClientProjectile& p = make(1, "/qv/ammo/shell/shell.json");
    EXPECT_EQ(p.name(), "");
    EXPECT_GE(p.updateIndex, 0);
    state(p).observability_flags.setWord(0, 4);
    state(p).events.fresh = {{50, AmmoEvent::Collided}, {20, AmmoEvent::Died}, {20, AmmoEvent::Fired}};
    p.stateChanged(ClientProjectile::kEventsBit | ClientProjectile::kObservabilityBit, at(0.1f, 0.1f));
    EXPECT_EQ(p.pendingEventCount(), 3u);
    settle();
    ASSERT_NE(p.getSpec(), nullptr);
    EXPECT_EQ(p.name(), "/qv/ammo/shell/shell.json");
    EXPECT_EQ(p.visibility(), 4);
    EXPECT_EQ(p.pendingEventCount(), 0u);
    EXPECT_EQ(p.playedEventCount(), 2u) << "collided and died have responses, fired none";
    EXPECT_EQ(p.strategicIcon(), 1) << "the atlas's cell of the spec's name";

    state(p).events.fresh = {{70, AmmoEvent::Collided}};
    p.stateChanged(ClientProjectile::kEventsBit, at(0.2f, 0.1f));
    EXPECT_EQ(p.playedEventCount(), 3u);
    rounds.clear();
    EXPECT_TRUE(world.updateList.empty()) << "it left the frame list";
}

// A dying projectile is never called back by its fetch (the address
// sanitizer sees a call into a freed projectile).
TEST_F(ClientProjectiles, ADyingProjectileCancelsItsFetch)
{
    make(1, "/qv/ammo/shell/shell.json");
    pool.run();
    rounds.clear();
    settle();
    EXPECT_EQ(world.findEntity(1), nullptr);
}

TEST_F(ClientProjectiles, ObservabilityCombinesTheVisionArmiesAndMeshHiddenHidesAll)
{
    ClientProjectile& p = make(1, "/qv/ammo/shell/shell.json");
    settle();
    struct Case {
        uint32_t codes;
        bool hidden;
        uint8_t want;
    };
    world.viewer.visionArmyIds = {100};
    const Case cases[] = {{4, false, 4}, {2, false, 2}, {0xA, false, 0xA}, {4, true, 0}, {0, false, 0}};
    for (const Case& c : cases) {
        state(p).observability_flags.setWord(0, c.codes);
        state(p).mesh_hidden = c.hidden;
        p.stateChanged(ClientProjectile::kObservabilityBit | ClientProjectile::kMeshHiddenBit, at(1));
        EXPECT_EQ(int(p.visibility()), int(c.want)) << std::hex << c.codes << " " << c.hidden;
        EXPECT_EQ(p.isShown(), (c.want & 7) == 4) << std::hex << c.codes;
    }
}

// Rounds on a unit without a skeleton take the unit's world transform; on
// another round they take its transform; on a feature they log once and
// keep their own; a cycle of rounds ends at its depth bound, logged once.
TEST_F(ClientProjectiles, AttachedRoundsFollowTheirHolders)
{
    makeUnit(10, {100, 0, 0});
    client::FeatureState fs;
    fs.id = 20;
    client::ClientFeature feature(world, fs);

    ClientProjectile& a = make(1, "/qv/ammo/shell/shell.json");
    ClientProjectile& b = make(2, "/qv/ammo/shell/shell.json");
    state(a).pos = {0, 0, 5};
    state(b).pos = {1, 0, 0};
    struct Case {
        int32_t parentOfA;
        int32_t parentOfB;
        ky::Vec3<float> wantB;
        const char* log;
    };
    const Case cases[] = {
        {-1, -1, {1, 0, 0}, nullptr},
        {10, 1, {101, 0, 5}, nullptr},
        {-1, 20, {1, 0, 0}, "encountered unknown attach entity"},
        {2, 1, {1, 0, 0}, "is deeper than"},
    };
    for (const Case& c : cases) {
        state(a).attach_parent = c.parentOfA;
        state(b).attach_parent = c.parentOfB;
        const ky::Vec3<float> p = b.worldPosition();
        if (c.log) {
            (void)b.worldPosition();
            EXPECT_EQ(log.count(c.log), 1u) << c.log << ": once";
        } else {
            EXPECT_NEAR(p.x, c.wantB.x, 1e-4f) << c.parentOfB;
            EXPECT_NEAR(p.y, c.wantB.y, 1e-4f) << c.parentOfB;
            EXPECT_NEAR(p.z, c.wantB.z, 1e-4f) << c.parentOfB;
        }
    }
}

// A spec with an "attachable" part gives the round its node in the
// attachment tree: a round hung on it follows it there.
TEST_F(ClientProjectiles, AnAttachablePartMakesTheRoundsNode)
{
    ClientProjectile& pod = make(1, "/qv/ammo/pod/pod.json");
    ClientProjectile& rider = make(2, "/qv/ammo/pod/pod.json");
    state(rider).attach_parent = 1;
    settle();
    ASSERT_NE(pod.getSpec(), nullptr);
    ASSERT_TRUE(pod.attachedEffect());
    EXPECT_EQ(client::ClientAttachable::nodeOf(pod), pod.attachedEffect().get());
    ASSERT_TRUE(rider.attachedEffect());
    rider.frameUpdate(1, 0, false, false);
    EXPECT_EQ(rider.attachedEffect()->getHolder(), pod.attachedEffect().get());
    state(pod).pos = {0, 0, 9};
    pod.stateChanged(ClientProjectile::kPositionBit, at(1));
    EXPECT_FLOAT_EQ(rider.render.transform.translation().z, 9) << "moved with its holder";
    rounds.clear();
}

// Below 1 built the round shows the fabrication shader over the noise
// texture; built, the team-coloured unit shader alone.
TEST_F(ClientProjectiles, FabricationShadingUntilBuilt)
{
    ClientProjectile& p = make(1, "/qv/ammo/shell/shell.json");
    settle();
    state(p).built_frac = 0.5f;
    see(p);
    ASSERT_TRUE(p.currentMaterial());
    EXPECT_EQ(p.currentMaterial()->shaderName(), "qv_unit_fab");
    const auto& v = p.currentMaterial()->parameters().vectors;
    ASSERT_TRUE(v.count("BuildInfo"));
    EXPECT_FLOAT_EQ(v.at("BuildInfo")[0], 0.5f);
    EXPECT_FLOAT_EQ(v.at("BuildInfo")[1], 10.0f);
    EXPECT_FLOAT_EQ(v.at("BuildInfo2")[0], 80.0f) << "300 metal / 3.75";
    EXPECT_TRUE(p.currentMaterial()->parameters().textures.count("NoiseTexture"));
    EXPECT_TRUE(p.isShown());

    state(p).built_frac = 1;
    p.stateChanged(ClientProjectile::kBuiltFractionBit, at(2));
    EXPECT_EQ(p.currentMaterial()->shaderName(), "qv_unit");
    EXPECT_FLOAT_EQ(p.currentMaterial()->parameters().vectors.at("TeamColor_Primary")[0], 1.0f);
    EXPECT_FALSE(p.currentMaterial()->parameters().vectors.count("BuildInfo"));
}

// The icon while seen at all; the build bar only before launch, fully seen
// and below 0.99 built.
TEST_F(ClientProjectiles, IconAndBuildBarStagedByBuiltFractionAndLaunch)
{
    ClientProjectile& p = make(1, "/qv/ammo/shell/shell.json");
    settle();
    struct Case {
        float built;
        uint32_t code;
        bool launch;
        size_t icons, bars;
    };
    const Case cases[] = {
        {0.98f, 4, false, 1, 1}, {0.99f, 4, false, 1, 0}, {0.5f, 2, false, 1, 0}, {0.5f, 0, false, 0, 0},
        {0.5f, 4, true, 1, 0},
    };
    for (const Case& c : cases) {
        world.iconDirect->clear();
        world.statusDirect->clear();
        state(p).built_frac = c.built;
        p.stateChanged(ClientProjectile::kBuiltFractionBit, at(1));
        see(p, c.code);
        if (c.launch)
            p.stateChanged(ClientProjectile::kPositionBit, at(3));
        p.frameUpdate(0, 0, false, false);
        p.postUpdate();
        EXPECT_EQ(staged(false), c.icons) << c.built << " " << c.code;
        EXPECT_EQ(staged(true), c.bars) << c.built << " " << c.code;
    }
}

// The records themselves, float for float: the icon (position, size, the
// cell's coordinates, 0, 1, the army's colours) and the 20-float bar with
// the special atlas's status cell.
TEST_F(ClientProjectiles, StagedIconAndBarHoldTheirFieldsBitForBit)
{
    army.secondary_color = {0, 0, 255, 128};
    client::ClientIconAtlas special;
    special.handleIconList({"a", "b", "c", "d", "e"}, 16);
    world.viewer.specialIconAtlas = &special;
    world.viewer.statusBarIcon = 3;
    ClientProjectile& p = make(1, "/qv/ammo/shell/shell.json", [](client::ProjectileState& s) {
        s.pos = {-12.5f, 3.25f, 700};
        s.built_frac = 0.375f;
    });
    settle();
    see(p);
    p.frameUpdate(0, 0, false, false);
    world.iconDirect->clear();
    world.statusDirect->clear();
    p.postUpdate();
    const auto& icons = worldIcons()->stagedRecords();
    const auto& bars = worldBars()->stagedRecords();
    ASSERT_EQ(icons.size(), 1u);
    ASSERT_EQ(bars.size(), 1u);

    const auto [u, v] = atlas.getIconUV(size_t(p.strategicIcon()));
    ASSERT_GT(u + v, 0.0f) << "a cell off the atlas's corner";
    const client::LinearColor blue = client::srgbColorToLinear(0x80ff0000u);  // r | g << 8 | b << 16 | a << 24
    const float icon[16] = {-12.5f, 3.25f, 700, 32, u, v, 0, 1, 1, 0, 0, 1, blue.r, blue.g, blue.b, blue.a};
    for (int k = 0; k < 16; ++k)
        EXPECT_EQ(reinterpret_cast<const float*>(&icons[0])[k], icon[k]) << "icon float " << k;

    const auto [su, sv] = special.getIconUV(3);
    ASSERT_GT(su + sv, 0.0f);
    const float bar[20] = {-12.5f, 3.25f, 700, 5, su, sv, 0.125f, 0, 0.375f, -27, 32, 15, 3, 3, 0, 1.1f, 0, 1, 0, 1};
    for (int k = 0; k < 20; ++k)
        EXPECT_EQ(reinterpret_cast<const float*>(&bars[0])[k], bar[k]) << "bar float " << k;

    // The stream moves the round: the icon follows it, and launched it has
    // no bar.
    state(p).pos = {4, 5, 6};
    p.stateChanged(ClientProjectile::kPositionBit, at(2));
    world.iconDirect->clear();
    world.statusDirect->clear();
    p.postUpdate();
    ASSERT_EQ(worldIcons()->stagedRecords().size(), 1u);
    const float* moved = reinterpret_cast<const float*>(&worldIcons()->stagedRecords()[0]);
    EXPECT_EQ((std::vector<float>(moved, moved + 3)), (std::vector<float>{4, 5, 6}));
    EXPECT_EQ(worldBars()->stagedRecords().size(), 0u);
    world.viewer.specialIconAtlas = nullptr;
}

// The post-update's batches on four workers, each in its staging lane,
// stage the same icons and bars in the same order as the projectiles' post-
// updates one after the other outside any lane (the shared list), whatever
// the split: unseen rounds and built ones leave gaps in the lanes' runs.
TEST_F(ClientProjectiles, LaneStagingOnTheWorkersMatchesTheSerialPath)
{
    constexpr int kRounds = 203;
    std::vector<ClientProjectile*> list;
    for (int i = 0; i < kRounds; ++i) {
        ClientProjectile& p = make(10 + i, "/qv/ammo/shell/shell.json", [i](client::ProjectileState& s) {
            s.pos = {float(i), float(i % 7), 500};
            s.built_frac = i % 3 == 0 ? 1.0f : 0.25f + 0.001f * float(i);  // every third without its bar
        });
        list.push_back(&p);
    }
    settle();
    for (int i = 0; i < kRounds; ++i)
        see(*list[size_t(i)], i % 11 == 5 ? 0 : i % 13 == 4 ? 2 : 4);  // unseen: nothing; half seen: no bar

    for (ClientProjectile* p : list)
        p->frameUpdate(0, 0, false, false);
    auto icons = worldIcons();
    auto bars = worldBars();
    world.iconDirect->clear();
    world.statusDirect->clear();
    for (ClientProjectile* p : list)
        p->postUpdate();
    const std::vector<vorl::ParticleDirect::ScreenIcon> serialIcons = icons->stagedRecords();
    const std::vector<vorl::ParticleDirect::StatusIcon> serialBars = bars->stagedRecords();
    ASSERT_GT(serialIcons.size(), serialBars.size());
    ASSERT_GT(serialBars.size(), 50u);

    vorl::AsyncParallelForDriver driver(4);
    constexpr uint64_t kGrain = 10;
    const uint64_t batches = (list.size() + kGrain - 1) / kGrain;
    for (int frame = 0; frame < 20; ++frame) {
        world.iconDirect->clear();
        world.statusDirect->clear();
        driver.parallel_for(batches, 0, [&](uint64_t start, uint64_t count, uint64_t worker) {
            vorl::DirectStagingLane lane(worker);
            for (uint64_t i = start * kGrain; i < std::min<uint64_t>(list.size(), (start + count) * kGrain); ++i) {
                lane.entity(i);
                list[i]->postUpdate();
            }
        });
        EXPECT_EQ(icons->stagedCount(), serialIcons.size());
        EXPECT_EQ(bars->stagedCount(), serialBars.size());
        const auto& i = icons->stagedRecords();
        const auto& b = bars->stagedRecords();
        ASSERT_EQ(i.size(), serialIcons.size());
        ASSERT_EQ(b.size(), serialBars.size());
        EXPECT_EQ(std::memcmp(i.data(), serialIcons.data(), i.size() * sizeof i[0]), 0) << "frame " << frame;
        EXPECT_EQ(std::memcmp(b.data(), serialBars.data(), b.size() * sizeof b[0]), 0) << "frame " << frame;
    }
}

// The client's post-update over the frame list stages a round's records from
// the ones it keeps ready. Frame after frame, over a list of rounds, blips
// (which stage into the same world group) a holder unit and a planet, those
// are the same records, in the same order, as every entity's own postUpdate
// one after the other gives, while what they are made from changes: each
// step below changes one thing, and a stale ready record would differ.
TEST_F(ClientProjectiles, ReadyRecordsFollowTheirInputsAtTheirPlacesInTheFrameList)
{
    client::ClientIconAtlas special;
    special.handleIconList({"a", "b", "c", "d", "e"}, 16);
    world.viewer.specialIconAtlas = &special;
    world.viewer.statusBarIcon = 3;
    client::ArmyState other;
    other.id = 101;
    other.index = 1;
    other.primary_color = {0, 255, 0, 255};
    client::ClientArmy otherArmy(world, other);

    client::ClientUnit& holder = makeUnit(5, {100, 0, 0});
    client::UnitState& holderState = *unitStates.back();

    std::vector<std::unique_ptr<client::BlipState>> blipStates;
    std::vector<std::unique_ptr<client::ClientBlip>> blips;
    auto makeBlip = [&](int32_t id, float x) {
        auto b = std::make_unique<client::BlipState>();
        b->id = id;
        b->observable_army_id = 101;
        b->observer_army_id = 100;
        b->pos = {x, 1, 2};
        blipStates.push_back(std::move(b));
        blips.push_back(std::make_unique<client::ClientBlip>(world, *blipStates.back()));
    };
    auto makeRound = [&](int32_t id, int i) {
        ClientProjectile& p = make(id, "/qv/ammo/shell/shell.json", [i](client::ProjectileState& s) {
            s.pos = {float(i) * 3, float(i % 5), 40 + float(i)};
            s.planet = i % 4 == 1 ? 50 : -1;  // a quarter on the planet to come
            s.built_frac = i % 3 == 0 ? 1.0f : 0.125f + 0.01f * float(i);
        });
        return &p;
    };
    std::vector<ClientProjectile*> list;
    for (int i = 0; i < 157; ++i) {  // beyond the lanes' first room
        list.push_back(makeRound(1000 + i, i));
        if (i % 6 == 2)
            makeBlip(2000 + i, float(i));
    }
    settle();
    for (ClientProjectile* p : list)
        see(*p, p->id() % 9 == 4 ? 2 : 4);
    ClientProjectile& held = *list[7];
    state(held).attach_parent = 5;
    held.stateChanged(ClientProjectile::kParentBit, at(1));
    client::PlanetState ps;
    ps.id = 50;
    ps.config_index = 3;
    std::unique_ptr<client::ClientPlanet> planet;

    struct Records {
        std::vector<vorl::ParticleDirect::ScreenIcon> icons;
        std::vector<vorl::ParticleDirect::StatusIcon> bars;
    };
    // Every group a round or a blip here stages into, in one list each.
    auto collect = [&] {
        Records out;
        auto take = [](auto& group, auto& into) {
            if (group) {
                const auto& r = group->stagedRecords();
                into.insert(into.end(), r.begin(), r.end());
            }
        };
        auto icons = worldIcons();
        auto bars = worldBars();
        take(icons, out.icons);
        take(bars, out.bars);
        if (planet) {
            const client::ClientPlanet::IconGroups& g = planet->iconGroups();
            take(g.strategic, out.icons);
            take(g.bars[0], out.bars);
            take(g.bars[2], out.bars);
        }
        return out;
    };
    auto clearAll = [&] {
        world.iconDirect->clear();
        world.statusDirect->clear();
        if (planet)
            planet->clearDirectSystems();
    };
    std::vector<client::ClientEntity*> leaving;
    std::mutex leavingLock;
    auto kill = [&](ClientProjectile* p) {
        list.erase(std::find(list.begin(), list.end(), p));
        for (auto& r : rounds)
            if (r.get() == p)
                r.reset();
    };

    struct Step {
        const char* what;
        std::function<void()> change;
    };
    const Step steps[] = {
        {"the first frame", [] {}},
        {"a built fraction", [&] {
             state(*list[2]).built_frac = 0.5f;
             list[2]->stateChanged(ClientProjectile::kBuiltFractionBit, at(2));
         }},
        {"a launch", [&] {
             state(*list[4]).pos = {9, 9, 9};
             list[4]->stateChanged(ClientProjectile::kPositionBit, at(2));
         }},
        {"a round half seen, another unseen", [&] {
             see(*list[5], 2);
             see(*list[8], 0);
         }},
        {"the holder moves", [&] {
             holderState.pos = {250, 10, 0};
             holder.stateChanged(client::ClientUnit::kPositionBit, at(3));
         }},
        {"a new icon list", [&] { atlas.handleIconList({"x", "y", "z", "bare", "w", "shell"}, 24); }},
        {"another status cell", [&] { world.viewer.statusBarIcon = 1; }},
        {"the rounds' planet comes", [&] { planet = std::make_unique<client::ClientPlanet>(world, ps, at(4)); }},
        {"a round dies inside the list", [&] { kill(list[10]); }},
        {"the list's last entity dies", [&] {
             client::ClientEntity* last = world.updateList.back();
             for (auto& b : blips)
                 if (b.get() == last)
                     b.reset();
             for (ClientProjectile* p : list)
                 if (p == last)
                     return kill(p);
         }},
        {"a blip leaves the list", [&] {
             blipStates[1]->pos = {std::nanf(""), 0, 0};
             blips[1]->stateChanged(client::ClientBlip::kPositionBit, at(5));
         }},
        {"a round joins", [&] {
             list.push_back(makeRound(3000, 2));
             settle();
             see(*list.back());
         }},
        {"a blip dies under the last round, and another takes the end", [&] {
             ASSERT_EQ(world.updateList.back(), list.back());
             blips[2].reset();
             makeBlip(4000, 7);
         }},
        {"the world's systems made again", [&] { world.makeDirectSystems(nullptr); }},
        {"the planet goes", [&] { planet.reset(); }},
        {"nothing", [] {}},
    };
    for (const Step& step : steps) {
        step.change();
        for (client::ClientEntity* e : world.updateList)
            e->frameUpdate(0, 0, false, false);
        // Every round at its place is staged from its ready records, and
        // nothing else is.
        for (size_t i = 0; i < world.updateList.size(); ++i)
            EXPECT_EQ(world.projectileRecords.slotAt(i) != client::ProjectileRecords::kNone,
                      world.updateList[i]->asProjectile() != nullptr)
                << step.what << ", place " << i;
        clearAll();
        for (client::ClientEntity* e : world.updateList)
            e->postUpdate();
        const Records serial = collect();
        ASSERT_GT(serial.bars.size(), 10u) << step.what;
        for (int frame = 0; frame < 2; ++frame) {
            clearAll();
            client::Client::postUpdateFrameList(world, leaving, leavingLock);
            const Records ready = collect();
            ASSERT_EQ(ready.icons.size(), serial.icons.size()) << step.what;
            ASSERT_EQ(ready.bars.size(), serial.bars.size()) << step.what;
            EXPECT_EQ(std::memcmp(ready.icons.data(), serial.icons.data(), ready.icons.size() * sizeof ready.icons[0]), 0)
                << step.what << ", frame " << frame;
            EXPECT_EQ(std::memcmp(ready.bars.data(), serial.bars.data(), ready.bars.size() * sizeof ready.bars[0]), 0)
                << step.what << ", frame " << frame;
        }
        for (client::ClientEntity* e : leaving) {
            e->leaveUpdateList = false;
            world.leaveUpdateList(*e);
        }
        leaving.clear();
    }
    // The held round's icon went with its holder.
    clearAll();
    client::Client::postUpdateFrameList(world, leaving, leavingLock);
    bool found = false;
    for (const auto& icon : collect().icons)
        found = found || (icon.position[0] == 250 + state(held).pos.x && icon.position[1] == 10 + state(held).pos.y);
    EXPECT_TRUE(found) << "the held round's icon at its holder's new place";
    blips.clear();
    rounds.clear();
    world.viewer.specialIconAtlas = nullptr;
}

TEST_F(ClientProjectiles, LaunchWithoutTheTrailSpecLogsItsName)
{
    ClientProjectile& p = make(1, "/qv/ammo/shell/shell.json");
    settle();
    see(p);
    EXPECT_FALSE(p.isLaunched());
    state(p).pos = {1, 2, 3};
    p.stateChanged(ClientProjectile::kPositionBit, at(2));
    EXPECT_TRUE(p.isLaunched());
    EXPECT_EQ(log.count("fx_trail spec not found : /qv/effects/none_trail.pfx"), 1u);
    EXPECT_FLOAT_EQ(p.render.transform.translation().y, 2.0f);
}

// An enemy round with notifications is offered to the watch list once, at
// its first move while fully seen; the viewer's own rounds never are.
TEST_F(ClientProjectiles, EnemyRoundsAreOfferedToTheWatchListOnce)
{
    client::WatchList list;
    world.viewer.watchList = [&list] { return &list; };
    struct Case {
        int32_t viewerArmy;
        uint32_t code;
        size_t alerts;
    };
    const Case cases[] = {{200, 4, 1}, {100, 4, 0}, {200, 2, 0}};
    int32_t id = 1;
    for (const Case& c : cases) {
        list.pendingAlerts.clear();
        world.viewer.viewerArmyId = c.viewerArmy;
        ClientProjectile& p = make(id++, "/qv/ammo/shell/shell.json");
        settle();
        see(p, c.code);
        for (int i = 0; i < 2; ++i) {
            state(p).pos = {float(i), 0, 0};
            p.stateChanged(ClientProjectile::kPositionBit, at(2));
        }
        EXPECT_EQ(list.pendingAlerts.size(), c.alerts) << c.viewerArmy << " " << c.code;
        for (const auto& [key, a] : list.pendingAlerts) {
            EXPECT_EQ(a.watchType, client::WatchList::ProjectileSighted);
            EXPECT_EQ(a.specId, "/qv/ammo/shell/shell.json");
            EXPECT_EQ(a.armyId, 100);
        }
    }
    rounds.clear();
    world.viewer.watchList = nullptr;
}

TEST_F(ClientProjectiles, InterfaceRecordKeysInOrder)
{
    ClientProjectile& p = make(7, "/qv/ammo/shell/shell.json");
    EXPECT_TRUE(p.toJson().isNull()) << "nothing before the spec";
    settle();
    state(p).built_frac = 0.25f;
    const ky::Json j = p.toJson();
    std::vector<std::string> keys;
    for (auto it = j.object_begin(); it != j.object_end(); ++it)
        keys.push_back(it->first);
    EXPECT_EQ(keys, (std::vector<std::string>{"entity", "spec_id", "name", "health", "metal_fraction", "metal_cost",
                                              "army", "tool_details"}));
    EXPECT_EQ(j.get("entity").toNumber(), 7);
    EXPECT_EQ(j.get("name").toString(), "Shell");
    EXPECT_FLOAT_EQ(float(j.get("health").get("current").toNumber()), 0.25f);
    EXPECT_EQ(j.get("health").get("max").toNumber(), 1);
    EXPECT_EQ(j.get("metal_cost").toNumber(), 300);
    EXPECT_EQ(j.get("army").get("primary_color").get("r").toNumber(), 1);
    EXPECT_EQ(j.get("tool_details").get("ammo").get("damage").toNumber(), 24);
    EXPECT_EQ(j.get("tool_details").get("ammo").get("splash_damage").toNumber(), 6);
    EXPECT_FALSE(j.get("tool_details").get("build_target").toBool(true));
}

}  // namespace
